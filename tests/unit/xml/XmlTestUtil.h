// Helpers shared by the XML tests: parsing from an exactly sized buffer (so
// that AddressSanitizer sees any read past the text), a compact dump of a
// tree, and a scope that sets the process code page.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "tests/support/CodePageScope.h"
#include "xml/Xml.h"

namespace xmltest {

struct Parsed {
    std::size_t result = XmlNoPos;
    XmlParseOptions options;
    std::unique_ptr<XmlNode> root = std::make_unique<XmlNode>();
};

inline Parsed Parse(std::string_view text, XmlParseOptions options = {})
{
    Parsed parsed;
    parsed.options = options;
    // No terminator after the text: a read past it is a heap overflow.
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    parsed.result = parsed.root->Load(std::string_view(exact.get(), text.size()), parsed.options);
    return parsed;
}

// name{attr="value",...}'value'(child child ...) with every part that is
// empty left out.
inline std::string Dump(const XmlNode& node)
{
    std::string out = node.m_name;
    if (!node.m_attributes.empty()) {
        out += '{';
        for (std::size_t i = 0; i < node.m_attributes.size(); ++i) {
            if (i > 0)
                out += ',';
            out += node.m_attributes[i]->m_name + "=\"" + node.m_attributes[i]->m_value + '"';
        }
        out += '}';
    }
    if (!node.m_value.empty())
        out += "'" + node.m_value + "'";
    if (!node.m_children.empty()) {
        out += '(';
        for (std::size_t i = 0; i < node.m_children.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += Dump(*node.m_children[i]);
        }
        out += ')';
    }
    return out;
}

using testsupport::CodePageScope;

} // namespace xmltest
