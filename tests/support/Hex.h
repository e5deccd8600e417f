// Bytes as lower-case hexadecimal text, for handing binary names and data
// to the python helpers of the tests.
#pragma once

#include <string>

namespace testsupport {

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace testsupport
