// Percent-encoding for the addresses the platform layer hands to other
// programs (file pages, forwarding pages).
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// text with every byte that is neither an ASCII letter or digit nor one of
// keep written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep);

} // namespace platform
