// Entry names are data: extraction stays inside its target folder.
#include "tests/unit/zip/ZipTestUtil.h"

#include <filesystem>

using namespace ziptest;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// Writes one entry per name into names.zip inside dir, each holding "content of " plus its name,
// so a later read shows which entry landed where. EXPECT_TRUE is used instead of ASSERT_TRUE
// because gtest's ASSERT macros only work in functions that return void.
std::string ArchiveWith(const TempDir& dir, const std::vector<std::string>& names)
{
    const std::string path = dir / "names.zip";
    CZipPackage zip;
    EXPECT_TRUE(zip.Open(path, CZipPackage::modeCreate));
    for (const std::string& name : names)
        AddEntry(zip, name, "content of " + name);
    zip.Close();
    return path;
}

TEST(ZipExtractSafety, UnsafeNamesAreRefused)
{
    TempDir dir;
    // The order matters: the failure messages index this vector by entry number, so entries must
    // keep the order they were added in. The last name is built with an explicit length of 5 so
    // that the zero byte inside it is kept.
    const std::vector<std::string> hostile = {
        "../evil.txt", "..\\evil.txt", "/abs.txt", "\\abs.txt", "C:evil.txt", "c:\\evil.txt",
        "a/../../evil.txt", "a\\..\\..\\evil.txt", "..", std::string("nul\0x", 5),
    };
    const std::string archive = ArchiveWith(dir, hostile);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    for (int i = 0; i < zip.GetCount(); ++i) {
        // Each hostile name is tried both with folder paths kept and with only the last component,
        // so that dropping the folders cannot let a bad name through.
        for (bool keepPaths : {true, false}) {
            try {
                zip.ExtractEntry(nullptr, 0, 0, i, dir / "inst/target", keepPaths);
                ADD_FAILURE() << "extracted " << hostile[static_cast<std::size_t>(i)];
            } catch (const CZipException& e) {
                // A refusal must be reported as badZipFile and not under any other cause.
                EXPECT_EQ(e.m_cause, CZipException::badZipFile) << hostile[static_cast<std::size_t>(i)];
            }
        }
    }
    // a new name given by the caller is checked the same way
    EXPECT_THROW(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "inst/target", true, "../x.txt"), CZipException);
    // No attempt may have left a file beside the temporary folder or next to inst; "inst/evil.txt"
    // catches a climb of exactly one level out of inst/target.
    for (const char* outside : {"evil.txt", "inst/evil.txt", "abs.txt", "x.txt"})
        EXPECT_FALSE(PathExists(dir / outside)) << outside;
    // A leading slash must not reach the root of the file system.
    EXPECT_FALSE(PathExists("/abs.txt"));
}

TEST(ZipExtractSafety, OddButHarmlessNamesAreOrdinary)
{
    TempDir dir;
    // Each name has dots, a "." component, a doubled separator or a backslash, but none of them
    // leaves the target folder, so each must extract normally.
    std::vector<std::string> names = {"v1..2.dat", "a/./b.txt", "c//d.txt", "e\\f.txt", "..i"};
#ifndef _WIN32
    // Windows has no names that end in a dot.
    names.insert(names.end(), {"...", "g/h.."});
#endif
    const std::string archive = ArchiveWith(dir, names);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    for (int i = 0; i < zip.GetCount(); ++i)
        ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, i, dir / "t")) << i;
    EXPECT_EQ(ReadFile(dir / "t/v1..2.dat"), "content of v1..2.dat");
    EXPECT_EQ(ReadFile(dir / "t/a/b.txt"), "content of a/./b.txt");
    EXPECT_EQ(ReadFile(dir / "t/c/d.txt"), "content of c//d.txt");
    EXPECT_EQ(ReadFile(dir / "t/e/f.txt"), "content of e\\f.txt");
    EXPECT_EQ(ReadFile(dir / "t/..i"), "content of ..i");
#ifndef _WIN32
    EXPECT_EQ(ReadFile(dir / "t/..."), "content of ...");
    EXPECT_EQ(ReadFile(dir / "t/g/h.."), "content of g/h..");
#endif
    // without paths only the last component is used
    ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 1, dir / "flat", false));
    EXPECT_EQ(ReadFile(dir / "flat/b.txt"), "content of a/./b.txt");
}

TEST(ZipExtractSafety, SymbolicLinksAreNotFollowed)
{
    TempDir dir;
    fs::create_directories(dir / "outside");
    testsupport::WriteFile(dir / "outside/victim.txt", "keep me");
    fs::create_directories(dir / "t");
    // The test is skipped where the platform or its rights do not allow symbolic links to be
    // created.
    if (!testsupport::MakeSymlink(dir / "outside", dir / "t/linkdir"))
        GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(testsupport::MakeSymlink(dir / "outside/victim.txt", dir / "t/file.txt"));

    const std::string archive = ArchiveWith(dir, {"linkdir/victim.txt", "file.txt", "linkdir/new.txt"});
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    // Entry 0 would write through linkdir into the outside folder, so it must throw instead.
    EXPECT_THROW(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "t"), platform::CBigFileException);
    // the archive is usable after the refusal
    ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 1, dir / "t"));
    EXPECT_THROW(zip.ExtractEntry(nullptr, 0, 0, 2, dir / "t"), platform::CBigFileException);
    // The file the links point at keeps its content, and no new file appears beside it.
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "keep me");
    EXPECT_FALSE(PathExists(dir / "outside/new.txt"));
    EXPECT_FALSE(fs::is_symlink(dir / "t/file.txt"));
    EXPECT_EQ(ReadFile(dir / "t/file.txt"), "content of file.txt");
}

TEST(ZipExtractSafety, ExistingFoldersAreMatchedWithoutCase)
{
    TempDir dir;
    // The folders on disk use mixed case. Both entries spell them differently and must reuse them.
    fs::create_directories(dir / "t/Data/Sub");
    testsupport::WriteFile(dir / "t/Data/Sub/Old.TXT", "old");
    const std::string archive = ArchiveWith(dir, {"data/sub/old.txt", "DATA/SUB/new.txt"});
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "t"));
    ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 1, dir / "t"));
    EXPECT_EQ(ReadFile(dir / "t/Data/Sub/Old.TXT"), "content of data/sub/old.txt");
    EXPECT_EQ(ReadFile(dir / "t/Data/Sub/new.txt"), "content of DATA/SUB/new.txt");
    // No second folder beside the first (whatever the file system's case rule).
    std::vector<std::string> folders;
    // Lists the top level of t. A case-sensitive file system would also show "data" and "DATA"
    // here if the matching failed.
    for (const auto& entry : fs::directory_iterator(dir / "t"))
        folders.push_back(entry.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{"Data"});
}

} // namespace
