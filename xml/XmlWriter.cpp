// The writer: a node and its subtree as text.
//
// With newline on, every node begins on a new line indented by depth tabs;
// an element without children keeps its text on the line of its start tag;
// the end tag of an element with children stands on its own line. An
// element's text is written after its children. Every attribute, the last
// included, is followed by one blank. Comment and CDATA nodes are written
// as they are, without entity encoding.
//
// The tree is walked with an explicit stack, so depth is not limited by the
// call stack; the output equals that of the plain recursive walk.
#include "xml/XmlNode.h"

#include <vector>

#include "xml/XmlEntity.h"

namespace {

void AppendLineStart(std::string& out, std::int32_t depth)
{
    out += "\r\n";
    if (depth > 0)
        out.append(static_cast<std::size_t>(depth), '\t');
}

void AppendEncoded(std::string& out, const std::string& text, const XmlWriteOptions& options)
{
    if (options.encodeEntities && options.entities != nullptr)
        out += EncodeEntities(*options.entities, text);
    else
        out += text;
}

bool Indents(const XmlNode& node, const XmlWriteOptions& options)
{
    return options.newline && !node.m_children.empty();
}

// Writes everything up to the children; false when the node is complete.
bool AppendOpening(std::string& out, const XmlNode& node, XmlWriteOptions& options)
{
    if (options.newline)
        AppendLineStart(out, options.depth);
    switch (node.m_kind) {
    case XmlNodeKind::Comment:
        out += "<!--";
        out += node.m_value;
        out += "-->";
        return false;
    case XmlNodeKind::CData:
        out += "<![CDATA[";
        out += node.m_value;
        out += "]]>";
        return false;
    case XmlNodeKind::Element:
        break;
    }
    out += '<';
    out += node.m_name;
    if (!node.m_attributes.empty())
        out += ' ';
    for (const auto& attribute : node.m_attributes)
        out += attribute->GetXml(options);
    if (node.m_children.empty() && node.m_value.empty()) {
        out += "/>";
        return false;
    }
    out += '>';
    if (Indents(node, options))
        ++options.depth;
    return true;
}

// Writes the text and the end tag after the children.
void AppendClosing(std::string& out, const XmlNode& node, XmlWriteOptions& options)
{
    const bool indents = Indents(node, options);
    if (!node.m_value.empty()) {
        if (indents)
            AppendLineStart(out, options.depth);
        AppendEncoded(out, node.m_value, options);
    }
    if (indents)
        AppendLineStart(out, options.depth - 1);
    out += "</";
    out += node.m_name;
    out += '>';
    if (indents)
        --options.depth;
}

} // namespace

std::string XmlAttribute::GetXml(const XmlWriteOptions& options) const
{
    std::string out = m_name;
    out += '=';
    out += options.quote;
    AppendEncoded(out, m_value, options);
    out += options.quote;
    out += ' ';
    return out;
}

std::string XmlNode::GetXml(XmlWriteOptions& options) const
{
    struct Frame {
        const XmlNode* node;
        std::size_t nextChild;
    };
    std::string out;
    std::vector<Frame> open;
    if (AppendOpening(out, *this, options))
        open.push_back({this, 0});
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.nextChild == frame.node->m_children.size()) {
            AppendClosing(out, *frame.node, options);
            open.pop_back();
            continue;
        }
        const XmlNode& child = *frame.node->m_children[frame.nextChild++];
        if (AppendOpening(out, child, options))
            open.push_back({&child, 0});
    }
    return out;
}
