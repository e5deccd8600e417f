#include "format/RevisionList.h"

#include "format/Decimal.h"

namespace {

bool IsSeparator(char c)
{
    return c == 'z' || c == '_' || c == '.';
}

} // namespace

std::string_view WithoutByteOrderMark(std::string_view firstLine)
{
    if (firstLine.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        firstLine.remove_prefix(kByteOrderMark.size());
    return firstLine;
}

bool ParseListLine(std::uint32_t installed, std::string_view line, VolumeList& list)
{
    if (line.empty())
        return true;
    if (line.find(".z") == std::string_view::npos)
        return false;
    const std::size_t dot = line.find('.');
    const std::int32_t value = DecimalValue(line.substr(0, dot));
    // Revisions are unsigned: -1 would sort after every other revision, be
    // applied and recorded, and hide every later one for good.
    if (value < 0)
        return false;
    const auto revision = static_cast<std::uint32_t>(value);
    if (installed >= revision)
        return true;
    if (list.size() >= kMaxListVolumes)
        return false;
    if (line.find(".zip") != std::string_view::npos) {
        list.push_back({true, revision, 0});
        return true;
    }
    // Only the revision that begins the line is taken away: the part numbers
    // may hold the same digits.
    const std::string_view rest = line.substr(dot);
    std::string_view pieces[2];
    std::size_t count = 0;
    for (std::size_t at = 0; at < rest.size();) {
        if (IsSeparator(rest[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        if (count == 2)
            return false;
        pieces[count++] = rest.substr(at, end - at);
        at = end;
    }
    if (count != 2)
        return false;
    const std::int32_t first = DecimalValue(pieces[0]);
    const std::int32_t last = DecimalValue(pieces[1]);
    if (!(first < last))
        return false;
    // A negative part or a range no server publishes would only exhaust
    // memory and the plan counters.
    if (first < 0 || std::int64_t{last} - first >= kMaxRangeParts ||
        list.size() + static_cast<std::size_t>(last - first) + 1 > kMaxListVolumes)
        return false;
    for (std::int32_t part = first;; ++part) {
        list.push_back({false, revision, static_cast<std::uint32_t>(part)});
        if (part == last)
            break;
    }
    return true;
}
