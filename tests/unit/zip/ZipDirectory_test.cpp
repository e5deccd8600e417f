#include "zip/ZipDirectory.h"

#include <gtest/gtest.h>

namespace {

CZipDirectory MakeDirectory(const std::vector<std::string>& names)
{
    CZipDirectory directory;
    for (const std::string& name : names) {
        CZipEntryHeader header;
        header.SetName(name);
        directory.Add(header);
    }
    return directory;
}

// In byte order "B" < "a" < "c": a bisection over that order, asked without
// regard to case, misses names. The index is ordered without regard to case.
const std::vector<std::string> kNames = {"b.txt", "Data/X.xml", "a.TXT", "C.txt", "_under", "Z", "data/x.xml", "~"};

TEST(ZipDirectory, FindsWithAndWithoutCase)
{
    for (bool buildFirst : {false, true}) {
        CZipDirectory directory = MakeDirectory(kNames);
        if (buildFirst)
            directory.EnableFindFast(true);
        for (std::size_t i = 0; i < kNames.size(); ++i)
            EXPECT_EQ(directory.Find(kNames[i], true), static_cast<int>(i)) << kNames[i];
        EXPECT_EQ(directory.Find("B.TXT", false), 0);
        EXPECT_EQ(directory.Find("A.txt", false), 2);
        EXPECT_EQ(directory.Find("c.TXT", false), 3);
        EXPECT_EQ(directory.Find("z", false), 5);
        const int x = directory.Find("DATA/x.XML", false);
        EXPECT_TRUE(x == 1 || x == 6);
        EXPECT_EQ(directory.Find("B.TXT", true), -1);
        EXPECT_EQ(directory.Find("missing", false), -1);
        EXPECT_EQ(directory.Find("", false), -1);
        EXPECT_TRUE(directory.FindFastEnabled());
    }
}

TEST(ZipDirectory, IndexFollowsAddAndRemove)
{
    CZipDirectory directory = MakeDirectory(kNames);
    directory.EnableFindFast(true);
    directory.Remove(1); // "Data/X.xml": later numbers drop by one
    EXPECT_EQ(directory.Find("data/x.xml", true), 5);
    EXPECT_EQ(directory.Find("DATA/X.XML", false), 5);
    EXPECT_EQ(directory.Find("~", true), 6);
    CZipEntryHeader header;
    header.SetName("B.TXT");
    directory.Add(header);
    EXPECT_EQ(directory.Find("B.TXT", true), 7);
    EXPECT_EQ(directory.Find("b.txt", true), 0);
    // every entry of one name can be found and removed in turn
    for (int found; (found = directory.Find("b.Txt", false)) >= 0;)
        directory.Remove(static_cast<std::size_t>(found));
    EXPECT_EQ(directory.Count(), 6u);
    EXPECT_EQ(directory.Find("z", false), 3);
}

TEST(ZipDirectory, CompareNoCaseFoldsAsciiOnly)
{
    EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(CompareNoCase("ab", "ABC"), 0);
    EXPECT_GT(CompareNoCase("b", "A"), 0);
    EXPECT_GT(CompareNoCase("Z", "_"), 0); // folded to 'z', after '_' though 'Z' is before it
    EXPECT_NE(CompareNoCase("\xC4", "\xE4"), 0);
}

} // namespace
