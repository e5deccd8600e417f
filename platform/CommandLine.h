// The command line, parsed as the application framework does it.
#pragma once

#include <string>

namespace platform {

// Each word of the command line is handed to ParseParam in order. A word
// that starts with '-' or '/' is a flag: that one character is taken off and
// isFlag is true. isLast is true for the last word.
class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const std::string& param, bool isFlag, bool isLast);

    // The first non-flag word (the framework takes it for a file to open).
    std::string m_strFileName;
};

// Parses argv[1..argc-1] into info.
void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info);

} // namespace platform
