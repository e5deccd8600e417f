// The parser: XmlNode::Load.
//
// A forgiving single-pass reader for the updater's own settings files. It
// accepts more than XML allows, records the first structural error in the
// XmlParseOptions record and leaves the tree read so far in place.
//
// Rules worth knowing when reading a file:
//  - Everything before the first '<' is ignored; processing instructions
//    ("<?...?>", the declaration included) are skipped; a comment or CDATA
//    section among an element's children becomes a "#COMMENT" / "#CDATA"
//    child; one before the root element is dropped.
//  - A tag name runs to the first blank, '/', '>', tab, CR or LF. An
//    attribute name runs to the next blank or '='; an attribute without '='
//    has an empty value. A quoted value ends at the same quotation mark (a
//    backslash protects the character after it); an unquoted one at the next
//    blank or '>'.
//  - An element's value is the first run of its text that is not blank;
//    text after that is dropped. Texts and values are trimmed (trimValue),
//    lose their escape characters (a doubled one gives one) and are
//    entity-decoded (decodeEntities), in that order.
//  - A missing end tag at the end of the text is not an error; a mismatched
//    one is (error 3) unless forceParse is on, which skips it.
//  - Every scan steps over whole characters of the system code page and
//    stops at the end of the text; a backslash as the last character passes
//    over nothing.
//
// Errors and where they are recorded (offsets into the text):
//  1 "Element must be closed."        just after a '/' that is not followed by '>'
//  2 "it must be closed with </%s>"   the start of an end tag's name that never ends
//  3 "'<%s> ... </%s>' is not wel-formed."  just after the character that
//                                      ended the mismatched end tag's name
//  4 "<%s> attribute has error "      the start of an attribute name that never ends
//
// A closing marker is searched from the end of the opening one, so the
// markers of a section never overlap ("<!-->" opens a comment and does not
// close it).
//
// Unterminated sections: a processing instruction, comment or CDATA section
// without its closing marker runs to the end of the text. A comment or CDATA
// section that goes to the parent is still attached (holding the rest of the
// text) and Load returns the end of the text, so the parent ends there
// without an error. Where a start tag should follow such a section, or
// only white space, Load returns XmlNoPos without an error, like a text that
// ends inside a start tag.
//
// The depth of elements is not limited: open elements are kept on an
// explicit stack rather than the call stack.
#include "xml/XmlNode.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "xml/XmlEntity.h"

