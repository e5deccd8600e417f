#include "format/Base64.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(Base64, KnownTextsAndEveryLengthRoundTrip)
{
    const struct {
        const char* bytes;
        const char* text;
    } known[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(Base64Encode(Bytes(k.bytes)), k.text);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(Base64Decode(k.text, out)) << k.text;
        EXPECT_EQ(out, Bytes(k.bytes)) << k.text;
    }
    // Every byte value at every place of a group, every padding.
    for (std::size_t size = 0; size <= 260; ++size) {
        const std::vector<std::uint8_t> bytes = Bytes(testsupport::PatternBytes(size, static_cast<std::uint32_t>(size)));
        const std::string text = Base64Encode(bytes);
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(Base64Decode(text, out)) << size;
        EXPECT_EQ(out, bytes) << size;
    }
}

TEST(Base64, RefusesAllButTheOneTextOfTheBytes)
{
    const char* const refused[] = {
        "Zg",         // no padding
        "Zg=",        // too little
        "Zg===",      // too much
        "Z===",       // a lone character
        "====",       //
        "Zh==",       // bits left over after "f"
        "Zm9=",       // bits left over after "fo"
        "Zg==Zg==",   // padding inside
        "Zg=a",       //
        "Zm9v\n",     // white space
        " Zm9v",      //
        "Zm 9v",      //
        "Zm9v\r\n",   //
        "Zm-v",       // the URL alphabet
        "Zm_v",       //
        "Zm9v=",      //
        "Zm9\x80",    // a byte beyond ASCII
        "Zm9\xc3\xa4", //
    };
    for (const char* text : refused) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(Base64Decode(text, out)) << text;
    }
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(Base64Decode(std::string_view("Zm9\0", 4), out));
}
