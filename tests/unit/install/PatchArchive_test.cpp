/*
 * Tests ApplyPatchArchive by building real zip archives and applying them to the fixture's
 * installation. Source trees are written under m_src and packed into P("1234.zip") in the
 * installation, either by Info-ZIP with split volumes or by a python script for names Info-ZIP
 * would not write. Apply hands revision 1234 to ApplyPatchArchive. Installed() then compares the
 * result with the volumes left out. Settle plays the end of a successful revision, while
 * RecoverWorkingFiles called in its place plays an interrupted one. CStopAfterPolls wraps the
 * fixture window to request a stop after a set number of polls, and DiskFullTest reruns the
 * fixture on a 1 MiB tmpfs.
 */
#include "format/PatchVolume.h"
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "InstallFixture.h"
#include "PackageFixture.h"
#include "platform/FileSystem.h"
#include "tests/support/Host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

namespace {

using installtest::InstallTest;
using installtest::PackageEntries;
using Files = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// One word of a shell command of the outside tools (Host.h).
std::string Quote(const std::string& text)
{
    return testsupport::ToolArgument(text);
}

void Shell(const std::string& command)
{
    // ASSERT_EQ inside a void helper returns only from the helper: the calling test is marked
    // failed but keeps running, and the failure message shows the whole command.
    ASSERT_EQ(testsupport::RunTool(command), 0) << command;
}

// Adds a second temporary tree for archive sources and helpers that pack it, so the sources never
// appear in the installation's tree.
class PatchArchiveTest : public InstallTest {
protected:
    // The revision's tree is built under m_src and packed by Info-ZIP.
    void Src(const std::string& rel, const std::string& bytes) { installtest::Put(m_src / rel, bytes); }

    // zip -s: volumes 1234.z01, 1234.z02, ... and 1234.zip in the installation.
    void ZipSplit(const std::string& items, const char* split = "64k")
    {
        // Runs inside m_src so entry names are relative to it. The items are not quoted, so
        // several names separated by spaces can be passed, as "data 1234x top.txt". The 64k
        // default splits the test data of a few hundred KB into several volumes.
        Shell("cd " + Quote(m_src.Path()) + " && zip -q -r -s " + split + " " + Quote(P("1234.zip")) + " " + items);
    }

    // Archives with names Info-ZIP would not write: python's zipfile.
    void ZipNames(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // The script is plain text: each name is escaped so it fits in a single-quoted python
        // literal, while data goes into b'...' unescaped, so callers pass only plain text data.
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
        for (const auto& [name, data] : entries) {
            std::string escaped;
            // Backslash and single quote get a backslash in front, so the name a\b is written as
            // 'a\\b'.
            for (char c : name)
                escaped += (c == '\\' || c == '\'') ? std::string("\\") + c : std::string(1, c);
            script += "z.writestr('" + escaped + "', b'" + data + "')\n";
        }
        script += "z.close()\n";
        // The script lives in m_src rather than the installation, so it never shows up in
        // Installed().
        installtest::Put(m_src / "make.py", script);
        Shell("python3 " + Quote(m_src / "make.py") + " " + Quote(P("1234.zip")));
    }

    // A last volume is part 0 and any other is part 1. NumberedVolumeDoesNothing shows that a
    // non-last volume returns true and writes nothing.
    bool Apply(ApplyResult& result, bool isLast = true)
    {
        PatchVolume volume;
        volume.isLast = isLast;
        volume.revision = 1234;
        volume.part = isLast ? 0 : 1;
        return ApplyPatchArchive(m_dlg, volume, result);
    }

    // The installation without the downloaded volumes.
    Files Installed() const
    {
        Files tree = Tree();
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.rfind("1234.z", 0) == 0 ? tree.erase(it) : std::next(it);
        return tree;
    }

    // Releases the backups kept for rollback, then finishes only when a working file marked
    // ".arrange" is still present.
    void Settle()
    {
        ReleaseBackups();
        if (AnyWorkingFile(".arrange"))
            ArrangeWorkingFiles(m_dlg);
    }

