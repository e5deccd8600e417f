// Decimal numbers as the patch server's lists and the revision record spell
// them.
#pragma once

#include <cstdint>
#include <string_view>

// The value of text as the C library's atoi reads it: leading white space,
// an optional sign, the digits up to the first non-digit; 0 without digits.
// A value beyond the signed 32-bit range saturates to INT32_MAX (INT32_MIN
// with a minus sign), as the atoi of the platform the system was made for.
std::int32_t DecimalValue(std::string_view text);
