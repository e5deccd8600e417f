// The commands of vhpatch. Each takes the arguments after its name, prints
// its own --help, and returns the process's exit status (0 success, 1
// failure or problems found); a CToolError ends it with status 1.
#pragma once

#include <string>
#include <vector>

namespace vhpatch {

int BuildCommand(const std::vector<std::string>& args);
int PrepareCommand(const std::vector<std::string>& args);
int PublishCommand(const std::vector<std::string>& args);
int VerifyCommand(const std::vector<std::string>& args);
int IpfCommand(const std::vector<std::string>& args);
int KeygenCommand(const std::vector<std::string>& args);
int SignCommand(const std::vector<std::string>& args);

} // namespace vhpatch
