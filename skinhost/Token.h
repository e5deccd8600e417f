// The host's secret: the first path segment of every request.
#pragma once

#include <string>

namespace skinhost {

// 32 random lower-case hexadecimal digits.
std::string NewToken();

// Compares without an early exit, so the time taken tells nothing about
// how much of the token was right.
bool SameSecret(const std::string& a, const std::string& b);

} // namespace skinhost
