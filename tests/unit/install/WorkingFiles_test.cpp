/*
 * Tests how an installation folder's leftover working files are settled. Files carry the suffixes
 * .copying, .backup, .arrange or .source, and the functions under test are RecoverWorkingFiles,
 * ArrangeWorkingFiles, RepairWorkingFiles and ReleaseBackups. The InstallTest fixture writes files
 * with Put, reads the folder back as a name-to-bytes map with Tree, and lists posted progress
 * values with Posted. Each test builds a state, runs one or two of those functions, and compares
 * the resulting tree. Death tests check that impossible states end the process with a numbered
 * message.
 */
#include "install/WorkingFiles.h"

#include "install/InstallFiles.h"
#include "install/Visitors.h"
#include "InstallFixture.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using installtest::InstallTest;
using Files = std::map<std::string, std::string>;

// before is written under the root; after is the expected Tree(), in which each folder appears as
// "name/" with empty bytes.
struct RecoveryCase {
    const char* what;
    Files before;
    Files after;
};

// gtest finds this overload by argument-dependent lookup, so failures name the case by its label
// instead of dumping its maps.
void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.what;
}

class RecoveryTest : public InstallTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, LeavesTheExpectedTree)
{
    for (const auto& [name, bytes] : GetParam().before)
        Put(name, bytes);
    RecoverWorkingFiles(m_dlg);
    EXPECT_EQ(Tree(), GetParam().after);
    // Recovery leaves the current directory at the installation root. Both sides are put in slash
    // form with a trailing "/", so separator style does not decide the result.
    EXPECT_EQ(platform::ToSlashes(platform::GetCurrentDirectory()) + "/", platform::ResolvePath(m_root.Path()) + "/");
    // ASSERT stops the test here, so back() is never called on an empty list.
    ASSERT_FALSE(Posted(WM_UPDATER_FILE_PERCENT).empty());
    EXPECT_EQ(Posted(WM_UPDATER_FILE_PERCENT).back(), 100u);
}

