#include "update/RevisionList.h"

#include "core/Installation.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>

std::string VolumeFileName(const PatchVolume& volume)
{
    char name[40];
    if (volume.isLast)
        std::snprintf(name, sizeof name, "%d.zip", static_cast<int>(volume.revision));
    else
        std::snprintf(name, sizeof name, "%d.z%02d", static_cast<int>(volume.revision), static_cast<int>(volume.part));
    return name;
}

bool VolumeLess(const PatchVolume& a, const PatchVolume& b)
{
    if (a.revision != b.revision)
        return a.revision < b.revision;
    if (a.isLast != b.isLast)
        return !a.isLast;
    if (a.isLast)
        return false;
    return a.part < b.part;
}

void SortVolumes(VolumeList& list)
{
    std::sort(list.begin(), list.end(), VolumeLess);
}

std::int32_t DecimalValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull + 1; // saturate, then wrap below
    }
    const auto low = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - low : low);
}

bool ParseListLine(std::uint32_t installed, std::string_view line, VolumeList& list)
{
    if (line.empty())
        return true;
    if (line.find(".z") == std::string::npos)
        return false;
    const std::size_t dot = line.find('.');
    const std::string_view revisionText = line.substr(0, dot);
    const auto revision = static_cast<std::uint32_t>(DecimalValue(revisionText));
    if (installed >= revision)
        return true;
    if (list.size() >= kMaxListVolumes)
        return false;
    if (line.find(".zip") != std::string::npos) {
        list.push_back({true, revision, 0});
        return true;
    }
    // Only the revision that begins the line is taken away: the part numbers
    // may contain the same digits.
    const std::string_view rest = line.substr(dot);
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : rest) {
        if (c == 'z' || c == '_' || c == '.') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else
            piece += c;
    }
    if (!piece.empty())
        pieces.push_back(piece);
    if (pieces.size() != 2)
        return false;
    const std::int32_t first = DecimalValue(pieces[0]);
    const std::int32_t last = DecimalValue(pieces[1]);
    if (!(first < last))
        return false;
    // A negative part or a range no server publishes would only exhaust
    // memory and the plan counters.
    if (first < 0 || static_cast<std::int64_t>(last) - first >= kMaxRangeParts
        || list.size() + static_cast<std::size_t>(last - first) + 1 > kMaxListVolumes)
        return false;
    for (std::int32_t p = first;; ++p) {
        list.push_back({false, revision, static_cast<std::uint32_t>(p)});
        if (p == last)
            break;
    }
    return true;
}

namespace {

template <typename Pred>
void DeleteVolumes(const VolumeList& list, Pred pred)
{
    for (const PatchVolume& v : list)
        if (pred(v))
            platform::DeleteFile(InstallFolder() + VolumeFileName(v));
}

} // namespace

void DeleteAllVolumes(const VolumeList& list)
{
    DeleteVolumes(list, [](const PatchVolume&) { return true; });
}

void DeleteVolumesUpTo(const VolumeList& list, std::uint32_t revision)
{
    DeleteVolumes(list, [revision](const PatchVolume& v) { return v.revision <= revision; });
}

void DeleteVolumesOf(const VolumeList& list, std::uint32_t revision)
{
    DeleteVolumes(list, [revision](const PatchVolume& v) { return v.revision == revision; });
}
