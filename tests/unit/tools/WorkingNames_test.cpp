// The tool refuses exactly the file names that the updater's own walk over
// an installation takes for working copies: each name is put in a real
// installation folder and counted by the updater's visitors.
#include "tools/vhpatch/WorkingNames.h"

#include "core/Installation.h"
#include "install/Visitors.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The first working-copy text the updater finds the file by, or "".
std::string FoundByTheUpdater(const testsupport::TempDir& dir, const std::string& relative)
{
    const std::string install = dir / "install";
    // The last walk left the current folder in there (which Windows keeps).
    std::filesystem::current_path(dir.Path());
    std::filesystem::remove_all(install);
    std::filesystem::create_directories(std::filesystem::path(install + "/" + relative).parent_path());
    testsupport::WriteFile(install + "/" + relative, "x");
    SetInstallFolder(install + "/");
    for (const char* text : {".copying", ".backup", ".arrange", ".source"})
        if (CCounter::Init(text) != 0)
            return text;
    return {};
}

} // namespace

TEST(WorkingNames, TheToolRefusesWhatTheUpdatersWalkSettles)
{
    const char* const names[] = {
        "theme.arrange.ogg", "res.sourcemap", "DATA.BACKUP", "x.Copying.tmp", "data/a.backup.dat",
        "data/x.ipf.source", "a.txt", "source.txt", "arrange", "a.sourc", "backup/a.txt",
        "a.backup/b.txt",                          // a folder's name is never looked at
        ".svn/x.backup", "a/.SVN/b/c.source",      // the walk does not enter .svn
        "a.svnx/x.backup",                         // ...only .svn itself
        "x.backup.source",                         // the first text the start looks for
        "\xB0\xA1.backup", "x\x81.arrange", "\x81\x2E" "backup.txt",
    };
    testsupport::TempDir dir;
    const std::filesystem::path here = std::filesystem::current_path(); // the walk moves it
    for (const int codePage : {platform::CodePageUtf8, 949}) {
        const testsupport::CodePageScope scope(codePage);
        for (const char* relative : names) {
            const vhpatch::WorkingName* working = vhpatch::WorkingNameOf(relative);
            EXPECT_EQ(working ? std::string(working->text) : std::string(), FoundByTheUpdater(dir, relative))
                << relative << " in code page " << codePage;
        }
    }
    std::filesystem::current_path(here);
    // Both separators the updater knows.
    EXPECT_EQ(vhpatch::WorkingNameOf("a\\.svn\\x.backup"), nullptr);
    ASSERT_NE(vhpatch::WorkingNameOf("a.backup\\b.arrange"), nullptr);
    EXPECT_STREQ(vhpatch::WorkingNameOf("a.backup\\b.arrange")->text, ".arrange");
}
