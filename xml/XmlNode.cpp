#include "xml/XmlNode.h"

#include <utility>

XmlNode::~XmlNode()
{
    Clear();
}

void XmlNode::Clear()
{
    m_attributes.clear();
    // Children are taken apart one level at a time into a work list, so that
    // destroying a deep tree never nests destructor calls.
    std::vector<std::unique_ptr<XmlNode>> pending = std::move(m_children);
    m_children.clear();
    while (!pending.empty()) {
        std::unique_ptr<XmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->m_children)
            pending.push_back(std::move(child));
        node->m_children.clear();
    }
}

XmlAttribute* XmlNode::FindAttribute(std::string_view name)
{
    for (auto& attribute : m_attributes) {
        if (attribute->m_name == name)
            return attribute.get();
    }
    return nullptr;
}

const XmlAttribute* XmlNode::FindAttribute(std::string_view name) const
{
    return const_cast<XmlNode*>(this)->FindAttribute(name);
}

std::vector<XmlNode*> XmlNode::FindChildren(std::string_view name)
{
    std::vector<XmlNode*> found;
    for (auto& child : m_children) {
        if (child->m_name == name)
            found.push_back(child.get());
    }
    return found;
}

std::vector<const XmlNode*> XmlNode::FindChildren(std::string_view name) const
{
    std::vector<const XmlNode*> found;
    for (auto& child : m_children) {
        if (child->m_name == name)
            found.push_back(child.get());
    }
    return found;
}

XmlAttribute* XmlNode::AppendAttribute(std::string_view name, std::string_view value)
{
    auto attribute = std::make_unique<XmlAttribute>();
    attribute->m_name = name;
    attribute->m_value = value;
    attribute->m_owner = this;
    m_attributes.push_back(std::move(attribute));
    return m_attributes.back().get();
}

XmlNode* XmlNode::AppendChild(std::unique_ptr<XmlNode> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}
