#include "platform/Path.h"

#include "platform/BigFile.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

namespace {

void MakeTree(const TempDir& dir)
{
    std::filesystem::create_directories(dir / "data/sub");
    std::filesystem::create_directories(dir / "Release");
    testsupport::WriteFile(dir / "data/x.ipf", "x");
    testsupport::WriteFile(dir / "data/sub/Mixed.Txt", "m");
    testsupport::WriteFile(dir / "Release/vh.exe", "e");
}

} // namespace

TEST(ResolvePath, FindsEachComponentWithoutRegardToCase)
{
    TempDir dir;
    MakeTree(dir);
    // The folder as the layer names it (on Windows with '/' and stored letters).
    const std::string root = platform::ResolvePath(dir.Path());
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"data/x.ipf", "data/x.ipf"},
        {"Data/X.IPF", "data/x.ipf"},
        {"DATA\\SUB\\mixed.txt", "data/sub/Mixed.Txt"},
        {"release/VH.EXE", "Release/vh.exe"},
        {"DATA.BACKUP", "DATA.BACKUP"},          // missing: stays as given
        {"Data/new/File.txt", "data/new/File.txt"}, // missing from "new" on
        {"data//sub\\\\Mixed.Txt", "data/sub/Mixed.Txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ResolvePath(root + "/" + c.given), root + "/" + c.expected) << c.given;
        EXPECT_EQ(platform::ResolvePath(root + "\\" + c.given), root + "/" + c.expected) << c.given;
    }
}

TEST(ResolvePath, RelativeNamesAreTakenFromTheCurrentDirectory)
{
    TempDir dir;
    MakeTree(dir);
    const std::string before = platform::GetCurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(dir.Path()));
    EXPECT_EQ(platform::ResolvePath("DATA\\X.ipf"), "data/x.ipf");
    EXPECT_EQ(platform::ResolvePath(""), ".");
    EXPECT_EQ(platform::ResolvePath("./Data"), "./data");
    ASSERT_TRUE(platform::SetCurrentDirectory(before));
}

// Names that differ in case only are different files on a POSIX file
// system; on Windows they are one.
#ifndef _WIN32
TEST(ResolvePath, ExactNameWinsAndSeveralMatchesChooseTheFirstInByteOrder)
{
    TempDir dir;
    testsupport::WriteFile(dir / "readme", "1");
    testsupport::WriteFile(dir / "README", "2");
    testsupport::WriteFile(dir / "ReadMe", "3");
    const std::string root = dir.Path();
    EXPECT_EQ(platform::ResolvePath(root + "ReadMe"), root.substr(0, root.size() - 1) + "/ReadMe");
    EXPECT_EQ(platform::ResolvePath(root + "rEADME"), root.substr(0, root.size() - 1) + "/README");
}
#endif

TEST(SplitPath, SplitsLikeTheRuntime)
{
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\Games\\Varnholt\\updater.exe", "C:", "\\Games\\Varnholt\\", "updater", ".exe"},
        {"/opt/vh/vhupdater", "", "/opt/vh/", "vhupdater", ""},
        {"a/b.c/d", "", "a/b.c/", "d", ""},
        {"file.tar.gz", "", "", "file.tar", ".gz"},
        {"dir/", "", "dir/", "", ""},
        {"", "", "", "", ""},
        {".svn", "", "", "", ".svn"},
    };
    for (const auto& c : cases) {
        const platform::PathParts parts = platform::SplitPath(c.path);
        EXPECT_EQ(parts.drive, c.drive) << c.path;
        EXPECT_EQ(parts.dir, c.dir) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
        EXPECT_EQ(parts.ext, c.ext) << c.path;
        EXPECT_EQ(parts.drive + parts.dir + parts.name + parts.ext, c.path);
    }
}

