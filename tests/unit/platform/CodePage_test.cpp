#include "platform/CodePage.h"
#include "tests/support/CodePageScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::CodePageUtf8;

using testsupport::CodePageScope;

constexpr auto npos = std::string::npos;

TEST(CodePage, FromLocale)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"en_US.UTF-8", 65001}, {"C.UTF-8", 65001},      {"de_DE.utf8", 65001},   {"ko_KR.EUC-KR", 949},
        {"ko_KR.CP949", 949},   {"ko_KR.euckr", 949},    {"ja_JP.SJIS", 932},     {"ja_JP.Shift_JIS", 932},
        {"zh_CN.GBK", 936},     {"zh_CN.GB18030", 936},  {"zh_TW.BIG5", 950},     {"zh_TW.Big5@stroke", 950},
        {"C", 1252},            {"POSIX", 1252},         {"en_US", 1252},         {"de_DE.ISO-8859-1", 1252},
        {"", 1252},             {"ko_KR.UTF-8@x", 65001},
    };
    for (const auto& [locale, codePage] : cases)
        EXPECT_EQ(platform::CodePageFromLocale(locale), codePage) << locale;
}

TEST(CodePage, SetAndGet)
{
    CodePageScope scope(949);
    EXPECT_EQ(platform::GetCodePage(), 949);
    platform::SetCodePage(932);
    EXPECT_EQ(platform::GetCodePage(), 932);
}

TEST(CodePage, LeadBytes)
{
    struct Case {
        int codePage;
        unsigned char byte;
        bool lead;
    };
    const std::vector<Case> cases = {
        {949, 0x80, false}, {949, 0x81, true},  {949, 0xFE, true},  {949, 0xFF, false}, {949, 0x41, false},
        {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xDF, false}, {932, 0xE0, true},
        {932, 0xFC, true},  {932, 0xFD, false}, {936, 0x81, true},  {950, 0xA4, true},  {65001, 0xC3, false},
        {65001, 0xE4, false}, {1252, 0x81, false},
    };
    for (const Case& c : cases) {
        CodePageScope scope(c.codePage);
        EXPECT_EQ(platform::IsLeadByte(c.byte), c.lead) << c.codePage << " " << int(c.byte);
    }
}

// 0x95 0x5C is one character in code page 932 (a kanji whose second byte is
// a backslash) and also one character in 949; a search for '\' must step
// over it in both, and find the byte in a single-byte page.
TEST(CodePage, FindStepsOverWholeCharacters)
{
    const std::string text = "\x95\x5C" "a\\b";
    for (int codePage : {932, 949}) {
        CodePageScope scope(codePage);
        EXPECT_EQ(platform::FindCharMb(text, '\\'), 3u) << codePage;
        EXPECT_EQ(platform::FindAnyOfMb(text, "\\b"), 3u) << codePage;
        EXPECT_EQ(platform::FindMb(text, "\\"), 3u) << codePage;
        EXPECT_EQ(platform::FindMb(text, "\x5C" "a"), npos) << codePage;
        EXPECT_EQ(platform::CharLengthMb(text, 0), 2u);
    }
    CodePageScope scope(1252);
    EXPECT_EQ(platform::FindCharMb(text, '\\'), 1u);
    EXPECT_EQ(platform::FindMb(text, "\x5C" "a"), 1u);
}

TEST(CodePage, FindFromAndAtTheEnd)
{
    CodePageScope scope(949);
    EXPECT_EQ(platform::FindCharMb("a<b<", '<', 2), 3u);
    EXPECT_EQ(platform::FindCharMb("abc", '<'), npos);
    EXPECT_EQ(platform::FindMb("abc", ""), 0u);
    EXPECT_EQ(platform::FindMb("abc", "", 3), 3u);
    EXPECT_EQ(platform::FindMb("abc", "c", 4), npos);
    // A lead byte at the end, or before a NUL, is a character of its own.
    EXPECT_EQ(platform::CharLengthMb("a\xB0", 1), 1u);
    EXPECT_EQ(platform::CharLengthMb(std::string("\xB0\0x", 3), 0), 1u);
    EXPECT_EQ(platform::FindCharMb(std::string("\xB0\0x", 3), 'x'), 2u);
}

