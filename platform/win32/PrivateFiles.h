// Private temporary folders and files on Windows: what only the player may
// read (the skin's forwarding page carries the skin host's secret).
//
// A private folder is <temp folder>\PREFIX-PID-XXXXXXXX, where the temp
// folder is the user's own (GetTempPathW: %TMP%, normally below
// %LOCALAPPDATA%). The folder does not rely on that: it is created with a
// protected DACL that grants the current user alone full access (inherited
// by everything made in it), so that it stays private even where the temp
// folder is shared. PID names the process that made it, so that folders
// left by a process that ended without clean-up can be told apart.
//
// Paths are texts of the process code page with '\' separators.
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Makes a new private folder; its path, or empty on failure.
std::string MakePrivateFolder(std::string_view prefix);

// Removes a private folder with all it holds, waiting a moment for files
// that a program which has just ended still holds.
void RemovePrivateFolder(const std::string& folder);

// Removes the private folders of that prefix whose process is gone.
void RemoveStalePrivateFolders(std::string_view prefix);

// Creates path anew (never over an existing file) and writes bytes to it.
// False on failure (nothing is left behind then).
bool WritePrivateFile(const std::string& path, const std::string& bytes);

// A file address for an absolute path: "file:///C:/..." with the path in
// UTF-8 and every byte outside letters, digits and "-._~/:" percent-encoded.
std::string FileAddress(const std::string& path);

// text with every byte that is neither an ASCII letter or digit nor one of
// keep written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep);

} // namespace platform
