#include "platform/FileSystem.h"

#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::set<std::string> FindAll(const std::string& pattern)
{
    std::set<std::string> names;
    platform::FindData data;
    platform::CFindHandle find;
    if (!find.First(pattern, data))
        return names;
    do
        names.insert(data.name);
    while (find.Next(data));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_NO_MORE_FILES);
    return names;
}

} // namespace

TEST(FindFile, DeliversEveryEntryWithDotsForStarPatterns)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "abc");
    WriteFile(dir / "B.DAT", "");
    std::filesystem::create_directory(dir / "sub");
    const std::set<std::string> all{".", "..", "a.txt", "B.DAT", "sub"};
    EXPECT_EQ(FindAll(dir / "*.*"), all);
    EXPECT_EQ(FindAll(dir / "*"), all);
    EXPECT_EQ(FindAll(dir / "*.txt"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(FindAll(dir / "b.dat"), std::set<std::string>{"B.DAT"});
    EXPECT_EQ(FindAll(dir / "?.DaT"), std::set<std::string>{"B.DAT"});

    const std::string before = platform::GetCurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(dir.Path()));
    EXPECT_EQ(FindAll("*.*"), all);
    ASSERT_TRUE(platform::SetCurrentDirectory(before));
}

TEST(FindFile, RecordsAttributesAndSizes)
{
    TempDir dir;
    WriteFile(dir / "five", "12345");
    std::filesystem::create_directory(dir / "folder");
    platform::FindData data;
    platform::CFindHandle find;
    ASSERT_TRUE(find.First(dir / "FIVE", data));
    EXPECT_EQ(data.name, "five");
    EXPECT_EQ(data.size, 5u);
    EXPECT_FALSE(data.IsDirectory());
    EXPECT_EQ(data.attributes & platform::FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(find.First(dir / "Folder", data));
    EXPECT_TRUE(data.IsDirectory());
    EXPECT_EQ(data.name, "folder");
}

TEST(FindFile, ReportsTheErrorsWindowsReports)
{
    TempDir dir;
    WriteFile(dir / "file", "x");
    struct Case {
        std::string pattern;
        std::uint32_t error;
    } cases[] = {
        {dir / "missing.txt", platform::ERROR_FILE_NOT_FOUND},
        {dir / "*.none", platform::ERROR_FILE_NOT_FOUND},
        {dir / "nofolder/*.*", platform::ERROR_PATH_NOT_FOUND},
        {dir / "nofolder/x.txt", platform::ERROR_PATH_NOT_FOUND},
        {dir / "file/x.txt", platform::ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        platform::FindData data;
        const platform::HFIND handle = platform::FindFirstFile(c.pattern, data);
        EXPECT_EQ(handle, platform::INVALID_FIND_HANDLE) << c.pattern;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.pattern;
    }
}

TEST(FileAttributes, ReadOnlyAndNormal)
{
    TempDir dir;
    WriteFile(dir / "f", "x");
    std::filesystem::create_directory(dir / "d");
    EXPECT_EQ(platform::GetFileAttributes(dir / "F"), platform::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(platform::GetFileAttributes(dir / "D"), platform::FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(platform::SetFileAttributes(dir / "f", platform::FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(platform::GetFileAttributes(dir / "f") & platform::FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(platform::SetFileAttributes(dir / "f", platform::FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(platform::GetFileAttributes(dir / "f") & platform::FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(platform::GetFileAttributes(dir / "none"), platform::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(platform::SetFileAttributes(dir / "none/x", platform::FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}

TEST(DeleteFile, RefusesReadOnlyFilesAndFolders)
{
    TempDir dir;
    WriteFile(dir / "ro", "x");
    std::filesystem::create_directory(dir / "d");
    ASSERT_TRUE(platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::DeleteFile(dir / "RO"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(testsupport::PathExists(dir / "ro"));
    EXPECT_FALSE(platform::DeleteFile(dir / "d"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    ASSERT_TRUE(platform::SetFileAttributes(dir / "ro", platform::FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(platform::DeleteFile(dir / "Ro"));
    EXPECT_FALSE(testsupport::PathExists(dir / "ro"));
    EXPECT_FALSE(platform::DeleteFile(dir / "ro"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST(MoveFile, NeverReplacesAnExistingTarget)
{
    TempDir dir;
    WriteFile(dir / "data.backup", "old");
    WriteFile(dir / "data", "new");
    EXPECT_FALSE(platform::MoveFile(dir / "data.backup", dir / "DATA"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testsupport::ReadFile(dir / "data"), "new");

    ASSERT_TRUE(platform::DeleteFile(dir / "data"));
    ASSERT_TRUE(platform::MoveFile(dir / "DATA.BACKUP", dir / "data"));
    EXPECT_EQ(testsupport::ReadFile(dir / "data"), "old");
    EXPECT_FALSE(testsupport::PathExists(dir / "data.backup"));

    EXPECT_FALSE(platform::MoveFile(dir / "missing", dir / "other"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST(MoveFile, ReplacesOnlyWhenAskedAndNeverAReadOnlyFileOrAFolder)
{
    TempDir dir;
    WriteFile(dir / "record.new", "2");
    WriteFile(dir / "Record", "1");
    ASSERT_TRUE(platform::MoveFileEx(dir / "record.new", dir / "record", platform::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(testsupport::ReadFile(dir / "Record"), "2"); // the existing name, whatever its case
    EXPECT_FALSE(testsupport::PathExists(dir / "record.new"));

    WriteFile(dir / "record.new", "3");
    EXPECT_FALSE(platform::MoveFileEx(dir / "record.new", dir / "record", 0));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(platform::SetFileAttributes(dir / "record", platform::FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform::MoveFileEx(dir / "record.new", dir / "record", platform::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(testsupport::ReadFile(dir / "Record"), "2");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(platform::MoveFileEx(dir / "record.new", dir / "folder", platform::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(platform::MoveFileEx(dir / "missing", dir / "other", platform::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST(MoveFile, ChangesTheLetterCaseOfTheSameFile)
{
    TempDir dir;
    WriteFile(dir / "name.txt", "x");
    ASSERT_TRUE(platform::MoveFile(dir / "name.txt", dir / "NAME.TXT"));
    // The stored name, as the search gives it (both names reach the file on
    // Windows).
    EXPECT_EQ(FindAll(dir / "*.txt"), std::set<std::string>{"NAME.TXT"});
}

TEST(MoveFile, MovesFolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a/inner");
    std::filesystem::create_directory(dir / "b");
    EXPECT_FALSE(platform::MoveFile(dir / "a", dir / "B"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(platform::MoveFile(dir / "A", dir / "c"));
    EXPECT_TRUE(testsupport::PathExists(dir / "c/inner"));
}

TEST(Directories, CreateAndRemove)
{
    TempDir dir;
    EXPECT_TRUE(platform::CreateDirectory(dir / "New"));
    EXPECT_FALSE(platform::CreateDirectory(dir / "new"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(platform::CreateDirectory(dir / "no/such"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
    WriteFile(dir / "New/f", "");
    EXPECT_FALSE(platform::RemoveDirectory(dir / "NEW"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(platform::DeleteFile(dir / "new/F"));
    EXPECT_TRUE(platform::RemoveDirectory(dir / "NEW"));
    EXPECT_FALSE(testsupport::PathExists(dir / "New"));
}

TEST(FileSizeAndFlush, WorkOnResolvedNames)
{
    TempDir dir;
    WriteFile(dir / "Size.bin", std::string(1234, 'x'));
    EXPECT_EQ(platform::GetFileSize(dir / "size.BIN"), 1234u);
    EXPECT_FALSE(platform::GetFileSize(dir / "none").has_value());
    EXPECT_TRUE(platform::FlushFile(dir / "size.bin"));
    EXPECT_TRUE(platform::FlushDirectory(dir.Path()));
    EXPECT_FALSE(platform::FlushFile(dir / "none"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST(CreateOwnerOnlyFile, WritesANewFileOnlyItsOwnerMayOpen)
{
    TempDir dir;
    const std::string secret = dir / "secret.key";
    ASSERT_TRUE(platform::CreateOwnerOnlyFile(secret, "secret bytes"));
    EXPECT_EQ(testsupport::ReadFile(secret), "secret bytes");
#ifndef _WIN32
    // On Windows the file takes what its folder passes on; there are no mode bits to read.
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    // Never over anything that stands there: the file (by any case), a link.
    for (const char* name : {"secret.key", "SECRET.Key"}) {
        EXPECT_FALSE(platform::CreateOwnerOnlyFile(dir / name, "other")) << name;
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS) << name;
    }
    EXPECT_EQ(testsupport::ReadFile(secret), "secret bytes");
    if (testsupport::MakeSymlink(dir / "target", dir / "link")) {
        EXPECT_FALSE(platform::CreateOwnerOnlyFile(dir / "link", "through the link"));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
        EXPECT_FALSE(testsupport::PathExists(dir / "target"));
    }
    EXPECT_FALSE(platform::CreateOwnerOnlyFile(dir / "missing/secret.key", "x"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}
