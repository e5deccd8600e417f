#include "app/Updater.h"
#include "core/Installation.h"

#include "app/FlashStandIn.h"
#include "platform/CodePage.h"
#include "platform/Com.h"
#include "tests/support/AppTest.h"
#include "tests/support/Host.h"
#include "tests/support/RunProgram.h"

#include <cstdlib>
#include <filesystem>

using apptest::BoxPattern;

namespace {

std::string Fixture(const char* name) { return std::string(VH_BINARY_DIR) + "/fixtures/" + name; }

// A control class that answers the version query with a fixed value (or
// fails it).
void RegisterControl(std::int32_t version, platform::HRESULT answer = platform::S_OK)
{
    class CControl final : public platform::CDispatchObject {
    public:
        CControl(std::int32_t v, platform::HRESULT a) : m_version(v), m_answer(a) {}
        platform::HRESULT Invoke(std::int32_t dispid, const std::vector<platform::Variant>&,
                                 platform::Variant* result) override
        {
            // A failing control fails every call. A working one fills result for dispid 0x84 only
            // and returns S_OK for any other dispid without filling it.
            if (dispid != 0x84 || m_answer != platform::S_OK)
                return m_answer;
            *result = m_version;
            return platform::S_OK;
        }

    private:
        std::int32_t m_version;
        platform::HRESULT m_answer;
    };
    platform::RegisterClassObject(kFlashClassId, [=](const std::string&, platform::IDispatch** object) {
        *object = new CControl(version, answer);
        return platform::S_OK;
    });
}

class UpdaterTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetConfigText("FailedFlashPlayerInit", "Flash unusable");
        SetConfigText("CannotOpenFlashOCX", "No flash.ocx");
        SetConfigText("Notice_msnshell", "Close the blocked program");
        testsupport::SetEnvironment("VH_FLASH_MARKER", File("registered").c_str());
        RegisterFlashStandIn();
    }
    void TearDown() override
    {
        testsupport::SetEnvironment("VH_FLASH_MARKER", nullptr);
        RegisterFlashStandIn();
        // These modes are global, so a test that sets one would otherwise leave it set for the
        // next test.
        SetManualMode(false);
        SetConsoleMode(false);
        SetNoBrowser(false);
        AppTest::TearDown();
    }
    // copy_file without options throws when flash.ocx already exists, so each test installs at
    // most one fixture.
    void InstallOcx(const char* fixture) const { std::filesystem::copy_file(Fixture(fixture), File("flash.ocx")); }
};

} // namespace

TEST_F(UpdaterTest, TheWordManualySetsManualModeInAnyForm)
{
    struct Case {
        std::vector<const char*> argv;
        bool manual;
    } cases[] = {
        {{"vhupdater", "manualy"}, true},
        {{"vhupdater", "MANUALY"}, true},
        {{"vhupdater", "-Manualy"}, true},
        {{"vhupdater", "/manualY"}, true},
        {{"vhupdater", "--console", "manualy"}, true},
        {{"vhupdater", "manual"}, false},
        {{"vhupdater", "manualyy"}, false},
        {{"vhupdater"}, false},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so a true left by the previous case cannot pass a case that
        // expects false.
        SetManualMode(false);
        CUpdaterCommandLineInfo info;
        platform::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), info);
        EXPECT_EQ(IsManualMode(), c.manual) << c.argv.back();
    }
}

TEST_F(UpdaterTest, OurOwnSwitchesChooseTheSkin)
{
    const char* argv[] = {"vhupdater", "--console", "--no-browser"};
    CUpdaterCommandLineInfo info;
    platform::ParseCommandLine(3, argv, info);
    EXPECT_TRUE(IsConsoleMode());
    EXPECT_TRUE(IsNoBrowser());
    EXPECT_FALSE(IsManualMode());
}

TEST_F(UpdaterTest, TheStandInNeedsNoFlashOcx)
{
    RegisterFlashPlayer();
    // No flash.ocx is installed, and the marker file stays absent.
    EXPECT_FALSE(testsupport::PathExists(File("registered")));
    // COM stays initialised for the rest of the run.
    EXPECT_EQ(platform::CoInitialize(), platform::S_FALSE);
    // These two calls balance the test's own CoInitialize and the initialisation
    // RegisterFlashPlayer kept.
    platform::CoUninitialize();
    platform::CoUninitialize();
}

TEST_F(UpdaterTest, AControlOfVersionSevenOrLessLeadsToTheRegistration)
{
    // A version of at most 0x70000 registers, compared as a signed number so that -1 does too. A
    // failed query registers whatever the version.
    struct Case {
        std::int32_t version;
        platform::HRESULT answer;
        bool registers;
    } cases[] = {
        {0x70000, platform::S_OK, true},
        {0x70001, platform::S_OK, false},
        {0x60000, platform::S_OK, true},
        {-1, platform::S_OK, true},
        {0x90000, platform::E_FAIL, true}, // a failed query: register
    };
    InstallOcx("flash_register.so");
    for (const auto& c : cases) {
        // Removed before each case so that a file from the previous case cannot count.
        std::filesystem::remove(File("registered"));
        RegisterControl(c.version, c.answer);
        RegisterFlashPlayer();
        EXPECT_EQ(testsupport::PathExists(File("registered")), c.registers) << std::hex << c.version;
        // After a registration COM is uninitialised again.
        if (!c.registers)
            platform::CoUninitialize();
    }
}