INSTANTIATE_TEST_SUITE_P(
    States, RecoveryTest,
    ::testing::Values(
        RecoveryCase{"clean", {{"a.txt", "a"}, {"d/b.ipf", "b"}}, {{"a.txt", "a"}, {"d/", ""}, {"d/b.ipf", "b"}}},
        RecoveryCase{"copying only", {{"x.dat.copying", "new"}, {"x.dat", "old"}}, {{"x.dat", "old"}}},
        RecoveryCase{"copying rolls back", {{"d/x.dat.copying", "half"}, {"d/x.dat.backup", "old"}, {"y.dat", "new"}, {"y.dat.backup", "oldy"}},
                     {{"d/", ""}, {"d/x.dat", "old"}, {"y.dat", "oldy"}}},
        RecoveryCase{"backup over base", {{"x.dat", "new"}, {"x.dat.backup", "old"}}, {{"x.dat", "old"}}},
        RecoveryCase{"backup without base", {{"sub/x.dat.backup", "old"}}, {{"sub/", ""}, {"sub/x.dat", "old"}}},
        RecoveryCase{"capital suffix keeps installed name", {{"data", "new"}, {"DATA.BACKUP", "old"}}, {{"data", "old"}}},
        RecoveryCase{"suffix inside the name", {{"x.backup.dat", "old"}, {"x.dat", "new"}}, {{"x.dat", "old"}}},
        RecoveryCase{"arrange rolls forward", {{"x.arrange", "oldx"}, {"x", "newx"}, {"y.backup", "oldy"}, {"y", "newy"}, {"p.ipf.source", "s"}},
                     {{"x", "newx"}, {"y", "newy"}}},
        RecoveryCase{"source left behind", {{"d/p.ipf", "p"}, {"d/p.ipf.source", "s"}, {"q.IPF.SOURCE", "s"}}, {{"d/", ""}, {"d/p.ipf", "p"}}},
        RecoveryCase{"svn untouched", {{".svn/x.backup", "b"}, {"d/.SVN/y.copying", "c"}, {"z.dat", "z"}},
                     {{".svn/", ""}, {".svn/x.backup", "b"}, {"d/", ""}, {"d/.SVN/", ""}, {"d/.SVN/y.copying", "c"}, {"z.dat", "z"}}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& param) {
        // gtest parameter names may hold only letters, digits and '_', so "copying only" becomes
        // "copying_only". The cast keeps isalnum away from negative char values.
        std::string name = param.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The read-only attribute does not stop the recovery: the backup is still restored and every other
// working file is removed.
TEST_F(InstallTest, ReadOnlyWorkingFilesAreSettledLikeOthers)
{
    Put("x.dat", "new");
    Put("x.dat.backup", "old");
    Put("y.copying", "half");
    Put("p.ipf.source", "s");
    for (const char* name : {"x.dat", "x.dat.backup", "y.copying", "p.ipf.source"})
        ASSERT_TRUE(platform::SetFileAttributes(P(name), platform::FILE_ATTRIBUTE_READONLY));
    RecoverWorkingFiles(m_dlg);
    EXPECT_EQ(Tree(), (Files{{"x.dat", "old"}}));
}

TEST_F(InstallTest, RepairPostsProgressOfEachBackup)
{
    // There are four backups, so each one restored adds 100 / 4 = 25 percent.
    for (const char* name : {"a", "b", "c", "d"}) {
        Put(name, "new");
        Put(std::string(name) + ".backup", "old");
    }
    RecoverWorkingFiles(m_dlg);
    // 0 at the start, a quarter more for each backup, 100 at the end.
    EXPECT_EQ(Posted(WM_UPDATER_FILE_PERCENT), (std::vector<platform::WPARAM>{0, 25, 50, 75, 100}));
}

// x.arrange is already present, so the .arrange check passes either way. The second check shows
// that ReleaseBackups leaves no .backup file behind.
TEST_F(InstallTest, ArrangementReleasesBackupsAndDeletesArrangeAndSource)
{
    Put("x.arrange", "old");
    Put("x", "new");
    Put("y.backup", "oldy");
    Put("y", "newy");
    Put("p.ipf.source", "s");
    ReleaseBackups();
    EXPECT_TRUE(AnyWorkingFile(".arrange"));
    EXPECT_FALSE(AnyWorkingFile(".backup"));
    ArrangeWorkingFiles(m_dlg);
    EXPECT_EQ(Tree(), (Files{{"x", "new"}, {"y", "newy"}}));
}

// Matching ignores case and reaches into subfolders, and the suffix need not end the name. For
// ".backup" that gives a.backup, d/B.Backup and d/e/c.backup.x, which makes 3, while c.other is
// not counted.
TEST_F(InstallTest, CounterAndFinderSeeTheWholeTree)
{
    Put("a.backup", "");
    Put("d/B.Backup", "");
    Put("d/e/c.backup.x", "");
    Put("d/e/c.other", "");
    EXPECT_EQ(CCounter::Init(".backup"), 3u);
    EXPECT_TRUE(CFinder::Init(".BACKUP"));
    EXPECT_FALSE(CFinder::Init(".arrange"));
}

// A player's link out of the game folder (screenshots -> ~/Pictures): the
// recovery searches neither the folder a link points to nor changes a file
// one points to. A link that carries a working suffix is the installation's
// own entry and is settled as one; what it points to stays as it was.
TEST_F(InstallTest, RecoveryNeverActsBeyondALink)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* fileLink; // a link in the installation to outside/ro.txt
    };
    const Case cases[] = {{"roll back", "x.dat.copying"}, {"roll forward", "y.arrange"}, {"backup", "z.backup"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root, because the links and files of the previous case
        // would change what recovery finds.
        EmptyRoot();
        testsupport::TempDir outside;
        const Files pictures{{"a.ipf.source", "s"}, {"b.dat", "new"}, {"b.dat.backup", "old"},
                             {"c.copying", "c"}, {"d.arrange", "d"}, {"ro.txt", "r"}};
        for (const auto& [name, bytes] : pictures)
            installtest::Put(outside / name, bytes);
        // The target is made read-only, so a write through the link would fail rather than go
        // unseen.
        fs::permissions(outside / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
        if (!testsupport::MakeSymlink(outside.Path(), P("screenshots"))
            || !testsupport::MakeSymlink(outside / "ro.txt", P(c.fileLink)))
            GTEST_SKIP() << "no symbolic links here";
        // The base "z" gives the "z.backup" link an installed file to be restored onto.
        Put("z", "base");

        RecoverWorkingFiles(m_dlg);

        // The linked-to folder keeps every file, including its own working files, exactly as
        // written.
        EXPECT_EQ(installtest::Tree(outside.Path()), pictures);
        EXPECT_EQ(fs::status(outside / "ro.txt").permissions(), fs::perms::owner_read | fs::perms::group_read);
        EXPECT_TRUE(fs::is_symlink(P("screenshots")));
        // is_symlink looks at the entry itself and exists follows it, so together they prove the
        // suffixed link is gone.
        EXPECT_FALSE(fs::is_symlink(P(c.fileLink)) || fs::exists(P(c.fileLink)));
    }
}

using WorkingFilesDeathTest = InstallTest;

TEST_F(WorkingFilesDeathTest, FatalStatesEndWithTheirCodes)
{
    // The threadsafe style re-runs the test binary for each death, so the child does not inherit a
    // forked copy of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        Files files;
        void (*run)(IInstallProgress&);
        const char* pattern;
    };
    // The cases are, in order: .copying and .arrange at once; arranging with no .arrange;
    // repairing with no .backup; repairing while an .arrange exists.
    const Case cases[] = {
        {{{"x.copying", ""}, {"y.arrange", ""}}, &RecoverWorkingFiles, "Update error \\(587\\)"},
        {{{"x", ""}}, &ArrangeWorkingFiles, "Update error \\(287\\)"},
        {{{"x", ""}}, &RepairWorkingFiles, "Update error \\(267\\)"},
        {{{"x.backup", ""}, {"y.arrange", ""}}, &RepairWorkingFiles, "Update error \\(270\\)"},
    };
    for (const Case& c : cases) {
        EmptyRoot();
        for (const auto& [name, bytes] : c.files)
            Put(name, bytes);
        // The predicate accepts any exit status, so only the message pattern decides the case.
        EXPECT_EXIT(c.run(m_dlg), [](int) { return true; }, c.pattern);
    }
}

TEST_F(WorkingFilesDeathTest, ReleaseOntoAnExistingArrangeIsAFileError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Put("x.backup", "b");
    Put("x.arrange", "a");
    // x.arrange already exists when x.backup would move onto it, so the process exits with code
    // 183, the same code that the message reports.
    EXPECT_EXIT(ReleaseBackups(), ::testing::ExitedWithCode(183), "CRenamer::OnFindFile\\(\\) failed with error 183: ");
}

} // namespace