    testsupport::TempDir m_src;
};

// Entries under the leading revision folder 1234/ land at the installation's root. A deeper folder
// such as bgm1234 keeps its name, because only the leading folder is stripped.
TEST_F(PatchArchiveTest, SplitArchiveUnderTheRevisionFolderIsWrittenWithoutIt)
{
    const std::string a = testsupport::PatternBytes(100000, 1);
    const std::string b = testsupport::PatternBytes(150000, 2);
    Src("1234/data/a.txt", a);
    Src("1234/data/sub/b.bin", b);
    Src("1234/readme.txt", "hello");
    Src("1234/sound/bgm1234/x.ogg", "ogg");
    // About 250 KB of sources at the 64k split must give at least two numbered volumes, which the
    // next two lines check.
    ZipSplit("1234");
    ASSERT_TRUE(fs::exists(P("1234.z01")));
    ASSERT_TRUE(fs::exists(P("1234.z02")));
    // An installed file is replaced, so data/a.txt.backup keeps "old a" until the revision is
    // settled.
    Put("data/a.txt", "old a");

    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    // No .ipf entry is present, so merging is never switched on.
    EXPECT_EQ(m_dlg.m_merging, 0);
    EXPECT_EQ(Installed(), (Files{{"data/", ""}, {"data/a.txt", a}, {"data/a.txt.backup", "old a"}, {"data/sub/", ""},
                                 {"data/sub/b.bin", b}, {"readme.txt", "hello"}, {"sound/", ""},
                                 {"sound/bgm1234/", ""}, {"sound/bgm1234/x.ogg", "ogg"}}));
    // Replacing an installed file shows its progress.
    ASSERT_FALSE(Posted(WM_UPDATER_FILE_PERCENT).empty());
    EXPECT_EQ(Posted(WM_UPDATER_FILE_PERCENT).back(), 100u);

    // Settling removes the backup and leaves the new content in place.
    Settle();
    EXPECT_EQ(Installed().count("data/a.txt.backup"), 0u);
    EXPECT_EQ(Installed().at("data/a.txt"), a);
}

// Only a leading folder named exactly 1234 is stripped, so 1234x/ and the top-level entries keep
// their paths.
TEST_F(PatchArchiveTest, ArchiveWithoutTheFolderKeepsItsPaths)
{
    const std::string big = testsupport::PatternBytes(200000, 3);
    Src("data/big.bin", big);
    Src("1234x/y.txt", "y");
    Src("top.txt", "t");
    ZipSplit("data 1234x top.txt");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    EXPECT_EQ(Installed(), (Files{{"data/", ""}, {"data/big.bin", big}, {"1234x/", ""}, {"1234x/y.txt", "y"},
                                 {"top.txt", "t"}}));
}

TEST_F(PatchArchiveTest, NumberedVolumeDoesNothing)
{
    ApplyResult result;
    EXPECT_TRUE(Apply(result, false));
    EXPECT_TRUE(Installed().empty());
}

// The archive's letter case differs from the installation's. A matched file or folder keeps the
// installed name: DATA/README.TXT ends as Data/ReadMe.txt. A new file keeps its own name inside
// the matched folder, as data2/New.txt does.
TEST_F(PatchArchiveTest, NamesMatchTheInstallationWithoutRegardToCase)
{
    Put("Data/ReadMe.txt", "old");
    Put("data2/keep.txt", "k");
    installtest::MakePackage(P("Data/x.ipf"), {{"a.xml", "old a"}, {"b.xml", "b"}});
    installtest::MakePackage(m_src / "1234/DATA/X.IPF", {{"A.XML", "new a"}, {"c.xml", "c"}});
    Src("1234/DATA/README.TXT", "new");
    Src("1234/DATA2/New.txt", "n");
    ZipSplit("1234");

    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    const Files tree = Installed();
    EXPECT_EQ(tree.at("Data/ReadMe.txt"), "new");
    EXPECT_EQ(tree.at("data2/New.txt"), "n");
    EXPECT_EQ(tree.count("DATA/"), 0u);
    EXPECT_EQ(tree.count("Data/X.IPF"), 0u);
    // Package entries also match regardless of case: A.XML replaces a.xml under the archive's
    // name, and it and the new c.xml follow the kept b.xml.
    EXPECT_EQ(installtest::ReadPackage(P("Data/x.ipf")),
              (PackageEntries{{"b.xml", "b"}, {"A.XML", "new a"}, {"c.xml", "c"}}));
    EXPECT_EQ(tree.size(), 6u); // Data/, ReadMe.txt, x.ipf, data2/, keep.txt, New.txt
}

// readme.ipf.txt is replaced whole, and new.ipf has no installed package to merge into, so it is
// written as it stands. Only p.ipf is merged, keeping k and adding n.
TEST_F(PatchArchiveTest, OnlyFilesWithTheIpfExtensionAreMerged)
{
    Put("readme.ipf.txt", "old text");
    installtest::MakePackage(P("p.ipf"), {{"k", "keep"}});
    Src("1234/readme.ipf.txt", "new text");
    Src("1234/new.ipf", "not merged: the installation has none");
    installtest::MakePackage(m_src / "1234/p.ipf", {{"n", "new"}});
    ZipSplit("1234");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    const Files tree = Installed();
    EXPECT_EQ(tree.at("readme.ipf.txt"), "new text");
    EXPECT_EQ(tree.at("new.ipf"), "not merged: the installation has none");
    EXPECT_EQ(installtest::ReadPackage(P("p.ipf")), (PackageEntries{{"k", "keep"}, {"n", "new"}}));
    EXPECT_EQ(tree.size(), 3u);
}

TEST_F(PatchArchiveTest, UnsafeNamesRefuseTheArchiveBeforeAnythingIsWritten)
{
    // Besides unsafe names, an entry beneath the earlier file 1234/first.txt
    // (in any letter case) has no place in the installation.
    for (const char* bad : {"../evil.txt", "/abs.txt", "C:/x.txt", "c:x.txt", "a/../../x.txt", "1234/../../x.txt",
                            "a\\..\\..\\x.txt", "\\abs.txt", "1234/*.txt", "1234/a?.txt", "1234/first.txt/x.txt",
                            "1234/FIRST.TXT/x/y.txt"}) {
        // Each name gets a fresh root. The archive puts valid entries first and the bad one last,
        // so keep.txt still reading "k" and first.txt being absent prove the whole archive is
        // checked before anything is written.
        EmptyRoot();
        Put("keep.txt", "k");
        ZipNames({{"1234/first.txt", "f"}, {"1234/keep.txt", "overwritten?"}, {bad, "x"}});
        ApplyResult result;
        EXPECT_FALSE(Apply(result)) << bad;
        EXPECT_EQ(result.code, ApplyFailure::DamagedPatch) << bad;
        // The refusal names the archive, not the entry.
        EXPECT_EQ(result.message, P("1234.zip")) << bad;
        EXPECT_EQ(Installed(), (Files{{"keep.txt", "k"}})) << bad;
        // The escape target two folders above the root must not exist.
        EXPECT_FALSE(fs::exists(fs::path(m_root.Path()).parent_path().parent_path() / "evil.txt"));
    }
}

TEST_F(PatchArchiveTest, DamagedArchiveIsPatchDataFailure)
{
    Src("1234/a.bin", testsupport::PatternBytes(100000, 4));
    ZipSplit("1234");
    const std::string zip = P("1234.zip");
    // Cutting 10 bytes from the end of the last volume damages the archive's closing records.
    fs::resize_file(zip, fs::file_size(zip) - 10);
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
    EXPECT_EQ(result.message, zip);
    EXPECT_TRUE(Installed().empty());
}

// The box names only the archive; updater.log tells support why it was
// refused: the zip component's cause and the entry being read, or what is
// wrong with an entry's name.
TEST_F(PatchArchiveTest, TheLogSaysWhyAnArchiveWasRefused)
{
    const std::string seeds = m_src / "seeds";
    // A helper script in the source tree writes sample malformed archives into m_src/seeds.
    Shell("python3 " + Quote(std::string(VH_SOURCE_DIR) + "/fuzz/corpus/make_zip_seeds.py") + " " + Quote(seeds));
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* line;
    };
    // Each expected line has %s for the archive path. The unsafe-name case pins only the prefix up
    // to the entry, not the reason text after it.
    const Case cases[] = {
        {"overlapping records", [&] { fs::copy_file(seeds + "/overlap-bomb.zip", P("1234.zip")); },
         "patch archive refused: %s: central directory: zip cause 10 (damaged archive)"},
        {"an entry whose data overlaps", [&] { fs::copy_file(seeds + "/overlap-local-extra.zip", P("1234.zip")); },
         "patch archive refused: %s: entry \"a.txt\": zip cause 10 (damaged archive)"},
        {"a bad CRC", [&] {
             ZipNames({{"1234/a.txt", "aaaa"}, {"1234/b.txt", "bbbb"}});
             std::string bytes = Get("1234.zip");
             // The search for a central-directory record signature starts 4 bytes after the first
             // match, so it finds the record of the second entry, 1234/b.txt.
             const std::size_t central = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02") + 4);
             // In the zip format, offset 16 of a central-directory record holds the entry's
             // CRC-32. Flipping its lowest bit gives cause 11 for b.txt, while a.txt still reads
             // cleanly.
             bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 1);
             Put("1234.zip", bytes);
         },
         "patch archive refused: %s: entry \"1234/b.txt\": zip cause 11 (CRC-32 mismatch)"},
        {"an unsafe name", [&] { ZipNames({{"1234/a.txt", "a"}, {"1234/../../x.txt", "x"}}); },
         "patch archive refused: %s: entry \"1234/../../x.txt\": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first: fs::copy_file fails when the target exists, and an earlier
        // case's log line must not satisfy this case's search.
        fs::remove(P("1234.zip"));
        fs::remove(P("updater.log"));
        c.make();
        ApplyResult result;
        EXPECT_FALSE(Apply(result));
        EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
        char line[512];
        std::snprintf(line, sizeof line, c.line, P("1234.zip").c_str());
        const std::string log = Get("updater.log");
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// A stop requested before the first entry ends the apply as Other, with the installed file
// untouched.
TEST_F(PatchArchiveTest, StopRequestStopsBeforeTheNextEntry)
{
    Put("a.txt", "old");
    Src("1234/a.txt", "new");
    ZipSplit("1234");
    m_dlg.m_stopRequested = true;
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::Other);
    EXPECT_EQ(Installed(), (Files{{"a.txt", "old"}}));
}

// The window as the extraction sees it, with a stop request that comes
// after a given number of polls.
class CStopAfterPolls : public IInstallProgress {
public:
    // m_left holds the polls still answered with "go on". With polls = 3, calls one to three
    // return false (m_left goes 2, 1, 0) and the fourth returns true.
    CStopAfterPolls(IInstallProgress& window, int polls) : m_window(window), m_left(polls) {}
    bool StopRequested() override
    {
        ++m_polls;
        return --m_left < 0;
    }
    // Reads the state without using up a poll.
    bool IsStopRequested() const override { return m_left < 0; }
    void SetStatus(const std::string& text, const std::string& detail) override { m_window.SetStatus(text, detail); }
    void PostFilePercent(std::int32_t value) override { m_window.PostFilePercent(value); }
    void PostFilePercentOf(std::uint64_t done, std::uint64_t total) override { m_window.PostFilePercentOf(done, total); }
    void PostFileProgress(std::int32_t done, std::int32_t total, int mode) override
    {
        m_window.PostFileProgress(done, total, mode);
    }
    ExtractionMessages ExtractionTarget() override { return m_window.ExtractionTarget(); }
    void SetMerging(bool on) override { m_window.SetMerging(on); }

