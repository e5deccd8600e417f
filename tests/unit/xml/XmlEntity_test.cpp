/*
 * Checks the entity table and the DecodeEntities and EncodeEntities functions that work from it.
 * Covered are the five default entries, decoding and encoding against a table, the first matching
 * entry winning, tables with damaged entries, and multibyte characters under code page 932. Each
 * entry holds a character, its reference text and that text's length, and both directions walk the
 * entries in table order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XmlTestUtil.h"

namespace {

TEST(XmlEntity, DefaultTableInOrder)
{
    ASSERT_EQ(DefaultEntities.size(), 5u);
    // The order is part of what is checked, with the ampersand entry first.
    const char* references[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
    const char characters[] = {'&', '"', '\'', '<', '>'};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(DefaultEntities[i].character, characters[i]);
        EXPECT_STREQ(DefaultEntities[i].reference, references[i]);
        EXPECT_EQ(DefaultEntities[i].length, static_cast<std::int32_t>(std::strlen(references[i])));
    }
}

struct CodingCase {
    std::string text;
    std::string result;
};

TEST(XmlEntity, Decode)
{
    // Decoding is case sensitive and needs the closing semicolon. It runs once, so '&amp;lt;'
    // gives '&lt;'. Unknown or cut-off references are left as written.
    const std::vector<CodingCase> cases = {
        {"", ""},
        {"plain", "plain"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&AMP;", "&AMP;"},
        {"&lt&gt;", "&lt>"},
        {"&nbsp;&#65;", "&nbsp;&#65;"},
        {"a&", "a&"},
        {"&am", "&am"},
    };
    for (const CodingCase& c : cases)
        EXPECT_EQ(DecodeEntities(DefaultEntities, c.text), c.result) << c.text;
}

TEST(XmlEntity, Encode)
{
    const std::vector<CodingCase> cases = {
        {"", ""},
        {"plain", "plain"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {"&amp;", "&amp;amp;"},
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
    };
    // Each encoded result must also decode back to its input.
    for (const CodingCase& c : cases) {
        EXPECT_EQ(EncodeEntities(DefaultEntities, c.text), c.result) << c.text;
        EXPECT_EQ(DecodeEntities(DefaultEntities, c.result), c.text) << c.text;
    }
}

TEST(XmlEntity, FirstEntryWins)
{
    // Both directions take the first entry that fits. '&xy' matches '&x' before '&xy', giving
    // '1y', and '1' encodes with the first of its two entries.
    const XmlEntityTable table = {{'1', "&x", 2}, {'2', "&xy", 3}, {'1', "&one;", 5}};
    EXPECT_EQ(DecodeEntities(table, "&xy"), "1y");
    EXPECT_EQ(EncodeEntities(table, "12"), "&x&xy");
}

// A table built by hand may be damaged; lookups stay inside each entry and
// an empty reference never matches.
TEST(XmlEntity, DamagedTable)
{
    XmlEntity wide{'w', "", 0};
    std::memset(wide.reference, 'z', sizeof wide.reference);  // no terminator
    wide.length = 1000;
    // The entry with an empty reference and the one with a negative length never match. Twelve z's
    // decode to 'w' plus one z, so the unterminated entry matches eleven bytes rather than its
    // stated length of 1000.
    const XmlEntityTable table = {{'e', "", 0}, {'n', "&n;", -3}, wide};
    EXPECT_EQ(DecodeEntities(table, "abc&n;"), "abc&n;");
    EXPECT_EQ(DecodeEntities(table, std::string(12, 'z')), "wz");
    EXPECT_EQ(EncodeEntities(table, "ewn"), std::string("") + std::string(11, 'z'));
}

TEST(XmlEntity, MultibyteCharactersPassWhole)
{
    // Under code page 932 the two-byte character passes whole while the '<' after it is still
    // encoded and decoded.
    xmltest::CodePageScope scope(932);
    EXPECT_EQ(EncodeEntities(DefaultEntities, "\x95\x5C<"), "\x95\x5C&lt;");
    EXPECT_EQ(DecodeEntities(DefaultEntities, "\x95\x5C&lt;"), "\x95\x5C<");
}

} // namespace
