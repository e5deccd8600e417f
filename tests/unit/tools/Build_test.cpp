/*
 * Runs BuildRevision over real folders in a temporary directory. The fixture makes an old tree and
 * a new tree that differ in a text file, a new 100000-byte pattern file and one package entry,
 * plus an empty server folder. The tests check the volumes written, the two revision lists, the
 * attributes of entries, and the checks on names. Many tests compare the server folder before and
 * after a refused or failed build. CProgress is made quiet in SetUp and restored in TearDown,
 * because the setting outlives each test.
 */
#include "tools/vhpatch/Build.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"

#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace vhpatch;
using tooltest::Get;
using tooltest::Put;

namespace {

// Every file of the server folder with its bytes (staging folders show).
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    // Keys are paths relative to the folder and folders map to "<folder>". A before/after
    // comparison therefore catches any added, removed or changed file, leftover staging folders
    // included.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[entry.path().lexically_relative(folder).generic_string()] =
            entry.is_regular_file() ? Get(entry.path().string()) : "<folder>";
    return files;
}

class BuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CProgress::SetQuiet(true);
        Put(m_dir / "old/a.txt", "old");
        Put(m_dir / "new/a.txt", "new");
        // At 100000 bytes this file cannot fit in one 64 KiB volume, which forces a split wherever
        // the test lowers volumeSize.
        Put(m_dir / "new/data/b.bin", testsupport::PatternBytes(100000, 5));
        tooltest::MakePackage(m_dir / "old/p.ipf", {{"x", "1"}, {"y", "2"}});
        // Only entry y differs between the two packages, so the built package should carry that
        // one entry.
        tooltest::MakePackage(m_dir / "new/p.ipf", {{"x", "1"}, {"y", "two"}});
        std::filesystem::create_directories(m_server);
    }
    void TearDown() override { CProgress::SetQuiet(false); }

    BuildOptions Options(std::uint32_t revision) const
    {
        BuildOptions options;
        options.oldTree = m_dir / "old";
        options.newTree = m_dir / "new";
        options.revision = revision;
        options.serverFolder = m_server;
        return options;
    }

    testsupport::TempDir m_dir;
    // This folder sits inside the temporary directory but outside both trees, so the "server
    // folder inside a tree" check does not fire.
    std::string m_server = m_dir / "srv";
};

} // namespace

TEST_F(BuildTest, WritesVolumesAndAppendsTheList)
{
    // The existing list uses CRLF endings, and the expected text below shows that appended lines
    // keep CRLF.
    Put(m_server + "/revisions_v2.txt", "1200.zip\r\n");
    Put(m_server + "/1200.zip", "published earlier");
    BuildOptions options = Options(1234);
    options.volumeSize = 64 * 1024;
    const BuildResult result = BuildRevision(options);

    EXPECT_EQ(result.files, 3u);          // a.txt, data/b.bin, p.ipf
    EXPECT_EQ(result.packageEntries, 1u); // y
    // A split build yields numbered volumes plus a final volume named after the revision. With 64
    // KiB volumes and over 100000 bytes, that means at least three.
    ASSERT_GE(result.volumes.size(), 3u); // never exactly one numbered volume
    EXPECT_EQ(result.volumes.back(), "1234.zip");
    std::string expected = "1200.zip\r\n";
    for (const std::string& line : result.lines)
        expected += line + "\r\n";
    EXPECT_EQ(Get(m_server + "/revisions_v2.txt"), expected);
    // Reloading the list and counting the volumes of 1234 shows the appended lines parse back into
    // the same set.
    EXPECT_EQ(CRevisionList::Load(m_server + "/revisions_v2.txt").VolumesOf(1234).size(), result.volumes.size());

    // Entry names are prefixed with the revision folder, here "1234/".
    const tooltest::Entries entries = tooltest::ReadPackage(m_server + "/1234.zip", false);
    EXPECT_EQ(entries.at("1234/a.txt"), "new");
    EXPECT_EQ(entries.at("1234/data/b.bin"), testsupport::PatternBytes(100000, 5));
    // The package inside carries only the changed entry.
    Put(m_dir / "delivered.ipf", entries.at("1234/p.ipf"));
    EXPECT_EQ(tooltest::ReadPackage(m_dir / "delivered.ipf"), (tooltest::Entries{{"y", "two"}}));
    // A successful build must leave no ".vhpatch-tmp-" staging names behind.
    for (const auto& [name, bytes] : Snapshot(m_server))
        EXPECT_EQ(name.find(".vhpatch-tmp-"), std::string::npos) << name;
}

