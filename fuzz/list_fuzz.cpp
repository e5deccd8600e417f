// Revision lists come from the patch server: every line of one must parse to
// a bounded list of volumes, sorted as the run expects, or be refused.
#include "format/RevisionList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes choose the installed revision.
    std::uint32_t installed = 0;
    for (int i = 0; i < 4; ++i)
        installed = installed << 8 | data[i];
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

    VolumeList list;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (start == 0)
            line = WithoutByteOrderMark(line);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!ParseListLine(installed, line, list))
            break;
        start = end + 1;
    }
    if (list.size() > kMaxListVolumes)
        std::abort();
    SortVolumes(list);
    for (std::size_t i = 1; i < list.size(); ++i) {
        const PatchVolume& a = list[i - 1];
        const PatchVolume& b = list[i];
        if (a.revision > b.revision || (a.revision == b.revision && a.isLast && !b.isLast))
            std::abort();
    }
    for (const PatchVolume& v : list) {
        // A revision below zero is never accepted: it would be recorded as -1.
        if (v.revision <= installed || v.revision > 2147483647u || (v.isLast && v.part != 0) ||
            VolumeFileName(v).empty())
            std::abort();
    }
    return 0;
}
