#include "tools/vhpatch/RevisionList.h"

#include "tools/vhpatch/ToolError.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

namespace vhpatch {

std::string VolumeFileName(const ListedVolume& volume)
{
    char buffer[48];
    if (volume.isLast)
        std::snprintf(buffer, sizeof buffer, "%u.zip", volume.revision);
    else
        std::snprintf(buffer, sizeof buffer, "%u.z%02u", volume.revision, volume.part);
    return buffer;
}

bool VolumeLess(const ListedVolume& a, const ListedVolume& b)
{
    if (a.revision != b.revision)
        return a.revision < b.revision;
    if (a.isLast != b.isLast)
        return !a.isLast;
    return !a.isLast && a.part < b.part;
}

std::int32_t DecimalValue(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(limit, value * 10 + (text[i] - '0'));
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, limit - 1));
}

namespace {

// Every non-overlapping occurrence of what removed, left to right.
std::string RemoveAll(std::string text, const std::string& what)
{
    if (what.empty())
        return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(what, at)) != std::string::npos; at = hit + what.size())
        out.append(text, at, hit - at);
    out.append(text, at, std::string::npos);
    return out;
}

std::vector<std::string> SplitPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == 'z' || c == '_' || c == '.') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

} // namespace

bool ParseListLine(const std::string& line, std::vector<ListedVolume>& volumes, bool everyOccurrence)
{
    if (line.empty())
        return true;
    if (line.find(".z") == std::string::npos)
        return false;
    const std::size_t dot = line.find('.');
    const std::string revisionText = line.substr(0, dot);
    const auto revision = static_cast<std::uint32_t>(DecimalValue(revisionText));
    if (revision == 0)
        return true; // never newer than an installation
    if (line.find(".zip") != std::string::npos) {
        volumes.push_back({true, revision, 0});
        return true;
    }
    const std::vector<std::string> pieces =
        SplitPieces(everyOccurrence ? RemoveAll(line, revisionText) : line.substr(dot));
    if (pieces.size() != 2)
        return false;
    const std::int32_t first = DecimalValue(pieces[0]);
    const std::int32_t last = DecimalValue(pieces[1]);
    if (first >= last || first < 0 || std::int64_t{last} - first >= kMaxRangeParts)
        return false;
    for (std::int64_t part = first; part <= last; ++part)
        volumes.push_back({false, revision, static_cast<std::uint32_t>(part)});
    return true;
}

std::string RangeLine(std::uint32_t revision, std::uint32_t count)
{
    if (count < 2 || revision == 0 || revision > kMaxRevision)
        return {};
    const std::string revisionText = std::to_string(revision);
    // The usual spelling first, then spellings with other zero padding: the
    // updater reads "1", "01" and "001" alike.
    static const char* const firstSpellings[] = {"01", "1", "001", "0001"};
    static const char* const lastFormats[] = {"%02u", "%u", "%03u", "%04u", "%05u"};
    for (const char* first : firstSpellings) {
        for (const char* format : lastFormats) {
            char last[16];
            std::snprintf(last, sizeof last, format, count);
            const std::string rest = std::string(".z") + first + "_" + last;
            // The digits must not occur in the rest at all, so that any way
            // of removing them leaves the rest whole.
            if (rest.find(revisionText) != std::string::npos)
                continue;
            return revisionText + rest;
        }
    }
    return {};
}

bool CanListNumberedVolumes(std::uint32_t revision, std::uint32_t count)
{
    return !RangeLine(revision, count).empty();
}

std::vector<std::string> ListLines(std::uint32_t revision, std::uint32_t numberedCount)
{
    std::vector<std::string> lines;
    if (numberedCount == 1 || (numberedCount > 1 && !CanListNumberedVolumes(revision, numberedCount)))
        Fail({}, "revision " + std::to_string(revision) + " cannot be listed with " +
                     std::to_string(numberedCount) + " numbered volume(s)");
    if (numberedCount > 1)
        lines.push_back(RangeLine(revision, numberedCount));
    lines.push_back(std::to_string(revision) + ".zip");
    return lines;
}

