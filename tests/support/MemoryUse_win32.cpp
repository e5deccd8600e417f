/*
 * Returns the current process's working set from K32GetProcessMemoryInfo, or 0 when that call
 * fails.
 */
#include "tests/support/MemoryUse.h"

#include "platform/win32/Win32.h"

#include <psapi.h>

namespace testsupport {

std::uint64_t ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.WorkingSetSize;
}

} // namespace testsupport
