/*
 * Tests CompareTrees, which compares an old and a new folder tree and returns a TreeDifference.
 * The result holds changes by kind (added, changed, folder, packageEntries), removed files and
 * package entries, duplicates and notes. Each test builds both trees inside the fixture's
 * temporary folder through Old, New and Both, calls Compare, and filters the changes by kind with
 * Names. Package tests then read the new package's headers by the delivered indexes and write the
 * reduced package with WriteSourcePackage. Trees the updater cannot follow, missing roots and
 * damaged packages must throw CToolError.
 */
#include "tools/vhpatch/TreeDiff.h"
#include "tools/vhpatch/ToolError.h"

#include "platform/Path.h"
#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace vhpatch;
using tooltest::Entries;
using tooltest::Put;

namespace {

// Keeps the order of the changes as CompareTrees reported them, so comparing against a literal
// vector also checks that order.
std::vector<std::string> Names(const std::vector<TreeChange>& changes, TreeChange::Kind kind)
{
    std::vector<std::string> names;
    for (const TreeChange& change : changes)
        if (change.kind == kind)
            names.push_back(change.file.relative);
    return names;
}

class TreeDiffTest : public ::testing::Test {
protected:
    // Paths into the two trees under the fixture's folder; the TempDir's operator/ yields a
    // string.
    std::string Old(const std::string& name) const { return m_dir / ("old/" + name); }
    std::string New(const std::string& name) const { return m_dir / ("new/" + name); }
    TreeDifference Compare() const { return CompareTrees(m_dir / "old", m_dir / "new"); }
    // A file written alike into both trees, which must appear in no change list.
    void Both(const std::string& name, const std::string& bytes)
    {
        Put(Old(name), bytes);
        Put(New(name), bytes);
    }

    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(TreeDiffTest, FilesAreNewChangedSameOrGone)
{
    Both("same.txt", "unchanged");
    // A file of 3 << 20 = 3145728 identical bytes on both sides, which must not be reported as
    // changed.
    Both("data/big.bin", testsupport::PatternBytes(3 << 20, 7));
    Put(Old("data/changed.bin"), "abcdef");
    Put(New("data/changed.bin"), "abcdeF"); // same size, other bytes
    // Only the size differs, "a" against "ab", so this counts as changed.
    Put(Old("grown.txt"), "a");
    Put(New("grown.txt"), "ab");
    Put(New("data/new/file.txt"), "new");
    Put(Old("gone.txt"), "gone");
    // Only the letter case of the path differs, so there is no add or remove, just one note that
    // names the old spelling.
    Put(Old("Mixed/Case.TXT"), "case");
    Put(New("mixed/case.txt"), "case");
    // An empty folder only in the new tree; it is a folder change, which this test does not filter
    // for.
    std::filesystem::create_directories(New("empty/folder"));

    const TreeDifference d = Compare();
    EXPECT_EQ(Names(d.changes, TreeChange::added), (std::vector<std::string>{"data/new/file.txt"}));
    EXPECT_EQ(Names(d.changes, TreeChange::changed), (std::vector<std::string>{"data/changed.bin", "grown.txt"}));
    EXPECT_EQ(d.removedFiles, (std::vector<std::string>{"gone.txt"}));
    ASSERT_EQ(d.notes.size(), 1u); // the spelling change
    EXPECT_NE(d.notes[0].find("Mixed/Case.TXT"), std::string::npos);
}

TEST_F(TreeDiffTest, OnlyNewEmptyFoldersNeedEntries)
{
    Put(Old("data/file.txt"), "x");
    // A case-only rename of a folder that holds an equal file.
    Put(New("Data/file.txt"), "x");
    // An empty folder present in both trees needs no entry.
    std::filesystem::create_directories(Old("kept/empty"));
    std::filesystem::create_directories(New("kept/empty"));
    std::filesystem::create_directories(New("logs"));
    // Only the deepest new empty folder is listed; a and a/b are not, as the expected list shows.
    std::filesystem::create_directories(New("a/b/c"));
    // Folder x comes with its new file, but its empty subfolder y still needs its own entry.
    Put(New("x/file.txt"), "new");
    std::filesystem::create_directories(New("x/y"));
    std::filesystem::create_directories(New("Data/Cache")); // in an old folder of other case
    const TreeDifference d = Compare();
    EXPECT_EQ(Names(d.changes, TreeChange::folder), (std::vector<std::string>{"a/b/c", "Data/Cache", "logs", "x/y"}));

    testsupport::TempDir dir;
    // The same name is a file in the old tree and a folder in the new one, which must be refused.
    Put(dir / "old/logs", "a file");
    std::filesystem::create_directories(dir / "new/logs");
    EXPECT_THROW(CompareTrees(dir / "old", dir / "new"), CToolError);
}

TEST_F(TreeDiffTest, PackagesDeliverOnlyNewAndChangedEntries)
{
    // 200000 pattern bytes stored identically in both packages, so blob.bin is never delivered.
    const std::string blob = testsupport::PatternBytes(200000, 3);
    // Old package: a.xml changes, Sub/y.txt gets a new spelling and content, kept.txt stays, and
    // lost.txt disappears.
    tooltest::MakePackage(Old("data/pack.ipf"), {{"a.xml", "<a/>"},
                                                 {"blob.bin", blob},
                                                 {"Sub/y.txt", "y"},
                                                 {"kept.txt", "kept"},
                                                 {"lost.txt", "lost"}});
    tooltest::MakePackage(New("data/pack.ipf"), {{"a.xml", "<a changed='1'/>"},
                                                 {"blob.bin", blob},
                                                 {"SUB/Y.TXT", "Y"},
                                                 {"kept.txt", "kept"},
                                                 {"z/new.dat", "new"}});
    // Packed again with the same entries: other bytes (fresh encryption
    // headers), nothing to deliver.
    tooltest::MakePackage(Old("same.ipf"), {{"one", "1"}, {"two", "2"}});
    tooltest::MakePackage(New("same.ipf"), {{"two", "2"}, {"one", "1"}});
    // A package found only in the new tree is added as a whole file, not as package entries.
    tooltest::MakePackage(New("fresh.ipf"), {{"f", "f"}});

    const TreeDifference d = Compare();
    EXPECT_EQ(Names(d.changes, TreeChange::added), (std::vector<std::string>{"fresh.ipf"}));
    ASSERT_EQ(Names(d.changes, TreeChange::packageEntries), (std::vector<std::string>{"data/pack.ipf"}));
    // Dereferencing is sound because the ASSERT above found exactly one packageEntries change.
    const TreeChange& change = *std::find_if(d.changes.begin(), d.changes.end(),
                                             [](const TreeChange& c) { return c.kind == TreeChange::packageEntries; });
    CArchiveReader package(change.file.path, true);
    std::vector<std::string> delivered;
    // delta.entries are indexes into the new package's headers. The new spelling SUB/Y.TXT is the
    // one delivered.
    for (int index : change.delta.entries)
        delivered.push_back(package.Header(index).m_name);
    EXPECT_EQ(delivered, (std::vector<std::string>{"SUB/Y.TXT", "a.xml", "z/new.dat"}));
    EXPECT_EQ(d.removedEntries, (std::vector<std::string>{"data/pack.ipf: lost.txt"}));

    // The delivered package: just those entries, still a package.
    const std::string source = m_dir / "source.ipf";
    // Writes only the chosen entries to source; reading it back must give their names and new
    // contents.
    WriteSourcePackage(change.file.path, change.delta.entries, source);
    EXPECT_EQ(tooltest::ReadPackage(source),
              (Entries{{"SUB/Y.TXT", "Y"}, {"a.xml", "<a changed='1'/>"}, {"z/new.dat", "new"}}));
}

TEST_F(TreeDiffTest, ADuplicateEntryIsDeliveredOnceAsItsLastCopy)
{
    tooltest::MakePackage(Old("p.ipf"), {{"x", "old"}});
    // Two entries named alike (any case): a merge keeps the last.
    const std::string path = New("p.ipf");
    // The new root must exist before the package file is written into it.
    std::filesystem::create_directories(New(""));
    {
        const std::string one = m_dir / "one";
        const std::string two = m_dir / "two";
        Put(one, "first");
        Put(two, "second");
        CArchiveWriter writer(path, true);
        // Two entries whose names differ only in case, "x" then "X".
        writer.AddFile("x", one, -1);
        writer.AddFile("X", two, -1);
        writer.Close();
    }
    const TreeDifference d = Compare();
    ASSERT_EQ(d.changes.size(), 1u);
    // Index 1 is the second entry, the last copy, which carries "second".
    EXPECT_EQ(d.changes[0].delta.entries, (std::vector<int>{1}));
    // The duplicated name is reported as it is spelled in the entry that is kept.
    EXPECT_EQ(d.changes[0].delta.duplicates, (std::vector<std::string>{"X"}));
}

TEST_F(TreeDiffTest, TreesTheUpdaterCannotFollowAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::string> oldFiles, newFiles;
    };
    // Each case has to throw on its own; the last three use names that a Windows file system
    // cannot hold.
    const Case cases[] = {
        {"file becomes folder", {"a/b"}, {"a/b/c"}},
        {"folder becomes file", {"a/b/c"}, {"a/b"}},
#ifndef _WIN32
        // Trees that a Windows file system cannot hold.
        {"case twins", {"x"}, {"Data/a", "data/b", "DATA/c", "data/A"}},
        {"backslash in a name", {"x"}, {"a\\b"}},
        {"colon in a name", {"x"}, {"c:d"}},
#endif
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        for (const std::string& name : c.oldFiles)
            Put(dir / ("old/" + name), "1");
        for (const std::string& name : c.newFiles)
            Put(dir / ("new/" + name), "2");
        // c.name labels which case failed to throw.
        EXPECT_THROW(CompareTrees(dir / "old", dir / "new"), CToolError) << c.name;
    }
    // Neither root exists.
    EXPECT_THROW(CompareTrees(m_dir / "none", m_dir / "none2"), CToolError);
}

TEST_F(TreeDiffTest, LinksToFilesAreFollowedOthersPassedOver)
{
    Put(m_dir / "outside/real.txt", "real");
    std::filesystem::create_directories(Old(""));
    std::filesystem::create_directories(New(""));
    // The test is skipped where symbolic links cannot be made.
    if (!testsupport::MakeSymlink(m_dir / "outside/real.txt", New("linked.txt")))
        GTEST_SKIP() << "no symbolic links here";
    // A link to a folder and a dangling link are both passed over; only the link to a file counts
    // as added.
    ASSERT_TRUE(testsupport::MakeSymlink(m_dir / "outside", New("loop")));
    ASSERT_TRUE(testsupport::MakeSymlink(m_dir / "nowhere", New("broken")));
    const TreeDifference d = Compare();
    EXPECT_EQ(Names(d.changes, TreeChange::added), (std::vector<std::string>{"linked.txt"}));
}

TEST_F(TreeDiffTest, DamagedPackagesAreNamed)
{
    tooltest::MakePackage(Old("p.ipf"), {{"x", "1"}});
    Put(New("p.ipf"), "this is no package");
    try {
        Compare();
        FAIL() << "a damaged package passed";
    } catch (const CToolError& e) {
        // ToSlashes turns the message's separators into forward slashes, so the new package's path
        // built by New can be found in it.
        EXPECT_NE(platform::ToSlashes(e.what()).find(New("p.ipf")), std::string::npos) << e.what();
    }
}
