#include "platform/MessageBox.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(MessageBox, GoesToTheRouterAndAlwaysToStandardError)
{
    std::string text, title;
    platform::SetMessageBoxRouter([&](const std::string& t, const std::string& ti, unsigned type) {
        text = t;
        title = ti;
        return (type & 0xF) == platform::MB_YESNO ? platform::IDYES : platform::IDOK;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::MessageBox("line one\n\nline three (222)", "", platform::MB_OK), platform::IDOK);
    EXPECT_EQ(platform::MessageBox("Cancel?", "Question", platform::MB_YESNO | platform::MB_ICONQUESTION),
              platform::IDYES);
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetMessageBoxRouter({});

    EXPECT_EQ(text, "Cancel?");
    EXPECT_EQ(title, "Question");
    EXPECT_NE(err.find(std::string("vhupdater: ") + platform::kAppTitle + ":\nline one\n\nline three (222)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vhupdater: Question:\nCancel?\n"), std::string::npos) << err;
}

TEST(MessageBox, StandardErrorGetsUtf8FromTheCodePage)
{
    const int saved = platform::GetCodePage();
    platform::SetCodePage(949);
    platform::SetMessageBoxRouter([](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
    testing::internal::CaptureStderr();
    platform::MessageBox("\xBC\xF6\xB5\xBF", "", platform::MB_OK); // "manual" in CP949
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetMessageBoxRouter({});
    platform::SetCodePage(saved);
    EXPECT_NE(err.find("\xEC\x88\x98\xEB\x8F\x99"), std::string::npos) << err;
}
