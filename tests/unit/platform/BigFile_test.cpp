/*
 * Tests CZipBigFile, a file handle that opens, reads, writes, seeks and truncates. It finds names
 * without regard to case and accepts either slash as a separator. Failures throw
 * CBigFileException, which carries the Windows-style error code and the file name. The
 * CreateBeneath and CreateFoldersBeneath helpers must make files only inside a given folder: they
 * refuse escaping or ambiguous names, links below the folder and read-only targets, and they split
 * paths by whole multibyte characters.
 */
#include "platform/BigFile.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "tests/support/CodePageScope.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::CBigFileException;
using platform::CZipBigFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(BigFile, ReadsWritesSeeksAndCuts)
{
    TempDir dir;
    CZipBigFile file;
    // modeCreate makes a new file that is open for writing.
    file.Open(dir / "f.bin", CZipBigFile::modeCreate);
    EXPECT_TRUE(file.IsOpen());
    file.Write("0123456789", 10);
    EXPECT_EQ(file.Position(), 10u);
    file.Seek(3);
    file.Write("abc", 3);
    // a position beyond the end leaves a hole of zeros
    file.Seek(12);
    file.Write("Z", 1);
    // The last byte was written at offset 12, so the size is 12 + 1 = 13.
    EXPECT_EQ(file.Size(), 13u);
    char buffer[20] = {};
    file.Seek(0);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 13u);
    // "abc" overwrote offsets 3 to 5 of "0123456789", offsets 10 and 11 are the zero hole, and 'Z'
    // sits at 12.
    EXPECT_EQ(std::string(buffer, 13), std::string("012abc6789\0\0Z", 13));
    // SetLength(4) cuts the file to its first four bytes, "012a", which the check after Close
    // reads back.
    file.SetLength(4);
    EXPECT_EQ(file.Size(), 4u);
    file.Flush();
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(dir / "f.bin"), "012a");

    // an existing file opened for writing is not cut
    file.Open(dir / "f.bin", CZipBigFile::modeReadWrite);
    EXPECT_EQ(file.Size(), 4u);
}

TEST(BigFile, FindsFilesWithoutRegardToCase)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Data");
    WriteFile(dir / "Data/Items.IPF", "pkg");
    CZipBigFile file;
    // The folder and file case both differ from the files on disk, and a backslash serves as a
    // separator, yet the open succeeds.
    file.Open(dir / "data\\items.ipf", CZipBigFile::modeRead);
    char buffer[3];
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_TRUE(CZipBigFile::Exists(dir / "DATA/ITEMS.ipf"));
    EXPECT_FALSE(CZipBigFile::Exists(dir / "DATA/other.ipf"));
}

// code is checked three ways: as ErrorCode, as m_lOsError, and as the thread's last error after
// the throw.
struct FailureCase {
    const char* label;
    std::string path;
    CZipBigFile::OpenMode mode;
    unsigned long code;
};

