#include "format/EntryName.h"

#include "platform/CodePage.h"
#include "tests/support/CodePageScope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::CodePageScope;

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

TEST(EntryPathTest, EachUnsafeNameSaysWhy)
{
    const std::pair<std::string, EntryFault> cases[] = {
        {"1/data/a.txt", EntryFault::none},
        {"", EntryFault::none},
        {std::string("1/a\0b", 5), EntryFault::zeroByte},
        {"/1/a", EntryFault::leadingSeparator},
        {"\\1\\a", EntryFault::leadingSeparator},
        {"C:/a", EntryFault::colon},
        {"1/a:b", EntryFault::colon},
        {"1/a*b", EntryFault::wildcard},
        {"1/a?b", EntryFault::wildcard},
        {"1/../a", EntryFault::parentStep},
        {"1/" + std::string(256, 'x') + "/a", EntryFault::longComponent},
    };
    for (const auto& [name, fault] : cases) {
        CEntryPlan plan("1");
        std::string path;
        EXPECT_EQ(plan.Add(name, false, path), fault == EntryFault::none) << name;
        EXPECT_EQ(plan.Fault(), fault) << name;
        EXPECT_EQ(EntryRelativePath(name, "1", false).has_value(), fault == EntryFault::none) << name;
        EXPECT_NE(std::string(EntryFaultText(fault)), "") << name;
    }
}

struct PlanEntry {
    std::string name;
    bool directory;
};

struct PlanCase {
    const char* what;
    std::vector<PlanEntry> entries;
    int refused; // the entry refused, -1 for none
    EntryFault fault;
};

// Whole archives in directory order, as the updater plans them.
TEST(EntryPlanTest, EntriesThatCannotStandSideBySideAreRefused)
{
    const PlanCase cases[] = {
        {"a sound tree", {{"7/", true}, {"7/data/", true}, {"7/data/a.txt", false}, {"7/readme.txt", false}}, -1,
         EntryFault::none},
        {"the same file twice, in other case", {{"7/a.txt", false}, {"7/A.TXT", false}}, -1, EntryFault::none},
        {"a folder given twice and implied", {{"7/d/x", false}, {"7/D/", true}, {"7/d/", true}}, -1, EntryFault::none},
        {"the archive's folder is no file", {{"7", false}, {"7/x", false}}, -1, EntryFault::none},
        {"an unsafe name among sound ones", {{"7/a", false}, {"7/../b", false}, {"7/c", false}}, 1,
         EntryFault::parentStep},
        {"a file, then a file beneath it", {{"7/a", false}, {"7/a/b.txt", false}}, 1, EntryFault::beneathFile},
        {"a file, then one deeper beneath it in other case", {{"7/Data", false}, {"7/dATA/x/y", false}}, 1,
         EntryFault::beneathFile},
        {"a file, then a folder beneath it", {{"7/a", false}, {"7/a/b/", true}}, 1, EntryFault::beneathFile},
        {"a file, then a folder of its path", {{"7/a", false}, {"7/A/", true}}, 1, EntryFault::beneathFile},
        {"backslashes reach the same path", {{"7\\a", false}, {"7/a\\b", false}}, 1, EntryFault::beneathFile},
        {"a folder, then a file of its path", {{"7/a/", true}, {"7/A", false}}, 1, EntryFault::fileOverFolder},
        {"a file, then a file where it made a folder", {{"7/a/b", false}, {"7/x", false}, {"7/a", false}}, 2,
         EntryFault::fileOverFolder},
        {"the archive's folder is not in the path", {{"7/x/", true}, {"x", false}}, 1, EntryFault::fileOverFolder},
    };
    for (const PlanCase& c : cases) {
        CEntryPlan plan("7");
        int refused = -1;
        for (std::size_t i = 0; i < c.entries.size() && refused < 0; ++i) {
            std::string path;
            if (!plan.Add(c.entries[i].name, c.entries[i].directory, path)) {
                refused = static_cast<int>(i);
                EXPECT_EQ(plan.Fault(), c.fault) << c.what;
            }
        }
        EXPECT_EQ(refused, c.refused) << c.what;
    }
}

TEST(EntryPlanTest, ARefusedEntryIsNotRemembered)
{
    CEntryPlan plan("7");
    std::string path;
    ASSERT_TRUE(plan.Add("7/a", false, path));
    EXPECT_FALSE(plan.Add("7/a/b", false, path));
    EXPECT_EQ(plan.Fault(), EntryFault::beneathFile);
    // b was refused: a file of its path is no file over a folder.
    EXPECT_TRUE(plan.Add("7/b", false, path));
    EXPECT_EQ(path, "b");
    EXPECT_EQ(plan.Fault(), EntryFault::none);
    EXPECT_FALSE(plan.Add("7/c?", false, path));
    EXPECT_EQ(plan.Fault(), EntryFault::wildcard);
    EXPECT_TRUE(plan.Add("7/c/d", false, path));
}

// In code page 949 "\xB0A" and "\xB0a" are two characters whose trail bytes
// are letters: they differ, as the installation's names differ. In a
// single-byte code page they are letters that differ only in case.
TEST(EntryPlanTest, DoubleByteCharactersCompareWhole)
{
    const std::pair<int, bool> cases[] = {{949, true}, {1252, false}};
    for (const auto& [codePage, standsBeside] : cases) {
        CodePageScope scope(codePage);
        CEntryPlan plan("7");
        std::string path;
        ASSERT_TRUE(plan.Add("7/\xB0" "A", false, path));
        EXPECT_EQ(plan.Add("7/\xB0" "a/x", false, path), standsBeside) << codePage;
    }
}

TEST(EntryPathTest, PackagesAreFilesWithTheIpfExtension)
{
    for (const char* yes : {"a.ipf", "data/A.IPF", "x\\y.Ipf", ".ipf"})
        EXPECT_TRUE(IsPackagePath(yes)) << yes;
    for (const char* no : {"readme.ipf.txt", "a.ipf.source", "ipf", "data.ipf/x", "a.ipfx", "aipf"})
        EXPECT_FALSE(IsPackagePath(no)) << no;
}

} // namespace
