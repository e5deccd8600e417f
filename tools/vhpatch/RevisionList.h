// The server's two lists, revisions_v2.txt and prepare_revision_v2.txt, as
// the operator's tool keeps them.
//
// Lines are read with the list grammar the updater uses
// (format/RevisionList.h, installed revision 0), so a list that passes here
// passes there; lines the updater would refuse are reported with their
// number.
//
// The tool also spells its own lines so that older updaters read them
// alike. Those take every occurrence of the revision's digits out of a range
// line before they read its two numbers, so not every range can be written
// for every revision: RangeLine finds a spelling that survives, and
// CanListNumberedVolumes tells when there is none (revision 1 has none).
#pragma once

#include "format/RevisionList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vhpatch {

inline constexpr const char* kRevisionListName = "revisions_v2.txt";
inline constexpr const char* kPrepareListName = "prepare_revision_v2.txt";

// The highest revision the tool makes: the updater reads revisions as
// signed decimal text.
inline constexpr std::uint32_t kMaxRevision = 2147483647u;

// The spelling rule of range lines: true when older updaters, which take
// every occurrence of the revision's text out of a range line, read the line
// as the list grammar does, that is when the text after the revision does
// not hold the revision's text. Lines other than range lines read alike.
bool OlderUpdatersReadAlike(std::string_view line);

// The line that lists numbered volumes 1..count of revision (count >= 2),
// spelled so that the updater reads exactly those volumes back; empty when
// no spelling survives.
std::string RangeLine(std::uint32_t revision, std::uint32_t count);
bool CanListNumberedVolumes(std::uint32_t revision, std::uint32_t count);

// The lines that list a revision with count numbered volumes (0 or >= 2)
// and its final volume. Raises CToolError when count cannot be listed.
std::vector<std::string> ListLines(std::uint32_t revision, std::uint32_t numberedCount);

// One list file as it stands on disk.
class CRevisionList {
public:
    // Reads path. A missing file is an empty list; a line the updater would
    // reject, or a list larger than updaters read, raises CToolError naming
    // the file (and the line number). A range line that older updaters read
    // otherwise (OlderUpdatersReadAlike) is kept, with a warning.
    static CRevisionList Load(const std::string& path);
    // Reads text as the list file named name.
    static CRevisionList Parse(const std::string& text, const std::string& name);

    // The lines as read, without line ends (empty lines kept).
    std::vector<std::string> Lines() const;
    // Every listed volume, in list order.
    std::vector<PatchVolume> Volumes() const;
    // The revisions listed, ascending, each once.
    std::vector<std::uint32_t> Revisions() const;
    // The volumes listed for one revision, in list order.
    std::vector<PatchVolume> VolumesOf(std::uint32_t revision) const;
    // The highest listed revision, or 0.
    std::uint32_t HighestRevision() const;
    bool Lists(std::uint32_t revision) const;

    // Adds the tool's own lines; CToolError when the list would name more
    // volumes than updaters read.
    void Append(const std::vector<std::string>& lines);
    // Remarks on lines that updaters read differently ("file: line N ...").
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    // True when the file starts with a UTF-8 byte-order mark. Its lines are
    // read without it, as the updater reads them; updaters that read the
    // mark as part of the first line skip that line's revision. The tool
    // never writes the mark back.
    bool HasByteOrderMark() const { return m_byteOrderMark; }

    // Drops every line that names revision; returns how many went.
    std::size_t Remove(std::uint32_t revision);

    // The file's text: one line per entry, each ended by LF.
    std::string Text() const;
    // The text as read (without a byte-order mark), with lines appended in
    // its own line-end style.
    std::string AppendedText(const std::vector<std::string>& lines) const;

private:
    struct Line {
        std::string text;
        std::vector<PatchVolume> volumes;
    };
    std::string m_name;
    std::vector<Line> m_lines;
    std::string m_text;
    std::vector<std::string> m_warnings;
    bool m_byteOrderMark = false;
};

} // namespace vhpatch