TEST(BigFile, FailuresCarryTheWindowsCodeAndTheName)
{
    TempDir dir;
    WriteFile(dir / "ro.txt", "x");
    std::filesystem::permissions(dir / "ro.txt", std::filesystem::perms::owner_read);
    const FailureCase cases[] = {
        {"missing file", dir / "missing.bin", CZipBigFile::modeRead, platform::ERROR_FILE_NOT_FOUND},
        {"missing folder", dir / "no/such/file.bin", CZipBigFile::modeRead, platform::ERROR_PATH_NOT_FOUND},
        {"read-only for writing", dir / "ro.txt", CZipBigFile::modeReadWrite, platform::ERROR_ACCESS_DENIED},
        {"a folder", dir.Path(), CZipBigFile::modeRead, platform::ERROR_ACCESS_DENIED},
    };
    for (const FailureCase& c : cases) {
        CZipBigFile file;
        try {
            file.Open(c.path, c.mode);
            ADD_FAILURE() << c.label;
        } catch (const CBigFileException& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.label;
            EXPECT_EQ(e.m_lOsError, c.code) << c.label;
            EXPECT_EQ(e.FileName(), c.path) << c.label;
            EXPECT_FALSE(e.ErrorText().empty()) << c.label;
            EXPECT_EQ(platform::GetLastError(), c.code) << c.label;
            // what() is formed as the path, then ": ", then the error text.
            EXPECT_EQ(std::string(e.what()), c.path + ": " + e.ErrorText());
        }
        // A failed Open leaves the object closed.
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(BigFile, CreateBeneathStaysInsideTheFolder)
{
    TempDir dir;
    {
        // Both separators are accepted and the middle folders are created. The inner block closes
        // the file before it is read back.
        CZipBigFile file = CZipBigFile::CreateBeneath(dir / "root", "a\\b/c.txt");
        file.Write("abc", 3);
    }
    EXPECT_EQ(ReadFile(dir / "root/a/b/c.txt"), "abc");
    // Each name either climbs out of the folder, is absolute or drive-relative, is empty, or holds
    // a "." step. Both helpers must throw for every one of them.
    for (const char* bad : {"../x", "a/../../x", "/x", "\\x", "C:x", "", "a/./x", "/"}) {
        EXPECT_THROW(CZipBigFile::CreateBeneath(dir / "root", bad), CBigFileException) << bad;
        EXPECT_THROW(CZipBigFile::CreateFoldersBeneath(dir / "root", bad), CBigFileException) << bad;
    }
    // No rejected name creates anything outside root.
    EXPECT_FALSE(testsupport::PathExists(dir / "x"));

    // a read-only file is not overwritten, as on Windows
    WriteFile(dir / "root/ro.txt", "keep");
    std::filesystem::permissions(dir / "root/ro.txt", std::filesystem::perms::owner_read);
    // A read-only file makes CreateBeneath throw, and the file keeps its content.
    EXPECT_THROW(CZipBigFile::CreateBeneath(dir / "root", "ro.txt"), CBigFileException);
    EXPECT_EQ(ReadFile(dir / "root/ro.txt"), "keep");
}

TEST(BigFile, CreateBeneathStepsOverDoubleByteCharacters)
{
    // In code page 932 the second byte of "\x95\x5C" looks like '\': it is
    // one character of one name, not a separator.
    testsupport::CodePageScope japanese(932);
    TempDir dir;
    {
        CZipBigFile file = CZipBigFile::CreateBeneath(dir / "root", "\x95\x5C/\x95\x5C.txt");
        file.Write("abc", 3);
    }
    EXPECT_EQ(platform::GetFileSize(dir / "root/\x95\x5C/\x95\x5C.txt"), std::optional<std::uint64_t>(3));
    // The path is split by whole characters, so no folder is named after the first byte alone.
    EXPECT_EQ(platform::GetFileAttributes(dir / "root/\x95"), platform::INVALID_FILE_ATTRIBUTES);
    // Without a slash the four bytes form one folder name.
    CZipBigFile::CreateFoldersBeneath(dir / "root", "\x95\x5C\x95\x5C");
    EXPECT_TRUE(platform::GetFileAttributes(dir / "root/\x95\x5C\x95\x5C") & platform::FILE_ATTRIBUTE_DIRECTORY);
}

TEST(BigFile, CreateBeneathFollowsNoLinkBelowTheFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "root");
    std::filesystem::create_directories(dir / "elsewhere");
    std::error_code ec;
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "root/link", ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    // The folder link inside root makes both helpers throw, so nothing is written through it.
    EXPECT_THROW(CZipBigFile::CreateBeneath(dir / "root", "link/x.txt"), CBigFileException);
    EXPECT_THROW(CZipBigFile::CreateFoldersBeneath(dir / "root", "link/sub"), CBigFileException);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// Names that Windows would take for something else than one plain entry of
// the folder: a stream, a device, a name it cuts, a wildcard. (POSIX names
// may hold all of these.)
TEST(BigFile, CreateBeneathRefusesNamesWindowsReadsOtherwise)
{
#ifndef _WIN32
    // GTEST_SKIP returns from the test, so nothing below runs on POSIX.
    GTEST_SKIP() << "plain names on POSIX";
#endif
    TempDir dir;
    for (const char* bad : {"a:b", "a/x:stream", "CON", "nul.txt", "sub/COM1", "lpt9.dat", "a.", "b ", "a*b", "q?"}) {
        try {
            CZipBigFile::CreateBeneath(dir / "root", bad);
            ADD_FAILURE() << bad;
        } catch (const CBigFileException& e) {
            EXPECT_EQ(e.ErrorCode(), platform::ERROR_INVALID_NAME) << bad;
        }
    }
    // "a:b" and "a/x:stream" are refused before anything named "a" is created.
    EXPECT_FALSE(testsupport::PathExists(dir / "root/a"));
    // Names close to those are plain names.
    for (const char* good : {"console.txt", "com10", "a.b", "nul_x"})
        EXPECT_NO_THROW(CZipBigFile::CreateBeneath(dir / "root", good)) << good;
}

} // namespace
