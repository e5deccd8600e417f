// The player's text for a file error of the installation: the platform's
// description with the file it concerns, at most 512 characters.
#pragma once

#include <string>

namespace platform {
class CFileException;
}

std::string FailureText(const platform::CFileException& error);
