#include "platform/CommandLine.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

struct LocalFreer {
    void operator()(wchar_t** words) const { ::LocalFree(words); }
};

// The words of the process's own command line, from its UTF-16 form.
std::vector<std::wstring> WideWords()
{
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> words(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::wstring> result;
    if (words)
        for (int i = 0; i < count; ++i)
            result.emplace_back(words.get()[i]);
    return result;
}

// The C runtime made a narrow main's argv from the command line in the
// system's ANSI code page: a name that page cannot hold arrived as '?'.
// When argv is that vector (word for word what the ANSI conversion gives),
// its words are taken again from the command line itself, in the process
// code page. Any other vector (a test's, a program's own) is used as given.
std::vector<std::string> ProcessWords(int argc, const char* const* argv)
{
    std::vector<std::string> given;
    for (int i = 0; i < argc; ++i)
        given.emplace_back(argv[i] ? argv[i] : "");
    const std::vector<std::wstring> wide = WideWords();
    if (wide.size() != given.size())
        return given;
    // The program's own name is parsed by rules of its own; the words after
    // it decide.
    for (std::size_t i = 1; i < wide.size(); ++i)
        if (FromWide(wide[i], CP_ACP) != given[i])
            return given;
    std::vector<std::string> words;
    for (const std::wstring& word : wide)
        words.push_back(FromWide(word));
    return words;
}

} // namespace

std::vector<std::string> CommandLineWords(int argc, const char* const* argv)
{
    return ProcessWords(argc, argv);
}

void CCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool)
{
    if (!isFlag && m_strFileName.empty())
        m_strFileName = param;
}

void ParseCommandLine(int argc, const char* const* argv, CCommandLineInfo& info)
{
    const std::vector<std::string> words = ProcessWords(argc, argv);
    const std::size_t count = words.size();
    for (std::size_t i = 1; i < count; ++i) {
        std::string word = words[i];
        const bool isFlag = !word.empty() && (word[0] == '-' || word[0] == '/');
        if (isFlag)
            word.erase(0, 1);
        info.ParseParam(word, isFlag, i == count - 1);
    }
}

} // namespace platform
