// The file-existence test of the installation.
#pragma once

#include <string>

// True when the path names an existing file or folder (matched without
// regard to case); false for "not found"; any other failure ends the
// process (FatalError, empty text, code 155).
bool FileExists(const std::string& path);