CRevisionList CRevisionList::Load(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {}; // no list yet
    if (status.type() != std::filesystem::file_type::regular)
        Fail(path, "is not a plain file");
    if (std::filesystem::file_size(path, error) > kMaxListBytes)
        Fail(path, "is larger than the 16 MiB updaters read");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(path, "cannot be opened for reading");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        Fail(path, "cannot be read");
    return Parse(text, path);
}

CRevisionList CRevisionList::Parse(const std::string& text, const std::string& name)
{
    CRevisionList list;
    list.m_text = text;
    std::size_t number = 0;
    std::size_t volumes = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string lineText = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!lineText.empty() && lineText.back() == '\r')
            lineText.pop_back();
        Line line{lineText, {}};
        if (!ParseListLine(lineText, line.volumes)) {
            line.volumes.clear();
            if (!ParseListLine(lineText, line.volumes, false))
                Fail(name, "line " + std::to_string(number) + " \"" + lineText +
                               "\" is not a volume line the updater accepts");
            list.m_warnings.push_back(name + ": line " + std::to_string(number) + " \"" + lineText +
                                      "\" is refused by updaters that take every occurrence of the revision's "
                                      "digits out of a range line");
        }
        volumes += line.volumes.size();
        if (volumes > kMaxListVolumes)
            Fail(name, "names more than " + std::to_string(kMaxListVolumes) +
                           " volumes by line " + std::to_string(number) + "; updaters refuse such a list");
        list.m_lines.push_back(std::move(line));
    }
    return list;
}

std::vector<std::string> CRevisionList::Lines() const
{
    std::vector<std::string> lines;
    for (const Line& line : m_lines)
        lines.push_back(line.text);
    return lines;
}

std::vector<ListedVolume> CRevisionList::Volumes() const
{
    std::vector<ListedVolume> volumes;
    for (const Line& line : m_lines)
        volumes.insert(volumes.end(), line.volumes.begin(), line.volumes.end());
    return volumes;
}

std::vector<std::uint32_t> CRevisionList::Revisions() const
{
    std::set<std::uint32_t> revisions;
    for (const ListedVolume& volume : Volumes())
        revisions.insert(volume.revision);
    return {revisions.begin(), revisions.end()};
}

std::vector<ListedVolume> CRevisionList::VolumesOf(std::uint32_t revision) const
{
    std::vector<ListedVolume> volumes;
    for (const ListedVolume& volume : Volumes())
        if (volume.revision == revision)
            volumes.push_back(volume);
    return volumes;
}

std::uint32_t CRevisionList::HighestRevision() const
{
    std::uint32_t highest = 0;
    for (const ListedVolume& volume : Volumes())
        highest = std::max(highest, volume.revision);
    return highest;
}

bool CRevisionList::Lists(std::uint32_t revision) const
{
    return !VolumesOf(revision).empty();
}

void CRevisionList::Append(const std::vector<std::string>& lines)
{
    for (const std::string& text : lines) {
        Line line{text, {}};
        if (!ParseListLine(text, line.volumes))
            Fail({}, "internal error: \"" + text + "\" is not a list line");
        m_lines.push_back(std::move(line));
        m_text = AppendedText({text});
    }
}

std::size_t CRevisionList::Remove(std::uint32_t revision)
{
    const std::size_t before = m_lines.size();
    m_text.clear();
    std::erase_if(m_lines, [revision](const Line& line) {
        return std::any_of(line.volumes.begin(), line.volumes.end(),
                           [revision](const ListedVolume& v) { return v.revision == revision; });
    });
    m_text = Text();
    return before - m_lines.size();
}

std::string CRevisionList::AppendedText(const std::vector<std::string>& lines) const
{
    const bool crlf = m_text.find("\r\n") != std::string::npos;
    const char* lineEnd = crlf ? "\r\n" : "\n";
    std::string text = m_text;
    if (!text.empty() && text.back() != '\n')
        text += lineEnd;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

std::string CRevisionList::Text() const
{
    std::string text;
    for (const Line& line : m_lines)
        if (!line.text.empty())
            text += line.text + "\n";
    return text;
}

} // namespace vhpatch
