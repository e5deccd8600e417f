#include "platform/TextFile.h"

#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using platform::CFileException;
using platform::CTextFile;
using testsupport::TempDir;

namespace {

std::vector<std::string> ReadLines(const std::string& path)
{
    CTextFile file;
    EXPECT_TRUE(file.Open(path, CTextFile::modeRead));
    std::vector<std::string> lines;
    std::string line;
    while (file.ReadString(line))
        lines.push_back(line);
    file.Close();
    return lines;
}

} // namespace

TEST(TextFile, ReadsLinesWithoutTheirEnds)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\rb\n", {"a\rb"}},          // a lone CR stays
        {"\n\n", {"", ""}},
        {"x\r\r\n", {"x\r"}},
        {"tail\r", {"tail\r"}},
        {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        testsupport::WriteFile(dir / "t.txt", c.bytes);
        EXPECT_EQ(ReadLines(dir / "T.TXT"), c.lines) << c.bytes;
    }
}

TEST(TextFile, ReadsALineLongerThanTheBuffer)
{
    TempDir dir;
    const std::string longLine(200000, 'q');
    testsupport::WriteFile(dir / "long", longLine + "\r\nend");
    EXPECT_EQ(ReadLines(dir / "long"), (std::vector<std::string>{longLine, "end"}));
}

TEST(TextFile, WritesEachLineFeedAsCrLf)
{
    TempDir dir;
    CTextFile file;
    ASSERT_TRUE(file.Open(dir / "w.txt", CTextFile::modeWrite));
    file.WriteString("\r\n<Option/>");
    file.WriteString("a\nb");
    file.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "w.txt"), "\r\r\n<Option/>a\r\nb");
}

TEST(TextFile, WriteModeCutsAndReadWriteModeKeeps)
{
    TempDir dir;
    testsupport::WriteFile(dir / "f", "1234");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(dir / "F", CTextFile::modeReadWrite));
        std::string line;
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(line, "1234");
        file.Close();
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "f"), "1234");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(dir / "new", CTextFile::modeReadWrite));
        std::string line;
        EXPECT_FALSE(file.ReadString(line));
        file.WriteString("0");
        file.Close();
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "new"), "0");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(dir / "f", CTextFile::modeWrite));
        file.Close();
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "f"), "");
}

TEST(TextFile, OpenFailuresCarryTheCause)
{
    TempDir dir;
    testsupport::WriteFile(dir / "ro", "x");
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read);
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        CTextFile::OpenMode mode;
        CFileException::Cause cause;
    } cases[] = {
        {dir / "missing", CTextFile::modeRead, CFileException::fileNotFound},
        {dir / "no/such", CTextFile::modeWrite, CFileException::badPath},
        {dir / "ro", CTextFile::modeWrite, CFileException::accessDenied},
        {dir / "ro", CTextFile::modeReadWrite, CFileException::accessDenied},
        {dir / "folder", CTextFile::modeRead, CFileException::accessDenied},
    };
    for (const auto& c : cases) {
        CTextFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, c.mode, &error)) << c.path;
        EXPECT_EQ(error.m_cause, c.cause) << c.path;
        EXPECT_EQ(error.m_strFileName, c.path);
        EXPECT_FALSE(file.IsOpen());
    }
    CTextFile file;
    EXPECT_TRUE(file.Open(dir / "ro", CTextFile::modeRead));
}

TEST(TextFile, AWriteErrorIsAnException)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CTextFile file;
    ASSERT_TRUE(file.Open("/dev/full", CTextFile::modeWrite));
    file.WriteString("x");
    try {
        file.Close();
        FAIL() << "no exception";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_cause, CFileException::diskFull);
        EXPECT_EQ(error.m_lOsError, platform::ERROR_DISK_FULL);
        EXPECT_EQ(error.m_strFileName, "/dev/full");
    }
    EXPECT_FALSE(file.IsOpen());
}

TEST(TextFile, TheFileErrorBoxNamesTheFileAndTheKind)
{
    std::string shown;
    unsigned shownType = 0;
    platform::SetMessageBoxRouter([&](const std::string& text, const std::string&, unsigned type) {
        shown = text;
        shownType = type;
        return platform::IDOK;
    });
    platform::ReportFileError(CFileException(CFileException::diskFull, platform::ERROR_DISK_FULL, "C:/x/updater.option.xml"));
    platform::SetMessageBoxRouter({});
    EXPECT_NE(shown.find("C:/x/updater.option.xml"), std::string::npos);
    EXPECT_NE(shown.find("disk is full"), std::string::npos);
    EXPECT_EQ(shownType & platform::MB_TOPMOST, platform::MB_TOPMOST);
    EXPECT_EQ(shownType & platform::MB_SETFOREGROUND, platform::MB_SETFOREGROUND);
}
