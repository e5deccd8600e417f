#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

class CRecorder : public platform::CCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool isFlag, bool isLast) override
    {
        seen.emplace_back(param, isFlag, isLast);
        CCommandLineInfo::ParseParam(param, isFlag, isLast);
    }
    std::vector<std::tuple<std::string, bool, bool>> seen;
};

} // namespace

TEST(CommandLine, StripsOneFlagCharacter)
{
    const char* argv[] = {"vhupdater", "manualy", "-MANUALY", "/Manualy", "--console", "file.txt", ""};
    CRecorder info;
    platform::ParseCommandLine(7, argv, info);
    using T = std::tuple<std::string, bool, bool>;
    EXPECT_EQ(info.seen, (std::vector<T>{T{"manualy", false, false}, T{"MANUALY", true, false},
                                         T{"Manualy", true, false}, T{"-console", true, false},
                                         T{"file.txt", false, false}, T{"", false, true}}));
    EXPECT_EQ(info.m_strFileName, "manualy");
}

TEST(CommandLine, NoWordsNoCalls)
{
    const char* argv[] = {"vhupdater"};
    CRecorder info;
    platform::ParseCommandLine(1, argv, info);
    EXPECT_TRUE(info.seen.empty());
}
