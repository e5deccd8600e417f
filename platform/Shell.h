// Stand-in for the shell's "open" action (ShellExecute).
//
// A program path is started directly (never through a shell) with its
// argument string split as Windows splits a command line, in the given
// working folder, in a session of its own (so that the hangup of the
// terminal the updater was started from never reaches it); the call does
// not wait for it. An address ("scheme:...") goes to the desktop's opener
// (xdg-open) when there is one.
//
// Result: a value greater than 32 on success; on failure 2 (file not
// found), 3 (path not found), 5 (access denied), 8 (out of memory),
// 11 (not a program), 31 (no opener for an address). Threads: any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr int SW_SHOWNORMAL = 1;

std::intptr_t ShellExecute(const std::string& operation, const std::string& file,
                           const std::string& parameters, const std::string& directory, int show);

// The arguments of a command line as the Windows C runtime splits them:
// blanks and tabs separate, double quotes group, 2n backslashes before a
// quote give n backslashes and an opening or closing quote, 2n+1 give n
// backslashes and a literal quote, "" inside quotes gives a quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

} // namespace platform
