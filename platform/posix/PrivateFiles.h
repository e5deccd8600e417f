// Private temporary folders and files: what only the player may read (the
// skin's forwarding page carries the skin host's secret).
//
// A private folder is TMPDIR (else /tmp) / PREFIX-PID-XXXXXX, created with
// mode 0700; PID names the process that made it, so that folders left by a
// process that ended without clean-up can be told apart and removed.
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Makes a new private folder; its path, or empty on failure.
std::string MakePrivateFolder(std::string_view prefix);

// Removes the private folders of that prefix whose process is gone (only
// folders of our own user).
void RemoveStalePrivateFolders(std::string_view prefix);

// Creates path anew (never through a symbolic link, never over an existing
// file) with mode 0600 and writes bytes to it. False on failure (nothing is
// left behind then).
bool WritePrivateFile(const std::string& path, const std::string& bytes);

// A file address for an absolute path: "file://" and the path with every
// byte outside letters, digits and "-._~/" percent-encoded.
std::string FileAddress(const std::string& path);

} // namespace platform
