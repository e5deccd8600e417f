/*
 * Drives the XML parser through a table of texts and a set of separate tests. For each text it
 * checks the tree built, the offset returned and the first error recorded in the options. Table
 * rows pass through OptionsFor, which maps a bit set onto XmlParseOptions, and through the xmltest
 * helpers Parse and Dump, which parse a text and print the resulting tree compactly. The separate
 * tests cover million-level nesting, a long blank value, node kinds, reuse of a loaded node, a
 * settings file and multibyte code pages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestUtil.h"

namespace {

using xmltest::Dump;
using xmltest::Parse;

// Rows expect XmlNoPos when no element is read or an error stops the parse. kEnd, one below it,
// marks rows whose result is the whole text's length, which the check computes per row.
constexpr std::size_t kEnd = XmlNoPos - 1;  // stands for "the size of the text"

// Bits that a row can combine. Defaults leaves every option as a fresh XmlParseOptions has it.
enum Flags : unsigned {
    Defaults = 0,
    Trim = 1,
    Force = 2,
    NoDecode = 4,
    NoEscape = 8,
    NoTable = 16,
};

// One table row: a label, the text, the option bits, the expected dump, the expected result and,
// when an error is expected, its code, position and message.
struct ParseCase {
    const char* label;
    std::string text;
    unsigned flags;
    std::string tree;
    // An offset, XmlNoPos or kEnd.
    std::size_t result;
    XmlError error = XmlError::None;
    // Rows without an error keep these defaults, so they also require no position and an empty
    // message.
    std::size_t errorPosition = XmlNoPos;
    std::string errorText = "";
};

// Starts from default options and changes only what a bit asks for. For example, 'no escape
// character' keeps the backslash in 'x\y', and 'no entity table' leaves '&amp;' undecoded.
XmlParseOptions OptionsFor(unsigned flags)
{
    XmlParseOptions options;
    options.trimValue = (flags & Trim) != 0;
    options.forceParse = (flags & Force) != 0;
    options.decodeEntities = (flags & NoDecode) == 0;
    if (flags & NoEscape)
        options.escapeChar = 0;
    if (flags & NoTable)
        options.entities = nullptr;
    return options;
}

// The result is the offset just past the root element, so '<a/>' gives 4. Text after the root
// stays unread: '<a>text</a>trailing<b/>' gives 11. An end tag before any element stops reading at
// its own offset, so '  text </a><b/>' gives 7. A text with no element, or a start tag whose name
// never ends, gives XmlNoPos. Comments, instructions and CDATA before the root are dropped. Only
// the first non-blank text run becomes an element's value.
const std::vector<ParseCase> kCases = {
    // What a text yields before and around the root element.
    {"empty text", "", Defaults, "", XmlNoPos},
    {"no markup", "no markup here", Defaults, "", XmlNoPos},
    {"leading end tag", "</a>", Defaults, "", 0},
    {"text before end tag", "  text </a><b/>", Defaults, "", 7},
    {"text before root ignored", "junk <a/>", Defaults, "a", kEnd},
    {"trailing text left", "<a>text</a>trailing<b/>", Defaults, "a'text'", 11},
    {"declaration skipped", "<?xml version=\"1.0\"?><Config/>", Defaults, "Config", kEnd},
    {"instruction any case", "<?XML?>\r\n<a/>", Defaults, "a", kEnd},
    {"comment before root dropped", "<!-- note --><a/>", Defaults, "a", kEnd},
    {"sections in any order", "<!-- c --> <?pi?> <![CDATA[x]]><a/>", Defaults, "a", kEnd},

    // Empty elements and start tags.
    {"empty element", "<a/>", Defaults, "a", 4},
    {"empty element blank", "<a />", Defaults, "a", 5},
    {"start and end tag", "<a></a>", Defaults, "a", 7},
    {"name ends at tab", "<a\tb=\"1\"/>", Defaults, "a{b=\"1\"}", kEnd},
    {"name ends at line end", "<a\r\n/>", Defaults, "a", kEnd},
    {"open at end of text", "<a>", Defaults, "a", kEnd},
    {"name never ends", "<a", Defaults, "", XmlNoPos},

    // Attributes.
    {"attribute without value", "<a c b=\"1\">x</a>", Defaults, "a{c=\"\",b=\"1\"}'x'", kEnd},
    {"unquoted value takes the slash", "<a b=1/>", Defaults, "a{b=\"1/\"}", kEnd},
    {"single quotes", "<a b='x\"y' c=d>", Defaults, "a{b=\"x\"y\",c=\"d\"}", kEnd},
    {"blanks around equals", "<a b = \"1\" c=\"2\"/>", Defaults, "a{b=\"1\",c=\"2\"}", kEnd},
    {"attribute name ends at blank only", "<a b\t=\"1\"/>", Defaults, "a{b\t=\"1\"}", kEnd},
    {"escaped quotation mark", "<a b=\"x\\\"y\"/>", Defaults, "a{b=\"x\"y\"}", kEnd},
    {"entities in value", "<a b=\"&lt;x&gt;\"/>", Defaults, "a{b=\"<x>\"}", kEnd},
    {"quoted value never closed", "<a b=\"xyz", Defaults, "a{b=\"xyz\"}", XmlNoPos},
    {"unquoted value at end", "<a b=", Defaults, "a{b=\"\"}", XmlNoPos},
    {"value trimmed", "<a b=\"  v  \"/>", Trim, "a{b=\"v\"}", kEnd},
    {"value kept", "<a b=\"  v  \"/>", Defaults, "a{b=\"  v  \"}", kEnd},

    // The element's value: the first run that is not blank.
    {"later text dropped", "<a>x<b/>y</a>", Defaults, "a'x'(b)", kEnd},
    {"blank run replaced", "<a> <b/>y</a>", Defaults, "a'y'(b)", kEnd},
    {"blank run replaced twice", "<a><b/> <c/>z</a>", Defaults, "a'z'(b c)", kEnd},
    {"blank after end-tag blank", "<r><a></a ></r>", Defaults, "r'>'(a)", kEnd},
    {"line ends kept", "<a>\r\nx\r\n</a>", Defaults, "a'\r\nx\r\n'", kEnd},
    {"line ends trimmed", "<a>\r\nx\r\n</a>", Trim, "a'x'", kEnd},
    {"blank value of a list", "<a>\n<b>1</b>\n<c>2</c>\n</a>", Defaults, "a'\n'(b'1' c'2')", kEnd},
    {"blank value trimmed away", "<a>\n<b>1</b>\n<c>2</c>\n</a>", Trim, "a(b'1' c'2')", kEnd},
    {"text trimmed", "<a b=\"  v  \"> t </a>", Trim, "a{b=\"v\"}'t'", kEnd},

    // Escape character and entities.
    {"doubled escape gives one", "<a>one\\\\two</a>", Defaults, "a'one\\two'", kEnd},
    {"single escape dropped", "<a>one\\two</a>", Defaults, "a'onetwo'", kEnd},
    {"three escapes give one", "<a>one\\\\\\two</a>", Defaults, "a'one\\two'", kEnd},
    {"four escapes give two", "<a>one\\\\\\\\two</a>", Defaults, "a'one\\\\two'", kEnd},
    {"escape protects less-than", "<a>x\\<y</a>", Defaults, "a'x<y'", kEnd},
    {"escape as last character", "<a>x\\", Defaults, "a'x'", kEnd},
    {"no escape character", "<a>x\\y</a>", NoEscape, "a'x\\y'", kEnd},
    {"unknown references kept", "<a>&nbsp;&amp;lt;</a>", Defaults, "a'&nbsp;&lt;'", kEnd},
    {"decoding off", "<a>&amp;</a>", NoDecode, "a'&amp;'", kEnd},
    {"no entity table", "<a>&amp;</a>", NoTable, "a'&amp;'", kEnd},
    {"escape removed before decoding", "<a>&amp\\;</a>", Defaults, "a'&'", kEnd},

    // Comments and CDATA among children.
    {"comment child", "<a><!-- note --><b/></a>", Defaults, "a(#COMMENT' note ' b)", kEnd},
    {"cdata child", "<a><![CDATA[<x> & \\y]]></a>", Defaults, "a(#CDATA'<x> & \\y')", kEnd},
    {"cdata any case", "<a><![cdata[q]]></a>", Defaults, "a(#CDATA'q')", kEnd},
    {"empty comment", "<a><!----></a>", Defaults, "a(#COMMENT)", kEnd},
    {"markers do not overlap", "<a><!-->x--></a>", Defaults, "a(#COMMENT'>x')", kEnd},
    {"instruction markers do not overlap", "<?>?><a/>", Defaults, "a", kEnd},
    {"escape inside closing marker", "<a><!--x-\\->y--></a>", Defaults, "a'y-->'(#COMMENT'x')", kEnd},
    {"escape does not start a marker", "<a><!--x\\-->y</a>", Defaults, "a'y'(#COMMENT'x\\')", kEnd},

    // Unterminated sections end at the end of the text.
    {"comment never closed in element", "<a><!-- x", Defaults, "a(#COMMENT' x')", kEnd},
    {"cdata never closed in element", "<a><![CDATA[x", Defaults, "a(#CDATA'x')", kEnd},
    {"comment never closed at root", "<!-- x", Defaults, "", XmlNoPos},
    {"instruction never closed", "<?xml", Defaults, "", XmlNoPos},
    {"only a comment", "<!-- x -->", Defaults, "", XmlNoPos},
    {"instruction never closed in element", "<a><?x", Defaults, "a", XmlNoPos},

    // Errors: the first one only, with its position.
    {"attribute without end", "<a b>", Defaults, "a", XmlNoPos, XmlError::Attribute, 3, "<a> attribute has error "},
    {"blank at end of start tag", "<a ", Defaults, "a", XmlNoPos, XmlError::Attribute, 3, "<a> attribute has error "},
    {"slash without greater-than", "<a/x>", Defaults, "a", XmlNoPos, XmlError::NotClosed, 3, "Element must be closed."},
    {"end tag cut off", "<a></a", Defaults, "a", XmlNoPos, XmlError::MissingEndTag, 5, "it must be closed with </a>"},
    {"mismatched end tag", "<a><b></c></a>", Defaults, "a(b)", XmlNoPos, XmlError::NotWellFormed, 10,
     "'<b> ... </c>' is not wel-formed."},
    {"mismatch forced", "<a><b></c></a>", Force, "a(b)", kEnd},
    {"inner end tag missing", "<a><b></a>", Defaults, "a(b)", XmlNoPos, XmlError::NotWellFormed, 10,
     "'<b> ... </a>' is not wel-formed."},
    {"inner end tag missing forced", "<a><b></a>", Force, "a(b)", kEnd},
    {"deep error keeps named elements", "<a><b><c x=\"1\"></d>", Defaults, "a(b(c{x=\"1\"}))", XmlNoPos,
     XmlError::NotWellFormed, 19, "'<c> ... </d>' is not wel-formed."},
    {"attribute name runs past the tag", "<a><b/><c d></a>", Defaults, "a(b c)", XmlNoPos, XmlError::Attribute, 10,
     "<c> attribute has error "},

    // Round trip material.
    {"nested", "<A><B x=\"1\" /></A>", Defaults, "A(B{x=\"1\"})", kEnd},
    {"options file as written", "\r\r\n<Option DirectlyRun=\"1\" WindowMode=\"0\" />", Defaults,
     "Option{DirectlyRun=\"1\",WindowMode=\"0\"}", kEnd},
};

// Runs ReadsTreeResultAndError once for each row of kCases.
class XmlParserTable : public testing::TestWithParam<ParseCase> {};

TEST_P(XmlParserTable, ReadsTreeResultAndError)
{
    const ParseCase& c = GetParam();
    // OptionsFor builds new options for each row, so no row starts with another row's error.
    const xmltest::Parsed parsed = Parse(c.text, OptionsFor(c.flags));
    EXPECT_EQ(Dump(*parsed.root), c.tree);
    // kEnd becomes the row's text length here, so 'open at end of text' expects 3 for '<a>'.
    EXPECT_EQ(parsed.result, c.result == kEnd ? c.text.size() : c.result);
    // An error is expected exactly when the row names a code. Its position is where the parse
    // stopped, e.g. 10 for '<a><b></c></a>', just past '</c>'.
    EXPECT_EQ(parsed.options.errorOccurred, c.error != XmlError::None);
    EXPECT_EQ(parsed.options.errorCode, c.error);
    EXPECT_EQ(parsed.options.errorPosition, c.errorPosition);
    EXPECT_EQ(parsed.options.errorText, c.errorText);
}

// Test names are the labels with each character that is not a letter or digit turned into an
// underscore, so 'empty text' becomes empty_text.
INSTANTIATE_TEST_SUITE_P(Cases, XmlParserTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Returns part written count times, reserving the full size once before the million-tag texts are
// built.
std::string Repeat(std::string_view part, std::size_t count)
{
    std::string out;
    out.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += part;
    return out;
}

// Counts the root and each node below it while every node has exactly one child. A chain of n
// nested elements around a text value gives n.
std::size_t ChainDepth(const XmlNode& root)
{
    std::size_t depth = 1;
    for (const XmlNode* node = &root; node->m_children.size() == 1; node = node->m_children[0].get())
        ++depth;
    return depth;
}

constexpr std::size_t kDeep = 1000000;

// Element depth is not limited by the call stack: a million nested
// elements parse, fail and end the text like three do.
TEST(XmlParserDeep, ClosedElements)
{
    // A million a elements around a single x: the whole text is consumed without error and the
    // chain keeps every level.
    const std::string text = Repeat("<a>", kDeep) + "x" + Repeat("</a>", kDeep);
    const xmltest::Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.result, text.size());
    EXPECT_FALSE(parsed.options.errorOccurred);
    EXPECT_EQ(ChainDepth(*parsed.root), kDeep);
}

TEST(XmlParserDeep, MismatchAtTheBottom)
{
    // The mismatch is reported at the end of the text, just past '</b>', and the million open
    // elements stay in the tree.
    const std::string text = Repeat("<a>", kDeep) + "</b>";
    const xmltest::Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.result, XmlNoPos);
    EXPECT_EQ(parsed.options.errorCode, XmlError::NotWellFormed);
    EXPECT_EQ(parsed.options.errorPosition, text.size());
    EXPECT_EQ(ChainDepth(*parsed.root), kDeep);
}

TEST(XmlParserDeep, OpenAtTheEndAndForced)
{
    // A million start tags with no end tags still return the text's length and keep the whole
    // chain.
    const std::string open = Repeat("<a>", kDeep);
    const xmltest::Parsed parsed = Parse(open);
    EXPECT_EQ(parsed.result, open.size());
    EXPECT_EQ(ChainDepth(*parsed.root), kDeep);

    XmlParseOptions force;
    force.forceParse = true;
    // With forceParse each mismatched '</c>' is accepted, so a hundred thousand stray end tags
    // raise no error and the text is read to its end.
    const std::string stray = Repeat("<a><b>", kDeep / 10) + Repeat("</c>", kDeep / 10);
    const xmltest::Parsed forced = Parse(stray, force);
    EXPECT_EQ(forced.result, stray.size());
    EXPECT_FALSE(forced.options.errorOccurred);
}

// A long blank value before many children is not looked at again after
// every child (which made such a text quadratic to read).
TEST(XmlParserDeep, BlankValueBeforeManyChildren)
{
    constexpr std::size_t count = 200000;
    // 200000 blanks, then 200000 children, then x. The blank run is the first text run, so x
    // replaces it as the value, as in the 'blank run replaced' row.
    const std::string text = "<a>" + std::string(count, ' ') + Repeat("<b/>", count) + "x</a>";
    const xmltest::Parsed parsed = Parse(text);
    EXPECT_EQ(parsed.result, text.size());
    EXPECT_EQ(parsed.root->m_value, "x");
    EXPECT_EQ(parsed.root->m_children.size(), count);
}

TEST(XmlParser, KindsOfNodes)
{
    // Comments and CDATA become children of their own kinds. Each child's parent is the root, and
    // the root has none.
    const xmltest::Parsed parsed = Parse("<a><!--c--><![CDATA[d]]><b/></a>");
    const XmlNode& root = *parsed.root;
    ASSERT_EQ(root.m_children.size(), 3u);
    EXPECT_EQ(root.m_kind, XmlNodeKind::Element);
    EXPECT_EQ(root.m_children[0]->m_kind, XmlNodeKind::Comment);
    EXPECT_EQ(root.m_children[1]->m_kind, XmlNodeKind::CData);
    EXPECT_EQ(root.m_children[2]->m_kind, XmlNodeKind::Element);
    for (const auto& child : root.m_children)
        EXPECT_EQ(child->m_parent, &root);
    EXPECT_EQ(root.m_parent, nullptr);
}

TEST(XmlParser, RecordsOnlyTheFirstError)
{
    // An error already recorded in the options is kept. '<a/x>' alone would record NotClosed at 3,
    // yet the earlier Attribute error at 7 stays, while the result is still XmlNoPos.
    XmlParseOptions options;
    options.errorOccurred = true;
    options.errorCode = XmlError::Attribute;
    options.errorPosition = 7;
    options.errorText = "earlier";
    const xmltest::Parsed parsed = Parse("<a/x>", options);
    EXPECT_EQ(parsed.result, XmlNoPos);
    EXPECT_EQ(parsed.options.errorCode, XmlError::Attribute);
    EXPECT_EQ(parsed.options.errorPosition, 7u);
    EXPECT_EQ(parsed.options.errorText, "earlier");
}

TEST(XmlParser, TextEndsAtItsFirstNulByte)
{
    // Each string holds 9 bytes with a NUL at offset 4. The parser stops there, so both results
    // are 4 and the open element ends without error.
    const xmltest::Parsed closed = Parse(std::string("<a/>\0<b/>", 9));
    EXPECT_EQ(closed.result, 4u);
    const xmltest::Parsed open = Parse(std::string("<a>x\0</b>", 9));
    EXPECT_EQ(open.result, 4u);
    EXPECT_FALSE(open.options.errorOccurred);
    EXPECT_EQ(Dump(*open.root), "a'x'");
}

TEST(XmlParser, ReusedNodeKeepsWhatTheTextDoesNotSupply)
{
    XmlNode node;
    node.m_name = "old";
    node.m_value = "kept";
    node.AppendAttribute("gone", "1");
    XmlParseOptions options;
    // The empty name is not stored and the non-blank value is not replaced,
    // so "new" is not a text run but a place where no child begins.
    EXPECT_EQ(node.Load("< x=\"1\">new", options), XmlNoPos);
    EXPECT_FALSE(options.errorOccurred);
    // Name and value keep their old content, while the attributes are replaced: 'gone' gives way
    // to 'x'.
    EXPECT_EQ(node.m_name, "old");
    EXPECT_EQ(node.m_value, "kept");
    ASSERT_EQ(node.m_attributes.size(), 1u);
    EXPECT_EQ(node.m_attributes[0]->m_name, "x");
}

TEST(XmlParser, CommentGoesToTheParentOfTheLoadedNode)
{
    XmlNode parent;
    XmlNode* child = parent.AppendChild(std::make_unique<XmlNode>());
    XmlParseOptions options;
    const std::string text = "<!--c--><a/>";
    // Load returns 8, the length of '<!--c-->', and appends the comment to the parent after the
    // loaded node.
    EXPECT_EQ(child->Load(text, options), 8u);
    ASSERT_EQ(parent.m_children.size(), 2u);
    EXPECT_EQ(Dump(*parent.m_children[1]), "#COMMENT'c'");
    EXPECT_EQ(parent.m_children[1]->m_parent, &parent);
}

TEST(XmlParser, SettingsLoaderUse)
{
    // In attribute values a doubled backslash becomes one and '&amp;' is decoded. The String
    // inside Group is not a direct child of Config, so only two are found.
    const xmltest::Parsed parsed = Parse(
        "<?xml version=\"1.0\" encoding=\"euc-kr\"?>"
        "<Config>"
        "<URL Key=\"Revisions\" Value=\"http://127.0.0.1/patch/\"/>"
        "<String Key=\"Checking\" Value=\"Checking \\\\ files\"/>"
        "<Group><String Key=\"Deep\" Value=\"x\"/></Group>"
        "<String Key=\"Fail\" Value=\"Tom &amp; Jerry\"/>"
        "</Config>");
    ASSERT_FALSE(parsed.options.errorOccurred);
    const std::vector<XmlNode*> strings = parsed.root->FindChildren("String");
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0]->FindAttribute("Value")->m_value, "Checking \\ files");
    EXPECT_EQ(strings[1]->FindAttribute("Value")->m_value, "Tom & Jerry");
    EXPECT_EQ(parsed.root->FindChildren("URL").size(), 1u);
}

// 0x95 0x5C is one character in code page 932 (and 936, 950); its second
// byte is a backslash. The parser must neither take it as an escape nor let
// it pass over the quotation mark or the '<' that follows.
TEST(XmlParserMultibyte, TrailByteIsNotABackslash)
{
    // Under code page 932 the pair of bytes is one character throughout: in text, in an attribute
    // value, before a child and as a tag name.
    xmltest::CodePageScope scope(932);
    const std::string ch = "\x95\x5C";
    EXPECT_EQ(Dump(*Parse("<a>" + ch + "</a>").root), "a'" + ch + "'");
    EXPECT_EQ(Dump(*Parse("<a b=\"" + ch + "\"/>").root), "a{b=\"" + ch + "\"}");
    EXPECT_EQ(Dump(*Parse("<a>" + ch + "<b/></a>").root), "a'" + ch + "'(b)");
    const xmltest::Parsed parsed = Parse("<" + ch + ">x</" + ch + ">");
    EXPECT_EQ(Dump(*parsed.root), ch + "'x'");
    // 10 is the whole text, with each two-byte character counted as 2 bytes.
    EXPECT_EQ(parsed.result, 10u);
}

TEST(XmlParserMultibyte, SameBytesInASingleBytePage)
{
    // Code page 1252 is single-byte, so the same bytes are read one at a time.
    xmltest::CodePageScope scope(1252);
    // Here 0x5C is a backslash: it is removed and protects the '<'.
    EXPECT_EQ(Dump(*Parse("<a>\x95\x5C</a>x").root), "a'\x95</a>x'");
}

TEST(XmlParserMultibyte, LeadByteAtTheEnd)
{
    // Under code page 949, a lead byte at the very end is kept as element text, but in a quoted
    // value or a tag name it gives XmlNoPos.
    xmltest::CodePageScope scope(949);
    EXPECT_EQ(Dump(*Parse("<a>\xB0").root), "a'\xB0'");
    EXPECT_EQ(Parse("<a b=\"\xB0").result, XmlNoPos);
    EXPECT_EQ(Parse("<\xB0").result, XmlNoPos);
}

TEST(XmlParserMultibyte, Utf8PassesThrough)
{
    // Multibyte UTF-8 sequences in an attribute value and in text come through byte for byte.
    xmltest::CodePageScope scope(platform::CodePageUtf8);
    const std::string text = "<a b=\"\xC3\xA9\">\xE4\xB8\xAD</a>";
    EXPECT_EQ(Dump(*Parse(text).root), "a{b=\"\xC3\xA9\"}'\xE4\xB8\xAD'");
}

} // namespace
