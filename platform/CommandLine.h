// The command line, parsed as the application framework does it.
#pragma once

#include <string>
#include <vector>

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

// The words of the process's command line, the program first, in the process
// code page. On POSIX these are argv's. On Windows, when argv is the one the C
// runtime made in the ANSI code page (where a name that page cannot hold
// arrives as '?'), they are taken again from the command line's UTF-16 form.
std::vector<std::string> CommandLineWords(int argc, const char* const* argv);

// Parses argv[1..argc-1] into info.
void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info);

} // namespace platform
