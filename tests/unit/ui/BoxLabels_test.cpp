// The labels of boxes in the skin page: the configuration's, else the
// player's language.
#include "ui/BoxLabels.h"

#include "settings/Config.h"
#include "tests/support/CodePageScope.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets the locale's variables for a test and puts the earlier ones back.
class CLocaleScope {
public:
    CLocaleScope(const char* all, const char* messages, const char* lang)
    {
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    ~CLocaleScope()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

const std::string kYes = "\xEC\x98\x88";
const std::string kNo = "\xEC\x95\x84\xEB\x8B\x88\xEC\x9A\x94";
const std::string kOk = "\xED\x99\x95\xEC\x9D\xB8";

} // namespace

TEST(BoxLabels, FollowThePlayersLanguageWhenTheConfigurationNamesNone)
{
    for (const char* key : {"ButtonYes", "ButtonNo", "ButtonOK"})
        SetConfigText(key, "");
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        bool korean;
    } cases[] = {
        {nullptr, nullptr, "ko_KR.UTF-8", true},
        {nullptr, nullptr, "ko_KR.EUC-KR", true},
        {nullptr, "ko_KR.UTF-8", "en_US.UTF-8", true},
        {"ko", nullptr, "en_US.UTF-8", true},
        {"C.UTF-8", "ko_KR.UTF-8", "ko_KR.UTF-8", false}, // LC_ALL comes first
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "de_DE@euro", false},
        {nullptr, nullptr, nullptr, false},
        {"", "", "kok_IN", false}, // Konkani is not Korean
    };
    for (const auto& c : cases) {
        CLocaleScope locale(c.all, c.messages, c.lang);
        const CSkinHost::BoxLabels labels = ChooseBoxLabels();
        const auto expect = c.korean ? std::make_tuple(kYes, kNo, kOk) : std::make_tuple(std::string("Yes"), std::string("No"), std::string("OK"));
        EXPECT_EQ(std::make_tuple(labels.yes, labels.no, labels.ok), expect)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(BoxLabels, TheConfigurationsLabelsComeFirstEachOnItsOwn)
{
    testsupport::CodePageScope cp949(949);
    CLocaleScope locale(nullptr, nullptr, "en_US.UTF-8");
    SetConfigText("ButtonYes", "\xBF\xB9"); // 예 in code page 949
    SetConfigText("ButtonNo", "");
    SetConfigText("ButtonOK", "Fine");
    const CSkinHost::BoxLabels labels = ChooseBoxLabels();
    for (const char* key : {"ButtonYes", "ButtonNo", "ButtonOK"})
        SetConfigText(key, "");
    EXPECT_EQ(labels.yes, kYes);
    EXPECT_EQ(labels.no, "No");
    EXPECT_EQ(labels.ok, "Fine");
}