TEST_F(UpdaterTest, FlashRefusalsHaveTheirCodes)
{
    // Each EXPECT_EXIT runs the call in a child process and expects exit code 1 and a box matching
    // the text and code. Changes made in this process between them remain for the later ones.
    RegisterControl(0x70000);
    EXPECT_EXIT(RegisterFlashPlayer(), testing::ExitedWithCode(1), BoxPattern("No flash.ocx", 73));
    InstallOcx("flash_noentry.so");
    EXPECT_EXIT(RegisterFlashPlayer(), testing::ExitedWithCode(1), BoxPattern("Flash unusable", 77));
    // With the class revoked, no control can be created.
    platform::RevokeClassObject(kFlashClassId);
    EXPECT_EXIT(RegisterFlashPlayer(), testing::ExitedWithCode(1), BoxPattern("Flash unusable", 62));
    EXPECT_EXIT(
        {
            platform::CoInitialize();
            RegisterFlashPlayer();
        },
        testing::ExitedWithCode(1), BoxPattern("Flash unusable", 56));
}

TEST_F(UpdaterTest, ABlockedProgramIsFoundInAnyLetterCaseButNotAsAPart)
{
    // The child of the death test must find our processes, not start its
    // own (which nobody would end).
    GTEST_FLAG_SET(death_test_style, "fast");
    // Where a death test runs the test again in a new process (Windows),
    // that process takes the name of this one and starts no programs: it
    // finds those of this one.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    // A Windows death-test child takes the name its parent set, so it looks for the parent's
    // programs.
    const char* inherited = std::getenv("VH_TEST_BLOCKED_NAME");
    const std::string name = deathTestChild && inherited
                                 ? std::string(inherited)
                                 : "blocked" + std::to_string(testsupport::CurrentProcessId()) + ".exe";
    testsupport::EnvironmentScope environment;
    environment.Set("VH_TEST_BLOCKED_NAME", name.c_str());
    // The upper-case copy is the name that runs second, so the match has to ignore case.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetConfigText("Block_msnshell", name);

    // A program that waits, running under the given name.
    auto start = [&](const std::string& file) -> std::unique_ptr<testsupport::BackgroundProgram> {
        // A death-test child starts nothing and relies on its parent's programs.
        if (deathTestChild)
            return nullptr;
        // The sleeper runs under the wanted name for 30 s, longer than the test lasts.
        std::filesystem::copy_file(VH_TEST_SLEEPER, File(file));
        auto program = std::make_unique<testsupport::BackgroundProgram>(std::vector<std::string>{File(file), "30"});
        EXPECT_TRUE(program->Started()) << file;
        return program;
    };

    // "x" + name ends with name but is longer, so it must not count as the blocked program.
    const auto longer = start("x" + name);
    CheckBlockedProgram(); // returns: only a longer name runs
    const auto blocked = start(upper);
    // Now the name runs in upper case, so the check has to exit with code 1 and the notice. Both
    // programs are killed when their objects go out of scope at the end of the test.
    EXPECT_EXIT(CheckBlockedProgram(), testing::ExitedWithCode(1), "\nClose the blocked program\n");
}

TEST(InstallFolderOf, DriveAndDirectoryWithSlashes)
{
    // The last component is dropped and the folder keeps a trailing '/'. A drive path has every
    // backslash turned into '/'.
    EXPECT_EQ(InstallFolderOf("C:\\Games\\Varnholt\\updater.exe"), "C:/Games/Varnholt/");
    EXPECT_EQ(InstallFolderOf("/opt/varnholt/vhupdater"), "/opt/varnholt/");
    EXPECT_EQ(InstallFolderOf("D:\\mixed/sep\\vh"), "D:/mixed/sep/");
    // On a POSIX system a backslash is a character of a folder's name.
    EXPECT_EQ(InstallFolderOf("/home/p/My\\Games/vhupdater"), "/home/p/My\\Games/");
}

TEST_F(UpdaterTest, TheManualModeTextIsFixed)
{
    // The code page is global; it is restored at the end so later tests see the one they started
    // with.
    const int saved = platform::GetCodePage();
    platform::SetCodePage(platform::CodePageUtf8);
    EXPECT_EQ(ManualModeText(), "\xEC\x88\x98\xEB\x8F\x99\xEC\x9C\xBC\xEB\xA1\x9C \xEA\xB0\xB1\xEC\x8B\xA0\xED\x95\xA9"
                                "\xEB\x8B\x88\xEB\x8B\xA4");
    platform::SetCodePage(949);
    // Under code page 949 the text comes in that code page. Converted to UTF-8 it gives the same
    // bytes as above, so the text does not depend on the code page.
    EXPECT_EQ(platform::ToUtf8(ManualModeText()), "\xEC\x88\x98\xEB\x8F\x99\xEC\x9C\xBC\xEB\xA1\x9C \xEA\xB0\xB1"
                                                  "\xEC\x8B\xA0\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4");
    platform::SetCodePage(saved);
}
