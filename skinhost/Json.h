// Texts in the JSON events the page receives.
#pragma once

#include <string>

namespace skinhost {

// JSON string literal (with quotes) of UTF-8 bytes; invalid sequences
// become U+FFFD, so the result is always valid JSON. '<', '>', '&' and the
// two line separators are escaped as well.
std::string JsonString(const std::string& utf8);

} // namespace skinhost
