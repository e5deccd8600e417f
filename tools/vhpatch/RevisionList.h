// The server's two lists, revisions_v2.txt and prepare_revision_v2.txt.
//
// A list names the archive volumes of revisions, one line each: "R.zip" for
// the final volume of revision R, "R.zA_B" for its numbered volumes A to B
// (A < B). Lines are read exactly as the updater reads them (installed
// revision 0), so a list that passes here passes there; lines the updater
// would refuse are reported with their number.
//
// The updater removes every occurrence of the revision's digits from a range
// line before it reads the two numbers, so not every range can be written
// for every revision: RangeLine finds a spelling that survives, and
// CanListNumberedVolumes tells when there is none (revision 1 has none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vhpatch {

inline constexpr const char* kRevisionListName = "revisions_v2.txt";
inline constexpr const char* kPrepareListName = "prepare_revision_v2.txt";

// The highest revision the tool makes: the updater reads revisions as
// signed decimal text.
inline constexpr std::uint32_t kMaxRevision = 2147483647u;

// What updaters read of a list before they take it for hostile: its size,
// its volumes, and the parts of one range line.
inline constexpr std::uint64_t kMaxListBytes = 16u << 20;
inline constexpr std::size_t kMaxListVolumes = 100000;
inline constexpr std::int64_t kMaxRangeParts = 10000;

struct ListedVolume {
    bool isLast = false;
    std::uint32_t revision = 0;
    std::uint32_t part = 0; // 0 for the final volume

    bool operator==(const ListedVolume&) const = default;
};

// "R.zip" or "R.z%02d".
std::string VolumeFileName(const ListedVolume& volume);

// The list order: by revision, numbered volumes by part, then the ".zip".
bool VolumeLess(const ListedVolume& a, const ListedVolume& b);

// The decimal value of text as the C library's atoi reads it (leading
// blanks, a sign, digits up to the first non-digit; 0 without digits),
// saturated to the 32-bit signed range.
std::int32_t DecimalValue(const std::string& text);

// Reads one line with the updater's rules. Returns false when the updater
// would reject the line (also a range from a negative part, or of
// kMaxRangeParts parts or more); otherwise appends its volumes (none for an empty
// line or a line of revision 0). everyOccurrence: a range line loses every
// occurrence of the revision's text before its numbers are read, as the
// list format defines; without it only the leading revision goes, as
// updaters that mend that rule read it.
bool ParseListLine(const std::string& line, std::vector<ListedVolume>& volumes, bool everyOccurrence = true);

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
    // the file (and the line number). A line
    // that only the mended reading accepts is kept, with a warning.
    static CRevisionList Load(const std::string& path);
    // Reads text as the list file named name.
    static CRevisionList Parse(const std::string& text, const std::string& name);

    // The lines as read, without line ends (empty lines kept).
    std::vector<std::string> Lines() const;
    // Every listed volume, in list order.
    std::vector<ListedVolume> Volumes() const;
    // The revisions listed, ascending, each once.
    std::vector<std::uint32_t> Revisions() const;
    // The volumes listed for one revision, in list order.
    std::vector<ListedVolume> VolumesOf(std::uint32_t revision) const;
    // The highest listed revision, or 0.
    std::uint32_t HighestRevision() const;
    bool Lists(std::uint32_t revision) const;

    void Append(const std::vector<std::string>& lines);
    // Remarks on lines that updaters read differently ("file: line N ...").
    const std::vector<std::string>& Warnings() const { return m_warnings; }

    // Drops every line that names revision; returns how many went.
    std::size_t Remove(std::uint32_t revision);

    // The file's text: one line per entry, each ended by LF.
    std::string Text() const;
    // The text as read, with lines appended in its own line-end style.
    std::string AppendedText(const std::vector<std::string>& lines) const;

private:
    struct Line {
        std::string text;
        std::vector<ListedVolume> volumes;
    };
    std::vector<Line> m_lines;
    std::string m_text;
    std::vector<std::string> m_warnings;
};

} // namespace vhpatch