namespace {

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsBlank(std::string_view text)
{
    for (char c : text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

char FoldLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

class CXmlParser {
public:
    CXmlParser(std::string_view text, XmlParseOptions& options) : m_text(text), m_options(options) {}

    std::size_t Load(XmlNode& root);

private:
    // What is left to do for a node after its start tag, or for an open
    // element after one of its children.
    enum class Next { Done, Content, Fail };
    struct Step {
        Next next;
        std::size_t pos;
    };
    struct Marker {
        std::size_t start;  // where the closing marker begins
        std::size_t after;  // just after it
    };
    struct Frame {
        XmlNode* node;
        std::unique_ptr<XmlNode> owned;  // none for the root
    };

    Step Begin(XmlNode& node, std::size_t pos);
    Step AfterChild(XmlNode& node, std::size_t pos);
    std::size_t Abandon(std::vector<Frame>& open);

    char CharAt(std::size_t pos) const { return pos < m_text.size() ? m_text[pos] : '\0'; }
    std::size_t SkipWhiteSpace(std::size_t pos) const;
    bool StartsWith(std::size_t pos, std::string_view prefix) const;
    bool StartsWithNoCase(std::size_t pos, std::string_view prefix) const;
    Marker FindMarker(std::size_t from, std::string_view marker) const;
    std::size_t FindAny(std::string_view set, std::size_t from) const;
    std::size_t TextRunEnd(std::size_t pos) const;
    std::size_t QuotedEnd(std::size_t pos, char quote) const;
    void SetFromSpan(std::string& target, std::size_t begin, std::size_t end) const;
    void AttachSection(XmlNode& parent, XmlNodeKind kind, const char* name, std::size_t begin, std::size_t end) const;
    void SetError(XmlError code, std::size_t pos, std::string text);

    static void Attach(XmlNode& parent, std::unique_ptr<XmlNode> child);

    std::string_view m_text;
    XmlParseOptions& m_options;
};

std::size_t CXmlParser::SkipWhiteSpace(std::size_t pos) const
{
    while (pos < m_text.size() && IsWhiteSpace(m_text[pos]))
        ++pos;
    return pos;
}

bool CXmlParser::StartsWith(std::size_t pos, std::string_view prefix) const
{
    return pos <= m_text.size() && m_text.substr(pos).starts_with(prefix);
}

bool CXmlParser::StartsWithNoCase(std::size_t pos, std::string_view prefix) const
{
    return pos <= m_text.size() && m_text.size() - pos >= prefix.size() &&
           platform::EqualNoCaseMb(m_text.substr(pos, prefix.size()), prefix);
}

std::size_t CXmlParser::FindAny(std::string_view set, std::size_t from) const
{
    return from >= m_text.size() ? XmlNoPos : platform::FindAnyOfMb(m_text, set, from);
}

// The closing marker compared without regard to letter case; the escape
// character never starts a match and is passed over inside one.
CXmlParser::Marker CXmlParser::FindMarker(std::size_t from, std::string_view marker) const
{
    const char escape = m_options.escapeChar;
    for (std::size_t i = from; i < m_text.size(); i += platform::CharLengthMb(m_text, i)) {
        if (escape != 0 && m_text[i] == escape)
            continue;
        std::size_t j = i;
        std::size_t k = 0;
        while (k < marker.size() && j < m_text.size()) {
            if (escape != 0 && m_text[j] == escape) {
                j += platform::CharLengthMb(m_text, j);
                continue;
            }
            if (FoldLower(m_text[j]) != FoldLower(marker[k]))
                break;
            ++j;
            ++k;
        }
        if (k == marker.size())
            return {i, j};
    }
    return {m_text.size(), m_text.size()};
}

// End of a run of element text: the next '<' or the end of the text; a
// backslash passes over the character after it.
std::size_t CXmlParser::TextRunEnd(std::size_t pos) const
{
    while (pos < m_text.size() && m_text[pos] != '<') {
        if (m_text[pos] == '\\') {
            ++pos;
            if (pos == m_text.size())
                break;
        }
        pos += platform::CharLengthMb(m_text, pos);
    }
    return pos;
}

// Position of the closing quotation mark, or the end of the text.
std::size_t CXmlParser::QuotedEnd(std::size_t pos, char quote) const
{
    while (pos < m_text.size() && m_text[pos] != quote) {
        if (m_text[pos] == '\\') {
            ++pos;
            if (pos == m_text.size())
                break;
        }
        pos += platform::CharLengthMb(m_text, pos);
    }
    return pos;
}

void CXmlParser::SetFromSpan(std::string& target, std::size_t begin, std::size_t end) const
{
    if (m_options.trimValue) {
        while (begin < end && IsWhiteSpace(m_text[begin]))
            ++begin;
        while (end > begin && IsWhiteSpace(m_text[end - 1]))
            --end;
    }
    if (begin >= end)
        return;
    const std::string_view span = m_text.substr(begin, end - begin);
    const char escape = m_options.escapeChar;
    if (escape == 0) {
        target = span;
    } else {
        target.clear();
        bool leftOut = false;
        for (std::size_t i = 0; i < span.size();) {
            const std::size_t length = platform::CharLengthMb(span, i);
            if (length == 1 && span[i] == escape && !leftOut) {
                leftOut = true;
            } else {
                target.append(span.substr(i, length));
                leftOut = false;
            }
            i += length;
        }
    }
    if (m_options.decodeEntities && m_options.entities != nullptr)
        target = DecodeEntities(*m_options.entities, target);
}

void CXmlParser::AttachSection(XmlNode& parent, XmlNodeKind kind, const char* name, std::size_t begin,
                               std::size_t end) const
{
    auto section = std::make_unique<XmlNode>();
    section->m_kind = kind;
    section->m_name = name;
    section->m_value = m_text.substr(begin, end - begin);
    parent.AppendChild(std::move(section));
}

void CXmlParser::SetError(XmlError code, std::size_t pos, std::string text)
{
    if (m_options.errorOccurred)
        return;
    m_options.errorOccurred = true;
    m_options.errorPosition = pos;
    m_options.errorCode = code;
    m_options.errorText = std::move(text);
}

void CXmlParser::Attach(XmlNode& parent, std::unique_ptr<XmlNode> child)
{
    // A nameless child (an end tag, a comment handed to the parent, an
    // unreadable tag) is dropped.
    if (!child->m_name.empty())
        parent.m_children.push_back(std::move(child));
}

// Everything of one node up to its content: sections before the start tag,
// the name, the attributes, the first text run.
CXmlParser::Step CXmlParser::Begin(XmlNode& node, std::size_t pos)
{
    node.Clear();
    std::size_t p = platform::FindCharMb(m_text, '<', pos);
    if (p == XmlNoPos)
        return {Next::Done, XmlNoPos};
    if (CharAt(p + 1) == '/')
        return {Next::Done, p};

    for (bool consumed = true; consumed;) {
        consumed = false;
        p = SkipWhiteSpace(p);
        if (StartsWithNoCase(p, "<?")) {
            p = FindMarker(p + 2, "?>").after;
            consumed = true;
        }
        p = SkipWhiteSpace(p);
        if (StartsWith(p, "<!--")) {
            const Marker end = FindMarker(p + 4, "-->");
            if (node.m_parent != nullptr) {
                AttachSection(*node.m_parent, XmlNodeKind::Comment, "#COMMENT", p + 4, end.start);
                return {Next::Done, end.after};
            }
            p = end.after;
            consumed = true;
        }
        p = SkipWhiteSpace(p);
        if (StartsWithNoCase(p, "<![CDATA[")) {
            const Marker end = FindMarker(p + 9, "]]>");
            if (node.m_parent != nullptr) {
                AttachSection(*node.m_parent, XmlNodeKind::CData, "#CDATA", p + 9, end.start);
                return {Next::Done, end.after};
            }
            p = end.after;
            consumed = true;
        }
    }

    // Whatever stands here is taken as the start tag's '<'.
    if (p >= m_text.size())
        return {Next::Done, XmlNoPos};
    ++p;
    const std::size_t nameEnd = FindAny(" /\t\r\n>", p);
    if (nameEnd == XmlNoPos)
        return {Next::Done, XmlNoPos};
    if (nameEnd > p)
        node.m_name = m_text.substr(p, nameEnd - p);

    std::size_t q = nameEnd;
    for (;;) {
        if (q >= m_text.size())
            return {Next::Done, XmlNoPos};
        q = SkipWhiteSpace(q);
        if (CharAt(q) == '>' || CharAt(q) == '/')
            break;
        const std::size_t attributeEnd = FindAny(" =", q);
        if (attributeEnd == XmlNoPos) {
            SetError(XmlError::Attribute, q, "<" + node.m_name + "> attribute has error ");
            return {Next::Done, XmlNoPos};
        }
        XmlAttribute* attribute = node.AppendAttribute(m_text.substr(q, attributeEnd - q));
        q = SkipWhiteSpace(attributeEnd);
        if (CharAt(q) != '=')
            continue;
        q = SkipWhiteSpace(q + 1);
        const char quote = CharAt(q);
        if (quote == '"' || quote == '\'') {
            const std::size_t end = QuotedEnd(q + 1, quote);
            SetFromSpan(attribute->m_value, q + 1, end);
            q = end < m_text.size() ? end + 1 : end;
        } else {
            std::size_t end = FindAny(" >", q);
            if (end == XmlNoPos)
                end = m_text.size();
            SetFromSpan(attribute->m_value, q, end);
            q = end;
        }
    }

    if (m_text[q] == '/') {
        if (CharAt(q + 1) == '>')
            return {Next::Done, q + 2};
        SetError(XmlError::NotClosed, q + 1, "Element must be closed.");
        return {Next::Done, XmlNoPos};
    }
    ++q;
    if (IsBlank(node.m_value)) {
        const std::size_t end = TextRunEnd(q);
        SetFromSpan(node.m_value, q, end);
        q = end;
    }
    return {Next::Content, q};
}

// An open element after a child has been read up to pos: its end tag, a
// stray end tag, a text run, or the next child.
CXmlParser::Step CXmlParser::AfterChild(XmlNode& node, std::size_t pos)
{
    if (StartsWith(pos, "</")) {
        const std::size_t nameStart = SkipWhiteSpace(pos + 2);
        const std::size_t nameEnd = FindAny(" >", nameStart);
        if (nameEnd == XmlNoPos) {
            SetError(XmlError::MissingEndTag, nameStart, "it must be closed with </" + node.m_name + ">");
            return {Next::Fail, XmlNoPos};
        }
        const std::string_view name = m_text.substr(nameStart, nameEnd - nameStart);
        if (name == node.m_name)
            return {Next::Done, nameEnd + 1};
        if (m_options.forceParse)
            return {Next::Content, nameEnd + 1};
        SetError(XmlError::NotWellFormed, nameEnd + 1,
                 "'<" + node.m_name + "> ... </" + std::string(name) + ">' is not wel-formed.");
        return {Next::Fail, XmlNoPos};
    }
    // The character test comes first: a long blank value is then looked at
    // only when a text run is there to replace it, which keeps a parse
    // linear in the length of the text.
    if (pos < m_text.size() && m_text[pos] != '<' && IsBlank(node.m_value)) {
        const std::size_t end = TextRunEnd(pos);
        SetFromSpan(node.m_value, pos, end);
        return {Next::Content, end};
    }
    return {Next::Content, pos};
}

// After an error: every open element that already has a name stays in the
// tree, as a child of the element it was read in.
std::size_t CXmlParser::Abandon(std::vector<Frame>& open)
{
    for (std::size_t i = open.size() - 1; i > 0; --i)
        Attach(*open[i - 1].node, std::move(open[i].owned));
    open.clear();
    return XmlNoPos;
}

std::size_t CXmlParser::Load(XmlNode& root)
{
    Step step = Begin(root, 0);
    if (step.next != Next::Content)
        return step.pos;

    std::vector<Frame> open;
    open.push_back({&root, nullptr});
    std::size_t pos = step.pos;
    for (;;) {
        XmlNode& node = *open.back().node;
        std::size_t result = pos;
        if (pos < m_text.size()) {
            auto child = std::make_unique<XmlNode>();
            child->m_parent = &node;
            child->m_kind = node.m_kind;
            step = Begin(*child, pos);
            if (step.next == Next::Content) {
                XmlNode* entered = child.get();
                open.push_back({entered, std::move(child)});
                pos = step.pos;
                continue;
            }
            Attach(node, std::move(child));
            if (step.pos == XmlNoPos)
                return Abandon(open);
            step = AfterChild(node, step.pos);
            if (step.next == Next::Fail)
                return Abandon(open);
            if (step.next == Next::Content) {
                pos = step.pos;
                continue;
            }
            result = step.pos;
        }
        // The element on top is complete at result; its parent goes on.
        for (;;) {
            Frame finished = std::move(open.back());
            open.pop_back();
            if (open.empty())
                return result;
            XmlNode& parent = *open.back().node;
            Attach(parent, std::move(finished.owned));
            step = AfterChild(parent, result);
            if (step.next == Next::Fail)
                return Abandon(open);
            if (step.next == Next::Content) {
                pos = step.pos;
                break;
            }
            result = step.pos;
        }
    }
}

} // namespace

std::size_t XmlNode::Load(std::string_view text, XmlParseOptions& options)
{
    // The text is a terminated string: a NUL byte ends it.
    text = text.substr(0, text.find('\0'));
    return CXmlParser(text, options).Load(*this);
}
