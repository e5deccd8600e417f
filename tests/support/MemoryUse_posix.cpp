#include "tests/support/MemoryUse.h"

#include <fstream>

#include <unistd.h>

namespace testsupport {

std::uint64_t ResidentBytes()
{
    // Total and resident pages, in that order.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t total = 0, resident = 0;
    if (!(statm >> total >> resident))
        return 0;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace testsupport
