/*
 * Checks XmlNode on its own: a new node's state, appending and finding attributes, and finding
 * direct children by name. It also covers Clear and Load on a node that already holds content, and
 * releasing a chain of a million nested nodes. Children are appended as unique_ptr and each
 * records its parent; each attribute records its owner node.
 */
#include <gtest/gtest.h>

#include "XmlTestUtil.h"

namespace {

TEST(XmlNode, FreshNode)
{
    XmlNode node;
    EXPECT_TRUE(node.m_name.empty());
    EXPECT_TRUE(node.m_value.empty());
    EXPECT_EQ(node.m_parent, nullptr);
    EXPECT_TRUE(node.m_children.empty());
    EXPECT_TRUE(node.m_attributes.empty());
    EXPECT_EQ(node.m_kind, XmlNodeKind::Element);
}

TEST(XmlNode, FindAttributeReturnsTheFirstOfTwo)
{
    XmlNode node;
    // AppendAttribute returns the stored attribute, so its address can be compared with what
    // FindAttribute returns. Lookup is by exact, case-sensitive name.
    XmlAttribute* first = node.AppendAttribute("k", "1");
    node.AppendAttribute("k", "2");
    EXPECT_EQ(node.FindAttribute("k"), first);
    EXPECT_EQ(node.FindAttribute("K"), nullptr);
    EXPECT_EQ(node.FindAttribute("missing"), nullptr);
}

TEST(XmlNode, AppendAttributeSetsOwnerAndDefaults)
{
    XmlNode node;
    XmlAttribute* attribute = node.AppendAttribute();
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->m_owner, &node);
    EXPECT_EQ(attribute->m_name, "");
    EXPECT_EQ(attribute->m_value, "");
}

TEST(XmlNode, FindChildrenLooksOneLevelOnly)
{
    const xmltest::Parsed parsed = xmltest::Parse("<r><s k=\"1\"/><t><s k=\"deep\"/></t><!--s--><s k=\"2\"/></r>");
    // Only direct children named s count. The s inside t is passed over, and so is the comment
    // whose text is s, since comments are named #COMMENT.
    const std::vector<XmlNode*> found = parsed.root->FindChildren("s");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->FindAttribute("k")->m_value, "1");
    EXPECT_EQ(found[1]->FindAttribute("k")->m_value, "2");
    EXPECT_TRUE(parsed.root->FindChildren("S").empty());
    EXPECT_EQ(parsed.root->FindChildren("#COMMENT").size(), 1u);
    // The const overload must find the same children.
    const XmlNode& constRoot = *parsed.root;
    EXPECT_EQ(constRoot.FindChildren("s").size(), 2u);
}

TEST(XmlNode, ClearKeepsNameValueAndKind)
{
    XmlNode node;
    node.m_name = "n";
    node.m_value = std::string("v");
    node.m_kind = XmlNodeKind::CData;
    node.AppendAttribute("a", "b");
    node.AppendChild(std::make_unique<XmlNode>())->AppendChild(std::make_unique<XmlNode>());
    // Clear drops children and attributes but leaves the node's own fields.
    node.Clear();
    EXPECT_TRUE(node.m_children.empty());
    EXPECT_TRUE(node.m_attributes.empty());
    EXPECT_EQ(node.m_name, "n");
    EXPECT_EQ(node.m_value, "v");
    EXPECT_EQ(node.m_kind, XmlNodeKind::CData);
}

TEST(XmlNode, LoadReplacesChildrenAndAttributes)
{
    XmlNode node;
    XmlParseOptions options;
    node.Load("<a x=\"1\"><b/><c/></a>", options);
    // The second Load replaces the first tree rather than adding to it. The dump shows attributes
    // in braces and children in parentheses.
    node.Load("<d y=\"2\"><e/></d>", options);
    EXPECT_EQ(xmltest::Dump(node), "d{y=\"2\"}(e)");
}

// Destroying and clearing do not recurse.
TEST(XmlNode, DeepTreeIsReleased)
{
    for (bool clear : {false, true}) {
        auto root = std::make_unique<XmlNode>();
        XmlNode* node = root.get();
        // Builds a chain a million nodes deep. Freeing it, with or without Clear first, must
        // complete.
        for (int i = 0; i < 1000000; ++i)
            node = node->AppendChild(std::make_unique<XmlNode>());
        if (clear) {
            root->Clear();
            EXPECT_TRUE(root->m_children.empty());
        }
        root.reset();
    }
}

} // namespace