// In code page 949 the second byte of a character may be an ASCII letter
// (0x81 0x41 is one Hangul syllable): case folding must leave it alone.
TEST(CodePage, CaseFoldingSkipsTrailBytes)
{
    CodePageScope scope(949);
    const std::string text = "AbC\x81\x41Z";
    EXPECT_EQ(platform::ToLowerMb(text), "abc\x81\x41z");
    EXPECT_EQ(platform::ToUpperMb("ab\x81\x61z"), "AB\x81\x61Z");
    EXPECT_TRUE(platform::EqualNoCaseMb("Data\x81\x41.IPF", "dATA\x81\x41.ipf"));
    EXPECT_FALSE(platform::EqualNoCaseMb("\x81\x41", "\x81\x61"));
    EXPECT_FALSE(platform::EqualNoCaseMb("abc", "ab"));
    EXPECT_EQ(platform::FindNoCaseMb(text, "a"), 0u);
    EXPECT_EQ(platform::FindNoCaseMb("x\x81\x41", "a"), npos);
    EXPECT_EQ(platform::FindNoCaseMb("x\x81\x41" "a", "A"), 3u);
    EXPECT_EQ(platform::FindNoCaseMb("Release/VH.EXE", "vh.exe"), 8u);

    CodePageScope western(1252);
    EXPECT_TRUE(platform::EqualNoCaseMb("\x81\x41", "\x81\x61"));
    EXPECT_EQ(platform::ToLowerMb("\x81\x41"), "\x81\x61");
}

TEST(CodePage, ToUtf8)
{
    struct Case {
        int codePage;
        std::string bytes;
        std::string utf8;
    };
    const std::string bad = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {949, "\xB0\xA1", "\xEA\xB0\x80"},           // Hangul GA
        {949, "A\x81\x41", "A\xEA\xB0\x82"},         // extended Hangul, trail byte 'A'
        {949, "x\xB0", "x" + bad},                   // cut off at the end
        {949, "\xFF<", bad + "<"},                   // a bad byte takes nothing with it
        {949, "\x81<a", bad + "<a"},                 // nor does a lead byte without its trail
        {932, "\x95\x5C", "\xE8\xA1\xA8"},           // kanji with trail byte '\'
        {1252, "caf\xE9", "caf\xC3\xA9"},
        {1252, "\x80", "\xE2\x82\xAC"},
        {1252, "a\x81z", "a" + bad + "z"},
        {65001, "\xC3\xA9", "\xC3\xA9"},
        {65001, "a\xFF" "b", "a" + bad + "b"},
        {65001, "\xE4\xB8", bad},
        {0, "plain \xE9", "plain " + bad},           // unknown code page: ASCII only
    };
    for (const Case& c : cases) {
        CodePageScope scope(c.codePage);
        EXPECT_EQ(platform::ToUtf8(c.bytes), c.utf8) << c.codePage << " " << c.bytes;
    }
}

TEST(CodePage, FromUtf8)
{
    struct Case {
        int codePage;
        std::string utf8;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {949, "\xEA\xB0\x80", "\xB0\xA1"},
        {949, "a\xF0\x9F\x98\x80" "b", "a?b"},       // not in the code page
        {932, "\xE8\xA1\xA8", "\x95\x5C"},
        {1252, "caf\xC3\xA9", "caf\xE9"},
        {1252, "x\xFFy", "x?y"},                     // not UTF-8
        {65001, "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        CodePageScope scope(c.codePage);
        EXPECT_EQ(platform::FromUtf8(c.utf8), c.bytes) << c.codePage << " " << c.utf8;
    }
}

TEST(CodePage, LongTextConverts)
{
    CodePageScope scope(949);
    std::string bytes;
    std::string utf8;
    for (int i = 0; i < 5000; ++i) {
        bytes += "\xB0\xA1" "a";
        utf8 += "\xEA\xB0\x80" "a";
    }
    EXPECT_EQ(platform::ToUtf8(bytes), utf8);
    EXPECT_EQ(platform::FromUtf8(utf8), bytes);
}

} // namespace