TEST_F(BuildTest, ReadOnlyFilesOfATreeArriveWritable)
{
    // With owner write removed, every entry must still carry only kAttrArchive, so a source file's
    // read-only state never reaches the players.
    std::filesystem::permissions(m_dir / "new/a.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    BuildRevision(Options(7));
    CArchiveReader archive(m_server + "/7.zip", false);
    ASSERT_GT(archive.Count(), 0);
    for (int i = 0; i < archive.Count(); ++i)
        EXPECT_EQ(archive.Header(i).m_externalAttr, CZipEntryHeader::kAttrArchive) << archive.Header(i).m_name;
}

// The players' copy of a program must start: the execute bit of the new
// tree travels in the entry as Unix records it, and only for programs.
TEST_F(BuildTest, ExecuteBitsOfTheNewTreeTravelWithTheEntries)
{
#ifdef _WIN32
    GTEST_SKIP() << "Unix permission bits";
#endif
    namespace fs = std::filesystem;
    Put(m_dir / "new/release/vh.exe", "game");
    fs::permissions(m_dir / "new/release/vh.exe", fs::perms::owner_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    BuildRevision(Options(7));
    // Python's zipfile prints each entry's create_system (3 is Unix, 0 is MS-DOS) and the high 16
    // bits of external_attr, where a Unix mode is stored.
    const std::string script = "import zipfile,sys\n"
                               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                               "    print(i.filename, i.create_system, oct(i.external_attr >> 16))\n";
    Put(m_dir / "modes.py", script);
    const std::string out = m_dir / "modes.txt";
    // This needs python3 on the PATH. The paths are single-quoted for the shell.
    ASSERT_EQ(std::system(("python3 '" + m_dir / "modes.py" + "' '" + m_server + "/7.zip' > '" + out + "'").c_str()), 0);
    const std::string modes = Get(out);
    // The executable keeps a Unix regular-file mode with its execute bits, while the plain file
    // carries no mode at all.
    EXPECT_NE(modes.find("7/release/vh.exe 3 0o100754\n"), std::string::npos) << modes;
    EXPECT_NE(modes.find("7/a.txt 0 0o0\n"), std::string::npos) << modes;
}

TEST_F(BuildTest, PreparedRevisionsGoToThePrepareList)
{
    Put(m_server + "/revisions_v2.txt", "1200.zip\n");
    BuildOptions options = Options(1300);
    options.prepare = true;
    // A prepared build appends only to prepare_revision_v2.txt and leaves revisions_v2.txt
    // unchanged.
    const BuildResult result = BuildRevision(options);
    EXPECT_EQ(result.lines, (std::vector<std::string>{"1300.zip"}));
    EXPECT_EQ(Get(m_server + "/revisions_v2.txt"), "1200.zip\n");
    EXPECT_EQ(Get(m_server + "/prepare_revision_v2.txt"), "1300.zip\n");
    // Listed as coming: it cannot be built again, nor published by a build.
    EXPECT_THROW(BuildRevision(Options(1300)), CToolError);
}

TEST_F(BuildTest, RefusalsAndFailuresLeaveTheServerFolderAsItWas)
{
    // State for the refusals: 1300 is the highest published revision and 1400 is prepared. The
    // stray 1500.z01 counts as volumes already on disk for revision 1500.
    Put(m_server + "/revisions_v2.txt", "1300.zip\n");
    Put(m_server + "/prepare_revision_v2.txt", "1400.zip\n");
    Put(m_server + "/1300.zip", "x");
    Put(m_server + "/1400.zip", "y");
    Put(m_server + "/1500.z01", "stale volume");
    const auto before = Snapshot(m_server);

    struct Case {
        const char* what;
        BuildOptions options;
    };
    BuildOptions tiny = Options(1600);
    tiny.volumeSize = 1000;
    BuildOptions noOld = Options(1600);
    noOld.oldTree = m_dir / "missing";
    BuildOptions same = Options(1600);
    same.oldTree = same.newTree;
    BuildOptions inside = Options(1600);
    inside.serverFolder = m_dir / "new/data/";
    // Each case must be refused with the server folder left byte for byte as it was. A 1000-byte
    // volume size falls below the 64 KiB floor, and the server folder inside the new tree is given
    // with a trailing slash.
    const Case cases[] = {
        {"not above the highest", Options(1300)},
        {"below the highest", Options(1299)},
        {"prepared already", Options(1400)},
        {"volumes on disk", Options(1500)},
        {"volume size below 64k", tiny},
        {"old tree missing", noOld},
        {"nothing differs", same},
        {"server folder inside a tree", inside},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(BuildRevision(c.options), CToolError) << c.what;
        EXPECT_EQ(Snapshot(m_server), before) << c.what;
    }

    // Another vhpatch at work on the folder.
    std::filesystem::create_directory(m_server + "/.vhpatch-lock");
    EXPECT_THROW(BuildRevision(Options(1600)), CToolError);
    std::filesystem::remove(m_server + "/.vhpatch-lock");
    EXPECT_EQ(Snapshot(m_server), before);

    // A failure in the middle of writing: a damaged package of the new tree.
    Put(m_dir / "new/z_last.ipf", "garbage");
    Put(m_dir / "old/z_last.ipf", "other garbage");
    EXPECT_THROW(BuildRevision(Options(1600)), CToolError);
    EXPECT_EQ(Snapshot(m_server), before);

    // A damaged list is reported, not rewritten.
    Put(m_server + "/revisions_v2.txt", "1300.zip\nnonsense\n");
    // The damaged packages are removed so that the damaged list is the only fault this build
    // meets.
    std::filesystem::remove(m_dir / "new/z_last.ipf");
    std::filesystem::remove(m_dir / "old/z_last.ipf");
    try {
        BuildRevision(Options(1600));
        FAIL() << "a damaged list was accepted";
    } catch (const CToolError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Get(m_server + "/revisions_v2.txt"), "1300.zip\nnonsense\n");
}

TEST_F(BuildTest, ServerFolderIsCreatedWhenMissing)
{
    BuildOptions options = Options(5);
    // Both levels of this path are missing, and the build creates them.
    options.serverFolder = m_dir / "new-server/sub";
    const BuildResult result = BuildRevision(options);
    EXPECT_EQ(Get(options.serverFolder + "/revisions_v2.txt"), "5.zip\n");
    // Updaters need both lists.
    EXPECT_TRUE(std::filesystem::exists(options.serverFolder + "/prepare_revision_v2.txt"));
    // The prepare list is written even though it is empty.
    EXPECT_EQ(Get(options.serverFolder + "/prepare_revision_v2.txt"), "");
    // With the default volume size the small tree fits in one volume, named only after the
    // revision.
    EXPECT_EQ(result.volumes, (std::vector<std::string>{"5.zip"}));
}

TEST_F(BuildTest, NamesTheUpdaterRefusesAreNeverBuilt)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file names with wildcards";
#endif
    // An empty list lets revision 1600 be built once every bad name is gone.
    Put(m_server + "/revisions_v2.txt", "");
    const auto before = Snapshot(m_server);
    // The message must give the source path, the archived name quoted with its "1600/" prefix, and
    // the word "wildcard".
    for (const std::string name : {"data/what?.txt", "all*.txt"}) {
        Put(m_dir / ("new/" + name), "x");
        try {
            BuildRevision(Options(1600));
            ADD_FAILURE() << name << " was built";
        } catch (const CToolError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(m_dir / ("new/" + name)), std::string::npos) << text;
            EXPECT_NE(text.find("\"1600/" + name + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("wildcard"), std::string::npos) << text;
        }
        EXPECT_EQ(Snapshot(m_server), before) << name;
        std::filesystem::remove(m_dir / ("new/" + name));
    }
    // After the offending files are removed, the same revision builds, so the earlier refusals
    // left nothing behind that would block it.
    EXPECT_NO_THROW(BuildRevision(Options(1600)));
}

TEST_F(BuildTest, NamesTheUpdaterTakesForWorkingCopiesAreNeverBuilt)
{
    Put(m_server + "/revisions_v2.txt", "");
    const auto before = Snapshot(m_server);
    // Each pair is a file name and the fragment its error must quote. "Save.BACKUP" yields
    // ".backup" and "res.sourcemap" yields ".source", so the check ignores case and also matches
    // in the middle of a name.
    const std::pair<const char*, const char*> cases[] = {
        {"music/theme.arrange.ogg", ".arrange"},
        {"res.sourcemap", ".source"},
        {"Save.BACKUP", ".backup"},
        {"data/x.copying.dat", ".copying"},
        {"skins.ipf.source", ".source"},
    };
    for (const auto& [name, text] : cases) {
        Put(m_dir / ("new/" + std::string(name)), "x");
        try {
            BuildRevision(Options(1600));
            ADD_FAILURE() << name << " was built";
        } catch (const CToolError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(m_dir / ("new/" + std::string(name))), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + text + "\""), std::string::npos) << message;
            EXPECT_NE(message.find("working copies"), std::string::npos) << message;
        }
        EXPECT_EQ(Snapshot(m_server), before) << name;
        std::filesystem::remove(m_dir / ("new/" + std::string(name)));
    }
    // A folder so named, and a file the updater's walk never enters, pass.
    Put(m_dir / "new/old.backup/readme.txt", "x");
    Put(m_dir / "new/.svn/entries.backup", "x");
    EXPECT_NO_THROW(BuildRevision(Options(1600)));
}
