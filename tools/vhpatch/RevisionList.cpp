#include "tools/vhpatch/RevisionList.h"

#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/ToolError.h"

#include "format/Decimal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace vhpatch {

namespace {

// Reads one line into list with the updater's grammar; CToolError naming
// the file and line when the updater would refuse it (or the list it ends).
void ReadLine(const std::string& name, std::size_t number, const std::string& text, VolumeList& list)
{
    if (ParseListLine(0, text, list))
        return;
    VolumeList alone;
    if (ParseListLine(0, text, alone))
        Fail(name, "names more than " + std::to_string(kMaxListVolumes) + " volumes by line " +
                       std::to_string(number) + "; updaters refuse such a list");
    const std::int32_t revision = DecimalValue(std::string_view(text).substr(0, text.find('.')));
    if (revision < 0 && text.find(".z") != std::string::npos)
        Fail(name, "line " + std::to_string(number) + " \"" + text + "\" names revision " + std::to_string(revision) +
                       ", below zero; updaters refuse the list");
    Fail(name, "line " + std::to_string(number) + " \"" + text + "\" is not a volume line the updater accepts");
}

} // namespace

bool OlderUpdatersReadAlike(std::string_view line)
{
    if (line.find(".z") == std::string_view::npos || line.find(".zip") != std::string_view::npos)
        return true;
    const std::size_t dot = line.find('.');
    const std::string_view revisionText = line.substr(0, dot);
    return revisionText.empty() || line.substr(dot).find(revisionText) == std::string_view::npos;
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
            const std::string line = revisionText + ".z" + first + "_" + last;
            // The digits must not occur after the revision at all, so that
            // any way of removing them leaves the numbers whole.
            if (OlderUpdatersReadAlike(line))
                return line;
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
    const auto status = std::filesystem::status(FsPath(path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return Parse({}, path); // no list yet
    if (status.type() != std::filesystem::file_type::regular)
        Fail(path, "is not a plain file");
    if (std::filesystem::file_size(FsPath(path), error) > kMaxListBytes)
        Fail(path, "is larger than the 16 MiB updaters read");
    std::ifstream in(FsPath(path), std::ios::binary);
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
    list.m_name = name;
    list.m_text = WithoutByteOrderMark(text);
    list.m_byteOrderMark = list.m_text.size() != text.size();
    // One list for the whole file, as the updater reads it: its limit counts
    // the volumes of every line.
    VolumeList volumes;
    std::size_t number = 0;
    const std::string& body = list.m_text;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos)
            end = body.size();
        std::string lineText = body.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!lineText.empty() && lineText.back() == '\r')
            lineText.pop_back();
        const std::size_t before = volumes.size();
        ReadLine(name, number, lineText, volumes);
        Line line{lineText, {volumes.begin() + static_cast<std::ptrdiff_t>(before), volumes.end()}};
        if (!line.volumes.empty() && !OlderUpdatersReadAlike(lineText))
            list.m_warnings.push_back(name + ": line " + std::to_string(number) + " \"" + lineText +
                                      "\" is read otherwise by older updaters, which take every occurrence of "
                                      "the revision's digits out of a range line");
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

std::vector<PatchVolume> CRevisionList::Volumes() const
{
    std::vector<PatchVolume> volumes;
    for (const Line& line : m_lines)
        volumes.insert(volumes.end(), line.volumes.begin(), line.volumes.end());
    return volumes;
}

std::vector<std::uint32_t> CRevisionList::Revisions() const
{
    std::set<std::uint32_t> revisions;
    for (const PatchVolume& volume : Volumes())
        revisions.insert(volume.revision);
    return {revisions.begin(), revisions.end()};
}

std::vector<PatchVolume> CRevisionList::VolumesOf(std::uint32_t revision) const
{
    std::vector<PatchVolume> volumes;
    for (const PatchVolume& volume : Volumes())
        if (volume.revision == revision)
            volumes.push_back(volume);
    return volumes;
}

std::uint32_t CRevisionList::HighestRevision() const
{
    std::uint32_t highest = 0;
    for (const PatchVolume& volume : Volumes())
        highest = std::max(highest, volume.revision);
    return highest;
}

bool CRevisionList::Lists(std::uint32_t revision) const
{
    return !VolumesOf(revision).empty();
}

void CRevisionList::Append(const std::vector<std::string>& lines)
{
    VolumeList volumes = Volumes();
    for (const std::string& text : lines) {
        const std::size_t before = volumes.size();
        ReadLine(m_name, m_lines.size() + 1, text, volumes);
        m_lines.push_back({text, {volumes.begin() + static_cast<std::ptrdiff_t>(before), volumes.end()}});
        m_text = AppendedText({text});
    }
}

std::size_t CRevisionList::Remove(std::uint32_t revision)
{
    const std::size_t before = m_lines.size();
    m_text.clear();
    std::erase_if(m_lines, [revision](const Line& line) {
        return std::any_of(line.volumes.begin(), line.volumes.end(),
                           [revision](const PatchVolume& v) { return v.revision == revision; });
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
