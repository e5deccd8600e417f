// A snapshot of the running processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The executable file name (without folder) of every running process, in
// the system's order; nothing when no snapshot can be taken. A process whose
// executable cannot be read is named by its command name.
std::optional<std::vector<std::string>> SnapshotProcessNames();

} // namespace platform
