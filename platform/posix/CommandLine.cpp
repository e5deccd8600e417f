#include "platform/CommandLine.h"

namespace platform {

std::vector<std::string> CommandLineWords(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
        words.emplace_back(argv[i] ? argv[i] : "");
    return words;
}

void CCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool)
{
    if (!isFlag && m_strFileName.empty())
        m_strFileName = param;
}

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i] ? argv[i] : "";
        const bool isFlag = !word.empty() && (word[0] == '-' || word[0] == '/');
        if (isFlag)
            word.erase(0, 1);
        info.ParseParam(word, isFlag, i == argc - 1);
    }
}

} // namespace platform
