#include "format/Decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(DecimalValue, ReadsLikeAtoi)
{
    const std::pair<std::string, std::int32_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 12},
        {"  12x", 12},
        {"\t\r\n\v\f7", 7},
        {"-5", -5},
        {"+7", 7},
        {"0012", 12},
        {"- 5", 0},
        {"+-5", 0},
        {"1 2", 1},
        {std::string("4\0" "2", 3), 4},
        // The signed 32-bit range, and beyond it saturated.
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"2147483648", kMax},
        {"-2147483649", kMin},
        {"4294967295", kMax},
        {"4294967296", kMax},
        {"-4294967296", kMin},
        {"99999999999999999999999999", kMax},
        {"000000000000000000000000002147483647", kMax},
        {std::string(10000, '9'), kMax},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(DecimalValue(text), value) << text;
}

} // namespace
