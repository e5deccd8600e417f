// The memory the test process holds in RAM now, for tests that bound what a
// long transfer may keep.
#pragma once

#include <cstdint>

namespace testsupport {

// Resident bytes of this process (the working set on Windows); 0 when the
// system does not tell.
std::uint64_t ResidentBytes();

} // namespace testsupport
