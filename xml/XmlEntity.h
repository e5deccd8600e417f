// The entity table: which special characters are written as references and
// which references are read back as characters.
//
// Lookups take the first matching entry, so the order of a table matters.
// DefaultEntities holds the five references of XML in the order
// &amp; &quot; &apos; &lt; &gt; and lives for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct XmlEntity {
    char character;          // the character a reference stands for
    char reference[11];      // the reference text, at most 10 characters, terminated
    std::int32_t length;     // length of the reference text
};

using XmlEntityTable = std::vector<XmlEntity>;

extern const XmlEntityTable DefaultEntities;

// One pass from the start: where the reference text of an entry (the first
// in table order, compared case-sensitively) begins, its character is
// emitted and the reference skipped; every other character is copied.
// Produced characters are not scanned again, so "&amp;lt;" gives "&lt;".
// The result is never longer than the text.
std::string DecodeEntities(const XmlEntityTable& table, std::string_view text);

// Every character that has an entry is replaced by the whole reference text
// of its first entry; a text without such characters comes back unchanged.
std::string EncodeEntities(const XmlEntityTable& table, std::string_view text);
