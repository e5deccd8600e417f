#include "install/EntryPath.h"

#include "install/WorkingName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PathCase {
    const char* entry;
    bool directory;
    std::optional<std::string> path;
};

TEST(EntryPathTest, OneRelativePathPerEntry)
{
    const PathCase cases[] = {
        {"1234/data/a.txt", false, "data/a.txt"},
        {"1234\\data\\a.txt", false, "data/a.txt"},
        {"1234/", true, ""},
        {"1234", false, "1234"}, // a file named like the revision stays
        {"data/a.txt", false, "data/a.txt"},
        {"DATA/1234/a.txt", false, "DATA/1234/a.txt"}, // only the first component is the archive's folder
        {"1201/sound/bgm1201/a.ogg", false, "sound/bgm1201/a.ogg"},
        {"1234x/a.txt", false, "1234x/a.txt"},
        {"1234//data/./a.txt", false, "data/a.txt"},
        {"data/sub/", true, "data/sub"},
        {"", false, ""},
        {"../a.txt", false, std::nullopt},
        {"a/../../b.txt", false, std::nullopt},
        {"a\\..\\b.txt", false, std::nullopt},
        {"1234/../b.txt", false, std::nullopt},
        {"/etc/passwd", false, std::nullopt},
        {"\\windows\\x.dll", false, std::nullopt},
        {"C:/x.txt", false, std::nullopt},
        {"c:x.txt", false, std::nullopt},
        {"a/b:stream", false, std::nullopt},
        {"data/*.txt", false, std::nullopt},
        {"data/a?.txt", false, std::nullopt},
    };
    for (const PathCase& c : cases) {
        const std::string revision = std::string(c.entry).rfind("1201", 0) == 0 ? "1201" : "1234";
        EXPECT_EQ(EntryRelativePath(c.entry, revision, c.directory), c.path) << c.entry;
    }
    EXPECT_EQ(EntryRelativePath(std::string("a\0b", 3), "1", false), std::nullopt);
    EXPECT_EQ(EntryRelativePath("a/" + std::string(255, 'x'), "1", false), "a/" + std::string(255, 'x'));
    EXPECT_EQ(EntryRelativePath("a/" + std::string(256, 'x'), "1", false), std::nullopt);
}

TEST(EntryPathTest, PackagesAreFilesWithTheIpfExtension)
{
    for (const char* yes : {"a.ipf", "data/A.IPF", "x\\y.Ipf", ".ipf"})
        EXPECT_TRUE(IsPackagePath(yes)) << yes;
    for (const char* no : {"readme.ipf.txt", "a.ipf.source", "ipf", "data.ipf/x", "a.ipfx", "aipf"})
        EXPECT_FALSE(IsPackagePath(no)) << no;
}

TEST(WorkingNameTest, SuffixesAnywhereWithoutRegardToCase)
{
    EXPECT_TRUE(HasWorkingSuffix("x.backup.dat", ".backup"));
    EXPECT_TRUE(HasWorkingSuffix("X.BACKUP", ".backup"));
    EXPECT_FALSE(HasWorkingSuffix("xbackup", ".backup"));
    EXPECT_EQ(ReplaceWorkingSuffix("DATA.BACKUP", ".backup", ""), "DATA");
    EXPECT_EQ(ReplaceWorkingSuffix("a.backup.b.Backup", ".backup", ".arrange"), "a.arrange.b.arrange");
    EXPECT_EQ(ReplaceWorkingSuffix("plain", ".backup", ".arrange"), "plain");
}

} // namespace
