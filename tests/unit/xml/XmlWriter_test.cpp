/*
 * Checks the XML writer by parsing text, writing the tree back with GetXml and comparing exact
 * bytes. Table rows go through XmlWriterTable: each is parsed with default options, written with a
 * copy of the row's write options, and the copy's depth must match the row's after writing. The
 * other tests build trees by hand for a saved options file, a lone attribute, a comment node, a
 * round trip, and chains too deep for recursion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestUtil.h"

namespace {

// One table row: the label also becomes the test name, and expected holds the exact bytes, CR LF
// line ends included.
struct WriteCase {
    const char* label;
    std::string text;  // parsed with the default options
    XmlWriteOptions options;
    std::string expected;
};

// With newline off no line ends or tabs are written; the "flat" row shows children and comments
// coming before the element's text.
XmlWriteOptions Flat()
{
    XmlWriteOptions options;
    options.newline = false;
    return options;
}

// Entities are decoded on parsing, so with encoding off '<' and '&' come out bare.
XmlWriteOptions Raw()
{
    XmlWriteOptions options;
    options.encodeEntities = false;
    return options;
}

// A null entity table writes the same bytes as encoding off, as the "no table" row shows.
XmlWriteOptions NoTable()
{
    XmlWriteOptions options;
    options.entities = nullptr;
    return options;
}

XmlWriteOptions SingleQuotes()
{
    XmlWriteOptions options;
    options.quote = '\'';
    return options;
}

// Depth is the starting indent: with 2, <a> gets two tabs and its child <b/> three.
XmlWriteOptions Indented(int depth)
{
    XmlWriteOptions options;
    options.depth = depth;
    return options;
}

// Default writing starts each element on a new line with one tab per level, and an element with
// attributes keeps a blank after each one, so text follows '" >' on the start tag's line.
const std::vector<WriteCase> kCases = {
    {"empty element", "<a></a>", {}, "\r\n<a/>"},
    {"attributes each with a blank", "<Option DirectlyRun=\"1\" WindowMode=\"0\"/>", {},
     "\r\n<Option DirectlyRun=\"1\" WindowMode=\"0\" />"},
    {"text on the start tag line", "<Name a=\"1\">text</Name>", {}, "\r\n<Name a=\"1\" >text</Name>"},
    {"nested", "<A><B x=\"1\" /></A>", {}, "\r\n<A>\r\n\t<B x=\"1\" />\r\n</A>"},
    {"three levels", "<a><b><c/></b><d/></a>", {}, "\r\n<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n\t<d/>\r\n</a>"},
    {"text after children", "<a>t<b/></a>", {}, "\r\n<a>\r\n\t<b/>\r\n\tt\r\n</a>"},
    {"entities in text", "<a>a&lt;b &amp; &quot;c&quot;</a>", {}, "\r\n<a>a&lt;b &amp; &quot;c&quot;</a>"},
    {"entities in attribute", "<a v=\"&apos;&gt;\"/>", {}, "\r\n<a v=\"&apos;&gt;\" />"},
    {"comment and cdata unchanged", "<a><!--x<y--><![CDATA[<&>]]></a>", {},
     "\r\n<a>\r\n\t<!--x<y-->\r\n\t<![CDATA[<&>]]>\r\n</a>"},
    {"flat", "<a><b x=\"1\"/>t<!--c--></a>", Flat(), "<a><b x=\"1\" /><!--c-->t</a>"},
    {"flat text only", "<a>t</a>", Flat(), "<a>t</a>"},
    {"encoding off", "<a v=\"&lt;\">&amp;</a>", Raw(), "\r\n<a v=\"<\" >&</a>"},
    {"no table", "<a v=\"&lt;\">&amp;</a>", NoTable(), "\r\n<a v=\"<\" >&</a>"},
    {"single quotes", "<a v=\"it&apos;s\"/>", SingleQuotes(), "\r\n<a v='it&apos;s' />"},
    {"starting depth", "<a><b/></a>", Indented(2), "\r\n\t\t<a>\r\n\t\t\t<b/>\r\n\t\t</a>"},
    {"line ends in text kept", "<a>x\r\ny</a>", {}, "\r\n<a>x\r\ny</a>"},
};

class XmlWriterTable : public testing::TestWithParam<WriteCase> {};

TEST_P(XmlWriterTable, WritesExactBytes)
{
    const WriteCase& c = GetParam();
    const xmltest::Parsed parsed = xmltest::Parse(c.text);
    ASSERT_FALSE(parsed.options.errorOccurred);
    // A copy, so that after writing its depth can be compared with the row's own.
    XmlWriteOptions options = c.options;
    EXPECT_EQ(parsed.root->GetXml(options), c.expected);
    EXPECT_EQ(options.depth, c.options.depth);
}

// Test names may hold only letters, digits and '_', so any other character becomes '_': "empty
// element" gives empty_element.
INSTANTIATE_TEST_SUITE_P(Cases, XmlWriterTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WriteCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The shared default options must come out unchanged: depth back at 0 and no error flagged, since
// later users of the same globals would otherwise inherit them.
TEST(XmlWriter, OptionsFileAsSaved)
{
    XmlNode root;
    root.Load("<Option></Option>", DefaultParseOptions);
    root.AppendAttribute("DirectlyRun", "1");
    root.AppendAttribute("WindowMode", "0");
    EXPECT_EQ(root.GetXml(DefaultWriteOptions), "\r\n<Option DirectlyRun=\"1\" WindowMode=\"0\" />");
    EXPECT_EQ(DefaultWriteOptions.depth, 0);
    EXPECT_FALSE(DefaultParseOptions.errorOccurred);
}

TEST(XmlWriter, AttributeAlone)
{
    XmlNode node;
    XmlAttribute* attribute = node.AppendAttribute("k", "a\"b");
    // Written alone, an attribute ends with the blank that separates attributes, and its quote
    // character is encoded.
    EXPECT_EQ(attribute->GetXml(XmlWriteOptions{}), "k=\"a&quot;b\" ");
}

// A comment node's value goes out without entity encoding, and its attribute is not written.
TEST(XmlWriter, BuiltSectionsAreWrittenRaw)
{
    XmlNode root;
    root.m_name = "r";
    auto comment = std::make_unique<XmlNode>();
    comment->m_kind = XmlNodeKind::Comment;
    comment->m_name = "#COMMENT";
    comment->m_value = "a & b";
    comment->AppendAttribute("ignored", "1");
    root.AppendChild(std::move(comment));
    XmlWriteOptions options = Flat();
    EXPECT_EQ(root.GetXml(options), "<r><!--a & b--></r>");
}

// Written text read back with trimming gives the same tree (without it the
// writer's line ends would become the blank values of the elements).
TEST(XmlWriter, RoundTrip)
{
    const std::string text =
        "<Config><URL Key=\"Revisions\" Value=\"http://h/p?a=1&amp;b=2\"/>"
        "<String Key=\"Q\" Value=\"&lt;&quot;&apos;&gt;\"/><!-- c --><Note>n</Note></Config>";
    const xmltest::Parsed first = xmltest::Parse(text);
    XmlWriteOptions options;
    const std::string written = first.root->GetXml(options);
    XmlParseOptions trim;
    trim.trimValue = true;
    const xmltest::Parsed second = xmltest::Parse(written, trim);
    EXPECT_FALSE(second.options.errorOccurred);
    EXPECT_EQ(xmltest::Dump(*second.root), xmltest::Dump(*first.root));
}

// Writing does not recurse: a chain of a million elements is written
// exactly as the recursive description gives it.
TEST(XmlWriter, DeepTreeFlat)
{
    // A million levels: 999999 start tags, one empty element, then 999999 end tags.
    constexpr std::size_t depth = 1000000;
    XmlNode root;
    root.m_name = "a";
    XmlNode* node = &root;
    for (std::size_t i = 1; i < depth; ++i) {
        auto child = std::make_unique<XmlNode>();
        child->m_name = std::string("a");
        node = node->AppendChild(std::move(child));
    }
    std::string expected;
    for (std::size_t i = 1; i < depth; ++i)
        expected += "<a>";
    expected += "<a/>";
    for (std::size_t i = 1; i < depth; ++i)
        expected += "</a>";
    XmlWriteOptions options = Flat();
    EXPECT_EQ(root.GetXml(options), expected);
}

TEST(XmlWriter, DeepTreeIndented)
{
    // The innermost element holds "v", so it is written on one line after 1999 tabs; the element
    // at level i opens and closes after i tabs.
    constexpr int depth = 2000;
    XmlNode root;
    root.m_name = "a";
    XmlNode* node = &root;
    for (int i = 1; i < depth; ++i) {
        auto child = std::make_unique<XmlNode>();
        child->m_name = std::string("a");
        node = node->AppendChild(std::move(child));
    }
    node->m_value = "v";
    std::string expected;
    for (int i = 0; i < depth - 1; ++i)
        expected += "\r\n" + std::string(static_cast<std::size_t>(i), '\t') + "<a>";
    expected += "\r\n" + std::string(depth - 1, '\t') + "<a>v</a>";
    for (int i = depth - 2; i >= 0; --i)
        expected += "\r\n" + std::string(static_cast<std::size_t>(i), '\t') + "</a>";
    XmlWriteOptions options;
    EXPECT_EQ(root.GetXml(options), expected);
    // After writing the whole chain the depth is back at its starting 0.
    EXPECT_EQ(options.depth, 0);
}

} // namespace
