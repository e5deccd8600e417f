// The labels of boxes in the skin page: the configuration's, else the
// player's language.
#include "ui/BoxLabels.h"

#include "settings/Config.h"
#include "platform/CodePage.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/Host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets the locale's variables for a test and puts the earlier ones back.
class CLocaleScope {
public:
    // Each of the three variables is set for the test's lifetime. The cases below pass nullptr for
    // variables they leave out.
    CLocaleScope(const char* all, const char* messages, const char* lang)
    {
        m_environment.Set("LC_ALL", all);
        m_environment.Set("LC_MESSAGES", messages);
        m_environment.Set("LANG", lang);
    }

private:
    testsupport::EnvironmentScope m_environment;
};

// The labels the page expects when the player's language is Korean; the test compares them byte
// for byte against the chosen labels.
const std::string kYes = "\xEC\x98\x88";
const std::string kNo = "\xEC\x95\x84\xEB\x8B\x88\xEC\x9A\x94";
const std::string kOk = "\xED\x99\x95\xEC\x9D\xB8";

} // namespace

TEST(BoxLabels, FollowThePlayersLanguageWhenTheConfigurationNamesNone)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the player's language from the user's settings, not from locale variables";
#endif
    // Empty configured labels, so the locale variables choose the labels.
    for (const char* key : {"ButtonYes", "ButtonNo", "ButtonOK"})
        SetConfigText(key, "");
    // Order shown by the cases: LC_ALL, then LC_MESSAGES, then LANG. Empty values are passed over,
    // and only the whole code "ko" means Korean, not "kok".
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
    // The configured texts are read in code page 949, so a label set in that code page must come
    // out as the UTF-8 kYes.
    testsupport::CodePageScope cp949(949);
    CLocaleScope locale(nullptr, nullptr, "en_US.UTF-8");
    SetConfigText("ButtonYes", "\xBF\xB9"); // 예 in code page 949
    SetConfigText("ButtonNo", "");
    SetConfigText("ButtonOK", "Fine");
    const CSkinHost::BoxLabels labels = ChooseBoxLabels();
    // Cleared right after choosing, so later tests see no configured labels even if an expectation
    // below fails.
    for (const char* key : {"ButtonYes", "ButtonNo", "ButtonOK"})
        SetConfigText(key, "");
    EXPECT_EQ(labels.yes, kYes);
    // The player's language where the locale variables do not choose it.
    EXPECT_EQ(labels.no, platform::MessageLanguage() == "ko" ? kNo : "No");
    EXPECT_EQ(labels.ok, "Fine");
}