    // Counts every StopRequested call, including the one that requests the stop.
    int m_polls = 0;

private:
    IInstallProgress& m_window;
    int m_left;
};

// A 4 MiB entry in 1 MiB volumes. With 3 free polls, the stop comes on the fourth poll, which
// falls inside the entry. The partly written file is dropped, and big.bin keeps "old".
TEST_F(PatchArchiveTest, StopRequestStopsInsideALargeEntry)
{
    Put("big.bin", "old");
    std::string big(4 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    Src("1234/big.bin", big);
    ZipSplit("1234", "1m");
    // One poll before the entry, then one after each block of it.
    CStopAfterPolls window(m_dlg, 3);
    PatchVolume volume{true, 1234, 0};
    ApplyResult result;
    EXPECT_FALSE(ApplyPatchArchive(window, volume, result));
    EXPECT_EQ(result.code, ApplyFailure::Other);
    EXPECT_EQ(window.m_polls, 4);
    EXPECT_EQ(Installed(), (Files{{"big.bin", "old"}}));
}

TEST_F(PatchArchiveTest, InterruptedRevisionRollsBackAndAppliesAgainToTheSameEnd)
{
    Put("data/a.txt", "old a");
    installtest::MakePackage(P("data/p.ipf"), {{"x", "old x"}, {"y", "y"}});
    Src("1234/data/a.txt", "new a");
    Src("1234/data/b.txt", "new b");
    installtest::MakePackage(m_src / "1234/data/p.ipf", {{"x", "new x"}});
    ZipSplit("1234");
    const Files before = Installed();

    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    // Cut off before the backups were released: the next start rolls back.
    RecoverWorkingFiles(m_dlg);
    Files rolledBack = before;
    rolledBack["data/b.txt"] = "new b"; // new files stay; nothing to restore
    EXPECT_EQ(Installed(), rolledBack);
    EXPECT_EQ(installtest::ReadPackage(P("data/p.ipf")), (PackageEntries{{"x", "old x"}, {"y", "y"}}));

    // A second apply over the rolled-back tree reaches the same end. The merged package keeps y
    // and appends the new x. The four entries are data/, a.txt, b.txt and p.ipf.
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    const Files once = Installed();
    EXPECT_EQ(once.at("data/a.txt"), "new a");
    EXPECT_EQ(once.at("data/b.txt"), "new b");
    EXPECT_EQ(installtest::ReadPackage(P("data/p.ipf")), (PackageEntries{{"y", "y"}, {"x", "new x"}}));
    EXPECT_EQ(once.size(), 4u);
}

// prefix followed by the number (built by appending: GCC 12 warns wrongly
// about literal + std::to_string at -O3).
std::string Numbered(const char* prefix, int number)
{
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// The files of a tree, without its folders.
Files FilesOf(Files tree)
{
    // Tree() marks folders with a trailing '/', as the expected lists show, so those entries are
    // dropped.
    for (auto it = tree.begin(); it != tree.end();)
        it = !it->first.empty() && it->first.back() == '/' ? tree.erase(it) : std::next(it);
    return tree;
}

// More files than one batch holds, in one folder and across folders, some
// replacing installed files: every file arrives, each replaced one keeps its
// backup until the revision is settled, and no working copy stays behind.
TEST_F(PatchArchiveTest, ThousandsOfFilesArriveWholeAcrossBatches)
{
    constexpr int kFiles = 2200;
    Files expected;
    for (int i = 0; i < kFiles; ++i) {
        // Odd i put 1100 files in the single folder one/, and even i spread over many/d0 to
        // many/d36 by i % 37. For example, 2000 % 37 = 2, giving many/d2/f2000.
        const std::string name = (i % 2 ? std::string("one/") : Numbered("many/d", i % 37) + "/") + Numbered("f", i);
        // Every hundredth i is preinstalled. All of those i are even, so the 22 old files sit
        // under many/.
        if (i % 100 == 0)
            Put(name, Numbered("old ", i));
        Src("1234/" + name, Numbered("new ", i));
        expected[name] = Numbered("new ", i);
    }
    ZipSplit("1234", "1m");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Files backups;
    for (const auto& [name, bytes] : Installed()) {
        // No ".copying" working copy may be left once the apply returns.
        ASSERT_EQ(name.find(".copying"), std::string::npos) << name;
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".backup") == 0)
            backups[name] = bytes;
    }
    // 2200 / 100 = 22 replaced files, each with exactly one backup until Settle.
    EXPECT_EQ(backups.size(), static_cast<std::size_t>(kFiles / 100));
    EXPECT_EQ(backups["many/d2/f2000.backup"], "old 2000");
    Settle();
    EXPECT_EQ(FilesOf(Installed()), expected);
}

// An archive may carry one file twice, the second time in other letters;
// the later entry wins and the file keeps the name the installation gives
// it, though the first one had not reached the disk for good yet.
TEST_F(PatchArchiveTest, AFileTwiceInOneArchiveEndsWithTheLaterEntry)
{
    Put("Data/Old.txt", "installed");
    // The second pair names the same files in other letters. New.txt did not exist before, yet its
    // second entry still lands on the Data/New.txt that the first entry created, and both files
    // end with "second".
    ZipNames({{"1234/Data/New.txt", "first"},
              {"1234/Data/Old.txt", "first"},
              {"1234/data/NEW.TXT", "second"},
              {"1234/DATA/old.TXT", "second"}});
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    EXPECT_EQ(FilesOf(Installed()), (Files{{"Data/New.txt", "second"}, {"Data/Old.txt", "second"}}));
}

// A stop in the middle of thousands of files leaves no working copy, and
// the next start puts the installation back and applies it all again.
TEST_F(PatchArchiveTest, StopAmidBatchesLeavesNoCopyAndAppliesAgain)
{
    Files expected;
    // 2200 files spread over d0 to d6, and every tenth one (220 in all) is preinstalled with
    // "old".
    for (int i = 0; i < 2200; ++i) {
        const std::string name = Numbered("d", i % 7) + Numbered("/f", i);
        if (i % 10 == 0)
            Put(name, "old");
        Src("1234/" + name, Numbered("new ", i));
        expected[name] = Numbered("new ", i);
    }
    ZipSplit("1234", "1m");
    const Files before = Installed();
    // Two polls a file: the first batch is handed on, the second is not.
    CStopAfterPolls window(m_dlg, 4200);
    PatchVolume volume{true, 1234, 0};
    ApplyResult result;
    EXPECT_FALSE(ApplyPatchArchive(window, volume, result));
    std::size_t backups = 0;
    for (const auto& entry : Installed()) {
        ASSERT_EQ(entry.first.find(".copying"), std::string::npos) << entry.first;
        backups += entry.first.find(".backup") != std::string::npos;
    }
    // Backups existing after the stop show that files had already replaced installed ones.
    EXPECT_GT(backups, 0u) << "the first batch went into place";
    // Recovery must bring back each preinstalled file's old content, even though part of the
    // revision had been applied.
    RecoverWorkingFiles(m_dlg);
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(Get(name), bytes) << name;

    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    EXPECT_EQ(FilesOf(Installed()), expected);
}

// A replaced file allows what the installed one allowed (the game's program
// stays executable, a package keeps its mode through the merge); a new file
// takes the execute bits its entry records (Info-ZIP keeps the Unix mode).
TEST_F(PatchArchiveTest, PermissionBitsSurviveReplacementAndArriveWithNewFiles)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so none of the Unix mode checks run on Windows.
    GTEST_SKIP() << "Unix permission bits";
#endif
    using fs::perms;
    // Modes 0755 and 0600 as std::filesystem perms.
    const perms rwxr_xr_x = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                            perms::others_exec;
    const perms rw_______ = perms::owner_read | perms::owner_write;
    Put("release/vh.exe", "old game");
    fs::permissions(P("release/vh.exe"), rwxr_xr_x);
    installtest::MakePackage(P("data.ipf"), {{"k", "keep"}});
    fs::permissions(P("data.ipf"), rw_______);
    Src("1234/release/vh.exe", "new game");
    // The new vh.exe entry carries 0640, yet the installed file's 0755 must win after replacement.
    fs::permissions(m_src / "1234/release/vh.exe", perms::owner_read | perms::owner_write | perms::group_read);
    Src("1234/release/tool.sh", "#!/bin/sh\n");
    // tool.sh is new, so its mode comes from the entry, and only owner execute is required.
    fs::permissions(m_src / "1234/release/tool.sh", rwxr_xr_x);
    Src("1234/readme.txt", "text");
    installtest::MakePackage(m_src / "1234/data.ipf", {{"n", "new"}});
    ZipSplit("1234");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    EXPECT_EQ(Get("release/vh.exe"), "new game");
    EXPECT_EQ(fs::status(P("release/vh.exe")).permissions(), rwxr_xr_x);
    EXPECT_EQ(installtest::ReadPackage(P("data.ipf")), (PackageEntries{{"k", "keep"}, {"n", "new"}}));
    EXPECT_EQ(fs::status(P("data.ipf")).permissions(), rw_______);
    const perms tool = fs::status(P("release/tool.sh")).permissions();
    EXPECT_EQ(tool & perms::owner_exec, perms::owner_exec);
    EXPECT_EQ(fs::status(P("readme.txt")).permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec),
              perms::none);
}