TEST(PathHelpers, JoinBaseNameAndSlashes)
{
    EXPECT_EQ(platform::JoinPath("a", "b"), "a/b");
    EXPECT_EQ(platform::JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(platform::JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(platform::JoinPath("", "b"), "b");
    EXPECT_EQ(platform::BaseName("x\\y/z.txt"), "z.txt");
    EXPECT_EQ(platform::BaseName("z"), "z");
    EXPECT_EQ(platform::ToSlashes("C:\\a\\b"), "C:/a/b");
}

TEST(ResolvePath, StepsOverDoubleByteCharactersWhoseSecondByteIsABackslash)
{
    const int saved = platform::GetCodePage();
    platform::SetCodePage(932);
    const std::string name = "\x95\x5C.txt"; // one character, then ".txt"
    const platform::PathParts parts = platform::SplitPath("dir\\" + name);
    EXPECT_EQ(parts.dir, "dir\\");
    EXPECT_EQ(parts.name, "\x95\x5C");
    EXPECT_EQ(parts.ext, ".txt");
    EXPECT_EQ(platform::BaseName("a/" + name), name);
    EXPECT_EQ(platform::ToSlashes("a\\" + name), "a/" + name);
    EXPECT_EQ(platform::JoinPath("\x95\x5C", "b"), "\x95\x5C/b");

    TempDir dir;
    // Created by the platform layer: the name is in the process code page.
    platform::CZipBigFile file;
    file.Open(dir / name, platform::CZipBigFile::modeCreate);
    file.Close();
    const std::string root = platform::ResolvePath(dir.Path());
    EXPECT_EQ(platform::ResolvePath(root + "\\" + "\x95\x5C.TXT"), root + "/" + name);
    platform::SetCodePage(saved);
}

// A POSIX folder may be named with a backslash (an installation in
// "My\Games"): such a name that exists as it stands is one component, also
// when the rest of the path uses '\' as the separator; elsewhere a backslash
// still separates. (No Windows name holds a backslash.)
#ifndef _WIN32
TEST(ResolvePath, AnExistingNameWithABackslashIsOneComponent)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "My\\Games/Release");
    testsupport::WriteFile(dir / "My\\Games/Release/vh.exe", "e");
    std::filesystem::create_directories(dir / "data/sub");
    const std::string root = dir.Path().substr(0, dir.Path().size() - 1);
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"My\\Games/release/VH.EXE", "My\\Games/Release/vh.exe"},
        {"my\\games\\Release\\vh.exe", "my/games/Release/vh.exe"}, // not as it stands: separators
        {"My\\Games\\Release\\vh.exe", "My\\Games/Release/vh.exe"},
        {"My\\Games/new.txt", "My\\Games/new.txt"},
        {"DATA\\SUB\\x.txt", "data/sub/x.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ResolvePath(dir.Path() + c.given), root + "/" + c.expected) << c.given;
}
#endif

// Windows path forms: the drive and the share stay as given, each name
// below them comes back as stored.
#ifdef _WIN32
TEST(ResolvePath, KeepsDrivesAndSharesOfWindowsPaths)
{
    EXPECT_EQ(platform::ResolvePath("C:\\"), "C:/");
    EXPECT_EQ(platform::ResolvePath("C:"), "C:");
    EXPECT_EQ(platform::ResolvePath("\\\\server\\share"), "//server/share");
    EXPECT_EQ(platform::ResolvePath("\\"), "/");

    TempDir dir;
    MakeTree(dir);
    const std::string root = platform::ResolvePath(dir.Path());
    ASSERT_EQ(root.substr(1, 2), ":/");
    std::string shouted = platform::ToUpperMb(root);
    for (char& c : shouted)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(platform::ResolvePath(shouted + "\\DATA\\SUB\\MIXED.TXT"), root + "/data/sub/Mixed.Txt");
    EXPECT_EQ(platform::ResolvePath(shouted + "\\Data\\New.txt"), root + "/data/New.txt");
}
#endif

// Names in other letters are found in a large folder as it grows and
// shrinks through the layer's own calls, and as another program changes it
// (the folder's time then moves on, and the folder is read again).
TEST(ResolvePath, FollowsALargeFolderAsItChanges)
{
    TempDir dir;
    const std::string root = platform::ResolvePath(dir.Path());
    for (int i = 0; i < 3000; ++i) {
        std::string name = "Big/File";
        name += std::to_string(i);
        name += ".Dat";
        platform::CZipBigFile::CreateBeneath(root, name).Close();
    }
    EXPECT_EQ(platform::ResolvePath(root + "/big/file1500.dat"), root + "/Big/File1500.Dat");
    EXPECT_EQ(platform::ResolvePath(root + "/BIG/FILE2999.DAT"), root + "/Big/File2999.Dat");

    ASSERT_TRUE(platform::MoveFile(root + "/big/file7.dat", root + "/Big/Moved.Dat"));
    EXPECT_EQ(platform::ResolvePath(root + "/big/moved.dat"), root + "/Big/Moved.Dat");
    EXPECT_EQ(platform::ResolvePath(root + "/big/file7.dat"), root + "/Big/file7.dat");
    ASSERT_TRUE(platform::DeleteFile(root + "/big/FILE8.dat"));
    EXPECT_EQ(platform::ResolvePath(root + "/big/file8.dat"), root + "/Big/file8.dat");
    platform::CZipBigFile::CreateBeneath(root, "big/FILE9.dat.copying").Close();
    EXPECT_EQ(platform::ResolvePath(root + "/Big/file9.DAT.COPYING"), root + "/Big/FILE9.dat.copying");

    // Another program's change, one clock tick of the file system later.
    platform::Sleep(50);
    std::filesystem::rename(dir / "Big/File10.Dat", dir / "Big/Outside.Dat");
    testsupport::WriteFile(dir / "Big/Added.Dat", "a");
    EXPECT_EQ(platform::ResolvePath(root + "/big/outside.dat"), root + "/Big/Outside.Dat");
    EXPECT_EQ(platform::ResolvePath(root + "/big/file10.dat"), root + "/Big/file10.dat");
    EXPECT_EQ(platform::ResolvePath(root + "/big/ADDED.dat"), root + "/Big/Added.Dat");
}
