// Fuzz target of the XML component: every input is parsed with several
// option sets and code pages, written back, and checked for the invariants
// below. Any crash, read past the input, leak or failed check is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "xml/Xml.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Parent and owner references are consistent; sections have no children.
void CheckTree(const XmlNode& root)
{
    std::vector<const XmlNode*> pending{&root};
    while (!pending.empty()) {
        const XmlNode* node = pending.back();
        pending.pop_back();
        for (const auto& attribute : node->m_attributes)
            Check(attribute->m_owner == node);
        if (node->m_kind != XmlNodeKind::Element)
            Check(node->m_children.empty() && node->m_attributes.empty());
        for (const auto& child : node->m_children) {
            Check(child->m_parent == node);
            Check(!child->m_name.empty());
            pending.push_back(child.get());
        }
    }
}

void ParseAndWrite(std::string_view text, XmlParseOptions options)
{
    XmlNode root;
    const std::size_t result = root.Load(text, options);
    Check(result == XmlNoPos || result <= text.size());
    Check(options.errorOccurred == (options.errorCode != XmlError::None));
    if (options.errorOccurred) {
        Check(result == XmlNoPos);
        Check(options.errorPosition <= text.size());
        Check(!options.errorText.empty());
    }
    CheckTree(root);

    XmlWriteOptions indented;
    const std::string pretty = root.GetXml(indented);
    Check(indented.depth == 0);
    XmlWriteOptions flat;
    flat.newline = false;
    const std::string written = root.GetXml(flat);
    Check(written.find('\t') == std::string::npos || text.find('\t') != std::string_view::npos);

    // What the writer produced can be read again without harm.
    XmlNode again;
    XmlParseOptions reread;
    again.Load(written, reread);
    CheckTree(again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const int kCodePages[] = {1252, 949, 932, platform::CodePageUtf8};
    platform::SetCodePage(kCodePages[data[0] % 4]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    ParseAndWrite(text, XmlParseOptions{});
    XmlParseOptions lenient;
    lenient.trimValue = true;
    lenient.forceParse = true;
    ParseAndWrite(text, lenient);
    XmlParseOptions plain;
    plain.escapeChar = 0;
    plain.entities = nullptr;
    ParseAndWrite(text, plain);

    const std::string encoded = EncodeEntities(DefaultEntities, text);
    Check(DecodeEntities(DefaultEntities, encoded) == text);
    Check(DecodeEntities(DefaultEntities, text).size() <= text.size());
    return 0;
}
