// The Windows side of the test helpers (Host_win32.cpp): command lines and
// the Linux programs that a test under wine starts.
#pragma once

#include <string>
#include <vector>

namespace testsupport::win32 {

// One argument quoted the way the C runtime's start-up code splits a
// command line again (only when it needs it).
std::wstring QuoteArgument(const std::wstring& argument);
// The command line of argv (process code page), each argument quoted.
std::wstring CommandLine(const std::vector<std::string>& argv);

// Under wine: starts the Linux program argv[0] with argv and returns at
// once (wine gives back no process to wait for; the program inherits the
// test's Linux standard streams and its current folder). False when it
// could not be started.
bool StartLinuxProgram(const std::vector<std::string>& argv);

} // namespace testsupport::win32
