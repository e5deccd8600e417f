// The XML tree of the settings files: elements with attributes, text,
// child elements, comments and CDATA sections.
//
// Texts are 8-bit strings in the system code page, kept byte for byte;
// names compare exactly (case-sensitive). There are no namespaces, no
// document types and no character references beyond the entity table.
//
// Ownership: a node owns its children and its attributes; destroying a node
// destroys its whole subtree. The root is owned by whoever creates it.
// Nodes are neither copied nor moved, so parent and owner references stay
// valid. Loading, destroying and writing do not recurse: trees of any depth
// are handled without exhausting the stack.
//
// Threads: one tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlOptions.h"

enum class XmlNodeKind : std::int32_t {
    Element = 0,
    Comment = 2,   // named "#COMMENT", value = the comment's content
    CData = 3,     // named "#CDATA", value = the section's content
};

class XmlNode;

class XmlAttribute {
public:
    std::string m_name;
    std::string m_value;
    XmlNode* m_owner = nullptr;   // the node whose attribute list holds it

    // name="value" followed by one blank; the value entity-encoded when the
    // options ask for it.
    std::string GetXml(const XmlWriteOptions& options) const;
};

class XmlNode {
public:
    std::string m_name;
    std::string m_value;
    XmlNode* m_parent = nullptr;  // none for the root
    std::vector<std::unique_ptr<XmlNode>> m_children;
    std::vector<std::unique_ptr<XmlAttribute>> m_attributes;
    XmlNodeKind m_kind = XmlNodeKind::Element;

    XmlNode() = default;
    ~XmlNode();
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // Parses one element with its subtree into this node; see XmlParser.cpp
    // for the rules. Begins with Clear; the name and value of a reused node
    // are overwritten only where the text supplies them.
    //
    // The text ends at its size or at its first NUL byte, whichever comes
    // first; nothing beyond that is read. The result is an offset into text:
    //  - just after the element read (after "/>", or after the character
    //    that ended the end tag's name);
    //  - the end of the text, when it ends inside the element's content or
    //    inside a comment or CDATA section that went to the parent;
    //  - the offset of "</" when the first '<' starts an end tag;
    //  - just after a comment or CDATA section that was attached to the
    //    parent (a node with a parent only);
    //  - XmlNoPos when the text holds no '<', ends inside a start tag or
    //    before any start tag, or at an error (recorded in options).
    std::size_t Load(std::string_view text, XmlParseOptions& options);

    // The node and its subtree as text, appended to nothing (a fresh
    // string). Never fails.
    std::string GetXml(XmlWriteOptions& options) const;

    // The first attribute with exactly this name, or nullptr.
    XmlAttribute* FindAttribute(std::string_view name);
    const XmlAttribute* FindAttribute(std::string_view name) const;

    // The direct children with exactly this name, in child order. The nodes
    // stay owned by the tree.
    std::vector<XmlNode*> FindChildren(std::string_view name);
    std::vector<const XmlNode*> FindChildren(std::string_view name) const;

    // Appends a new attribute (no check for duplicate names) and returns it;
    // never nullptr.
    XmlAttribute* AppendAttribute(std::string_view name = {}, std::string_view value = {});

    // Makes this node the parent of child, appends it and returns it.
    XmlNode* AppendChild(std::unique_ptr<XmlNode> child);

    // Destroys all children and attributes. Name, value and kind stay.
    void Clear();
};
