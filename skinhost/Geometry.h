// The clip geometry the page reports.
#pragma once

#include "skinhost/SkinHost.h"

#include <cstddef>
#include <map>
#include <string>

namespace skinhost {

// One "name x y w h" line per clip; malformed lines are skipped (names
// longer than 64 bytes, numbers that are not plain integers within
// +-100000, negative sizes). At most maxClips clips are kept.
std::map<std::string, CSkinHost::Clip> ParseGeometry(const std::string& text, std::size_t maxClips);

} // namespace skinhost