TEST_F(PatchArchiveTest, ReadOnlyInstalledFileIsAFileError)
{
    Put("a.txt", "old");
    // A read-only installed file makes the apply a FileError that names the file, leaving the old
    // content.
    ASSERT_TRUE(platform::SetFileAttributes(P("a.txt"), platform::FILE_ATTRIBUTE_READONLY));
    Src("1234/a.txt", "new");
    ZipSplit("1234");
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_NE(result.message.find("a.txt"), std::string::npos) << result.message;
    EXPECT_EQ(Installed(), (Files{{"a.txt", "old"}}));
}

TEST_F(PatchArchiveTest, NothingIsWrittenThroughALinkOutOfTheInstallation)
{
    testsupport::TempDir outside;
    // The installation's data folder is a link to an outside directory. Writing data/x.txt through
    // it is refused as a FileError, and the outside directory stays empty. Systems without link
    // support skip the test.
    if (!testsupport::MakeSymlink(outside.Path(), P("data")))
        GTEST_SKIP() << "no symbolic links here";
    Src("1234/data/x.txt", "x");
    ZipSplit("1234");
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST_F(PatchArchiveTest, AnInstalledFileBehindALinkIsNotReplaced)
{
    testsupport::TempDir outside;
    // Same as above, with a file already present behind the link; it must keep "outside".
    installtest::Put(outside / "x.txt", "outside");
    if (!testsupport::MakeSymlink(outside.Path(), P("data")))
        GTEST_SKIP() << "no symbolic links here";
    Src("1234/data/x.txt", "x");
    ZipSplit("1234");
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_EQ(installtest::Tree(outside.Path()), (Files{{"x.txt", "outside"}}));
}

// An installed file that is a link out of the installation is replaced by a
// plain file: nothing is written through the link, and settling the
// revision (its backup is the link) leaves what it pointed to as it was.
TEST_F(PatchArchiveTest, AnInstalledLinkToAFileIsReplacedNotWrittenThrough)
{
    testsupport::TempDir outside;
    installtest::Put(outside / "a.txt", "outside");
    // Mode 0640 on the target lets the test check that settling did not change what the link
    // pointed to.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(outside / "a.txt", mode);
    if (!testsupport::MakeSymlink(outside / "a.txt", P("a.txt")))
        GTEST_SKIP() << "no symbolic links here";
    Src("1234/a.txt", "new");
    ZipSplit("1234");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    Settle();
    EXPECT_FALSE(fs::is_symlink(P("a.txt")));
    EXPECT_EQ(Installed(), (Files{{"a.txt", "new"}}));
    EXPECT_EQ(installtest::Tree(outside.Path()), (Files{{"a.txt", "outside"}}));
    EXPECT_EQ(fs::status(outside / "a.txt").permissions(), mode);
}

TEST_F(PatchArchiveTest, ALinkInTheArchiveIsWrittenAsAPlainFile)
{
    Src("1234/target.txt", "t");
    fs::create_directories(m_src / "1234");
    if (!testsupport::MakeSymlink("/etc/hostname", m_src / "1234/link"))
        GTEST_SKIP() << "no symbolic links here";
    // -y stores the link as a link rather than its target's content, and no -s gives a single-file
    // archive.
    Shell("cd " + Quote(m_src.Path()) + " && zip -q -y -r " + Quote(P("1234.zip")) + " 1234");
    ApplyResult result;
    ASSERT_TRUE(Apply(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    EXPECT_FALSE(fs::is_symlink(P("link")));
    EXPECT_TRUE(fs::is_regular_file(P("link")));
}

// The installation on a file system that fills up: the platform's text, code
// 0, and no installed file half-written or lost.
class DiskFullTest : public PatchArchiveTest {
protected:
    // Mounts a 1 MiB tmpfs under m_root and moves the installation and current directory onto it,
    // skipping when the mount command fails. m_mounted is set only after success, so TearDown,
    // which gtest runs even after a skip, unmounts only a real mount.
    void SetUp() override
    {
        PatchArchiveTest::SetUp();
        m_mount = m_root / "small/";
        fs::create_directories(m_mount);
        if (testsupport::RunTool("mount -t tmpfs -o size=1m vhtest " + Quote(m_mount) + " 2>/dev/null") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        m_mounted = true;
        SetInstallFolder(m_mount);
        ASSERT_TRUE(platform::SetCurrentDirectory(m_mount));
    }
    void TearDown() override
    {
        // Leaves the mount before unmounting it.
        platform::SetCurrentDirectory(m_root.Path());
        if (m_mounted)
            // Lazily: wine may still hold the folder for a moment.
            testsupport::RunTool("umount -l " + Quote(m_mount));
        PatchArchiveTest::TearDown();
    }

    std::string m_mount;
    bool m_mounted = false;
};

TEST_F(DiskFullTest, ReplacedFileStaysWholeWhenTheDiskFills)
{
    // The old 100000 bytes, a stored (-0) archive of over 400000 bytes and a 300000-byte filler
    // take about 800000 of the 1048576 bytes. That leaves less than the 400000 bytes the new copy
    // needs, so writing it fails.
    const std::string old = testsupport::PatternBytes(100000, 7);
    installtest::Put(m_mount + "a.bin", old);
    Src("1234/a.bin", testsupport::PatternBytes(400000, 8));
    Shell("cd " + Quote(m_src.Path()) + " && zip -q -0 -r " + Quote(m_mount + "1234.zip") + " 1234");
    installtest::Put(m_mount + "filler", testsupport::PatternBytes(300000, 9));
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_NE(result.message.find("a.bin"), std::string::npos) << result.message;
    EXPECT_EQ(installtest::Get(m_mount + "a.bin"), old);
    // The failed working copy is removed and the installed file is left whole.
    EXPECT_FALSE(fs::exists(m_mount + "a.bin.copying"));
}

// The merge writes a new package next to the installed one on the nearly full mount. On failure,
// the original must read as before and no p.ipf.copying may remain.
TEST_F(DiskFullTest, PackageStaysWholeWhenTheDiskFillsDuringTheMerge)
{
    const PackageEntries installed = {{"a", testsupport::PatternBytes(300000, 1), 0}, {"b", "b"}};
    installtest::MakePackage(m_mount + "p.ipf", installed);
    installtest::MakePackage(m_src / "1234/p.ipf", {{"b", testsupport::PatternBytes(200000, 2), 0}});
    Shell("cd " + Quote(m_src.Path()) + " && zip -q -0 -r " + Quote(m_mount + "1234.zip") + " 1234");
    ApplyResult result;
    EXPECT_FALSE(Apply(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_EQ(installtest::ReadPackage(m_mount + "p.ipf"), installed);
    EXPECT_FALSE(fs::exists(m_mount + "p.ipf.copying"));
}

} // namespace
