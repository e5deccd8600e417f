// The two option records of the XML component: how to read (and where the
// parser reports its first error) and how to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/XmlEntity.h"

// Positions in a parsed text are byte offsets from its start. XmlNoPos
// stands for "no position" (no result, no error).
inline constexpr std::size_t XmlNoPos = static_cast<std::size_t>(-1);

// The parser's error codes; XmlParseOptions::errorText holds the message.
enum class XmlError : std::int32_t {
    None = 0,
    NotClosed = 1,       // "Element must be closed."
    MissingEndTag = 2,   // "it must be closed with </%s>"
    NotWellFormed = 3,   // "'<%s> ... </%s>' is not wel-formed."
    Attribute = 4,       // "<%s> attribute has error "
};

// Passed by reference to XmlNode::Load, which also writes the first error of
// a parse into it (only while errorOccurred is false, so a record reused
// without resetting keeps its earlier error).
struct XmlParseOptions {
    bool trimValue = false;        // strip white space around texts and values
    bool decodeEntities = true;    // replace references by their characters
    const XmlEntityTable* entities = &DefaultEntities;  // nullptr: no decoding
    char escapeChar = '\\';        // removed from texts and values; 0: none
    bool forceParse = false;       // skip a mismatched end tag instead of failing

    bool errorOccurred = false;
    std::size_t errorPosition = XmlNoPos;  // offset into the parsed text
    XmlError errorCode = XmlError::None;
    std::string errorText;
};

// Passed by reference to XmlNode::GetXml, which raises depth while it
// writes children and leaves it as it found it; two writes with the same
// record must therefore not run at once.
struct XmlWriteOptions {
    bool newline = true;           // every element on a new line, indented with tabs
    bool encodeEntities = true;    // replace special characters in values
    char quote = '"';              // around attribute values
    const XmlEntityTable* entities = &DefaultEntities;  // nullptr: no encoding
    std::int32_t depth = 0;        // indentation in tabs
};

// Shared records holding the defaults; used from the user-interface thread
// only. The parser writes errors into DefaultParseOptions like into any
// other record.
extern XmlParseOptions DefaultParseOptions;
extern XmlWriteOptions DefaultWriteOptions;
