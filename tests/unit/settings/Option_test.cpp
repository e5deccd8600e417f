#include "settings/Option.h"

#include "tests/support/AppTest.h"

#include <filesystem>

using apptest::BoxPattern;

namespace {

class OptionTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetConfigText("UpdaterOptionXMLError", "Options damaged");
        SetConfigText("CannotOpenUpdaterOptionXML", "Options not writable");
    }
};

const std::string kWritten = "\r\r\n<Option DirectlyRun=\"0\" WindowMode=\"0\" />";

} // namespace

TEST_F(OptionTest, AMissingFileIsCreatedWithBothOff)
{
    Options().DirectlyRun = true;
    LoadOptions();
    EXPECT_FALSE(Options().DirectlyRun);
    EXPECT_FALSE(Options().WindowMode);
    EXPECT_EQ(Read("updater.option.xml"), kWritten);
    // What we write, we read.
    LoadOptions();
    EXPECT_FALSE(Options().DirectlyRun);
}

TEST_F(OptionTest, AFlagIsSetWhenItsValueHoldsTheDigitOne)
{
    struct Case {
        const char* value;
        bool flag;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"10", true}, {"true1", true},
                 {"yes", false}, {"true", false}, {" 2 1", true}};
    for (const auto& c : cases) {
        Write("updater.option.xml", std::string("<Option DirectlyRun=\"") + c.value + "\" WindowMode=\"" + c.value + "\"/>");
        LoadOptions();
        EXPECT_EQ(Options().DirectlyRun, c.flag) << c.value;
        EXPECT_EQ(Options().WindowMode, c.flag) << c.value;
    }
}

TEST_F(OptionTest, AcceptsWhatTheWriterLeavesAndAnyRootName)
{
    Write("updater.option.xml", "\r\r\n<Option DirectlyRun=\"1\" WindowMode=\"0\" />");
    LoadOptions();
    EXPECT_TRUE(Options().DirectlyRun);
    EXPECT_FALSE(Options().WindowMode);

    Write("updater.option.xml", "<Settings WindowMode=\"1\" DirectlyRun=\"0\"><child/>text</Settings>");
    LoadOptions();
    EXPECT_FALSE(Options().DirectlyRun);
    EXPECT_TRUE(Options().WindowMode);
    SaveOptions();
    EXPECT_EQ(Read("updater.option.xml"), "\r\r\n<Option DirectlyRun=\"0\" WindowMode=\"1\" />");
}

TEST_F(OptionTest, MalformedFilesAreRefusedWithTheirCodes)
{
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"not well-formed", "<Option DirectlyRun=\"1\" WindowMode=\"1\"><a></b></Option>", 34},
        {"flags as children", "<Option><DirectlyRun>1</DirectlyRun><WindowMode>1</WindowMode></Option>", 37},
        {"empty file", "", 37},
        {"no markup", "DirectlyRun=1", 37},
        {"only DirectlyRun", "<Option DirectlyRun=\"1\"/>", 42},
        {"attribute names in other letter case", "<Option directlyrun=\"1\" windowmode=\"1\"/>", 37},
    };
    for (const auto& c : cases) {
        Write("updater.option.xml", c.bytes);
        EXPECT_EXIT(LoadOptions(), testing::ExitedWithCode(1), BoxPattern("Options damaged", c.code)) << c.name;
        // The file is not repaired.
        EXPECT_EQ(Read("updater.option.xml"), c.bytes);
    }
}

TEST_F(OptionTest, AFileThatCannotBeWrittenEndsTheProcess)
{
    std::filesystem::create_directory(File("updater.option.xml"));
    EXPECT_EXIT(LoadOptions(), testing::ExitedWithCode(1), BoxPattern("Options not writable", 65));
}

TEST_F(OptionTest, AWriteErrorIsReportedAndNotFatal)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Write("updater.option.xml", kWritten);
    // The new options are written beside the file first.
    if (!testsupport::MakeSymlink("/dev/full", File("updater.option.xml.new")))
        GTEST_SKIP() << "no symbolic links here";
    std::string shown;
    platform::SetMessageBoxRouter([&](const std::string& text, const std::string&, unsigned) {
        shown = text;
        return platform::IDOK;
    });
    Options().DirectlyRun = true;
    SaveOptions();
    EXPECT_NE(shown.find("updater.option.xml"), std::string::npos) << shown;
    EXPECT_NE(shown.find("disk is full"), std::string::npos) << shown;
    EXPECT_TRUE(Options().DirectlyRun);
    Options().DirectlyRun = false;
    // The file itself is as it was.
    EXPECT_EQ(Read("updater.option.xml"), kWritten);
}

// A kill between cutting the file and writing it would leave an empty file,
// refused with 37 at every start: the file is never cut where it stands, the
// new one takes its place whole (a second name of the old file keeps the old
// text, which it would not if the file had been rewritten in place).
TEST_F(OptionTest, SavingReplacesTheFileWholeAndNeverCutsItInPlace)
{
    LoadOptions();
    std::filesystem::create_hard_link(File("updater.option.xml"), File("old-options"));
    Options().WindowMode = true;
    SaveOptions();
    Options().WindowMode = false;
    EXPECT_EQ(Read("old-options"), kWritten);
    EXPECT_EQ(Read("updater.option.xml"), "\r\r\n<Option DirectlyRun=\"0\" WindowMode=\"1\" />");
    EXPECT_FALSE(std::filesystem::exists(File("updater.option.xml.new")));
    LoadOptions();
    EXPECT_TRUE(Options().WindowMode);
    Options().WindowMode = false;
}
