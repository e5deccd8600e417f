#include "format/RevisionList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Names(const VolumeList& list)
{
    std::string out;
    for (const auto& v : list) {
        if (!out.empty())
            out += ' ';
        out += VolumeFileName(v);
    }
    return out;
}

struct LineCase {
    std::uint32_t installed;
    const char* line;
    bool accepted;
    const char* volumes; // file names added, blank separated
};

const LineCase kLineCases[] = {
    {0, "", true, ""},
    {0, "1234.zip", true, "1234.zip"},
    {0, "1234.z01_03", true, "1234.z01 1234.z02 1234.z03"},
    {0, "1234.z01_z03", true, "1234.z01 1234.z02 1234.z03"},
    {0, "1234.z01.zip", true, "1234.zip"},
    {0, "1234.rar", false, ""},
    {0, "release notes", false, ""},
    {1300, "1234.zbad", true, ""},
    {1200, "1200.zip", true, ""},
    {1200, "1199.z01_02", true, ""},
    {1200, "1000.zip", true, ""},
    {1200, "1234.rar", false, ""},
    {0, "1234.z01_01", false, ""},
    {0, "1234.z03_01", false, ""},
    {0, "1234.z01", false, ""},
    {0, "1234.z01_02_03", false, ""},
    {0, "7.z99_100", true, "7.z99 7.z100"},
    // The revision's digits inside the part numbers belong to the parts.
    {0, "1.z01_03", true, "1.z01 1.z02 1.z03"},
    {0, "10.z01_10", true, "10.z01 10.z02 10.z03 10.z04 10.z05 10.z06 10.z07 10.z08 10.z09 10.z10"},
    {0, "1.z01_10", true, "1.z01 1.z02 1.z03 1.z04 1.z05 1.z06 1.z07 1.z08 1.z09 1.z10"},
    // Hostile ranges.
    {0, "5.z-3_2", false, ""},
    {0, "5.z01_2000000000", false, ""},
    {0, "5.z01_99999999999", false, ""},
    {0, "5.z01_10000", true, nullptr}, // 10000 parts
    {0, "5.z00_10000", false, ""},     // 10001 parts
    {0, "5.z00_01", true, "5.z00 5.z01"},
    {0, " 12.zip", true, "12.zip"},
    // Revisions beyond the signed range saturate: never read as an old one.
    {0, "0.zip", true, ""},
    {0, "4294967296.zip", true, "2147483647.zip"},
    {2147483647, "99999999999.zip", true, ""},
    // A revision below zero is refused, not read as the highest unsigned
    // one, whatever the installed revision.
    {0, "-1.zip", false, ""},
    {1200, "-1.zip", false, ""},
    {4294967295u, "-1.zip", false, ""},
    {0, " -7.z01_03", false, ""},
    {0, "-99999999999.zip", false, ""},
    {0, "-0.zip", true, ""},
};

} // namespace

TEST(ParseListLine, Table)
{
    for (const auto& c : kLineCases) {
        VolumeList list;
        EXPECT_EQ(ParseListLine(c.installed, c.line, list), c.accepted) << c.line;
        if (c.volumes)
            EXPECT_EQ(Names(list), c.volumes) << c.line;
        else
            EXPECT_EQ(list.size(), static_cast<std::size_t>(kMaxRangeParts)) << c.line;
    }
}

TEST(ParseListLine, ZipVolumeIsLastWithPartZero)
{
    VolumeList list;
    ASSERT_TRUE(ParseListLine(0, "1234.zip", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].isLast);
    EXPECT_EQ(list[0].revision, 1234u);
    EXPECT_EQ(list[0].part, 0u);
}

TEST(ParseListLine, TheListHoldsAtMostItsLimit)
{
    VolumeList list;
    for (int revision = 1; list.size() + 10000 <= kMaxListVolumes; ++revision)
        ASSERT_TRUE(ParseListLine(0, std::to_string(revision) + ".z01_10000", list));
    ASSERT_EQ(list.size(), kMaxListVolumes);
    // Full: no further volume, whatever the line; older revisions still pass.
    EXPECT_FALSE(ParseListLine(0, "500.zip", list));
    EXPECT_FALSE(ParseListLine(0, "500.z01_02", list));
    EXPECT_TRUE(ParseListLine(600, "500.zip", list));
    EXPECT_EQ(list.size(), kMaxListVolumes);

    list.resize(kMaxListVolumes - 2);
    EXPECT_FALSE(ParseListLine(0, "500.z01_03", list));
    EXPECT_TRUE(ParseListLine(0, "500.z01_02", list));
    EXPECT_EQ(list.size(), kMaxListVolumes);
}

TEST(WithoutByteOrderMark, OnlyALeadingMarkGoes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBF" "1201.zip", "1201.zip"},
        {"\xEF\xBB\xBF", ""},
        {"1201.zip", "1201.zip"},
        {"", ""},
        {"\xEF\xBB" "1201.zip", "\xEF\xBB" "1201.zip"},           // a part of one stays
        {"1201.zip\xEF\xBB\xBF", "1201.zip\xEF\xBB\xBF"},       // not leading
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "5.zip", "\xEF\xBB\xBF" "5.zip"}, // one mark only
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(WithoutByteOrderMark(line), expected);
    // Read raw, the marked line hides its revision.
    VolumeList list;
    ASSERT_TRUE(ParseListLine(0, "\xEF\xBB\xBF" "1201.zip", list));
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(ParseListLine(0, WithoutByteOrderMark("\xEF\xBB\xBF" "1201.zip"), list));
    EXPECT_EQ(Names(list), "1201.zip");
}

TEST(VolumeFileName, RevisionThenPartOfAtLeastTwoDigits)
{
    const std::pair<PatchVolume, const char*> cases[] = {
        {{true, 1234, 0}, "1234.zip"},
        {{false, 1234, 1}, "1234.z01"},
        {{false, 7, 100}, "7.z100"},
        {{false, 7, 0}, "7.z00"},
        {{true, 3000000000u, 0}, "-1294967296.zip"},
    };
    for (const auto& [volume, name] : cases)
        EXPECT_EQ(VolumeFileName(volume), name);
}

TEST(SortVolumes, RevisionThenPartsThenZip)
{
    VolumeList list;
    for (const char* line : {"1235.zip", "1234.zip", "1234.z02_03", "1235.z01_02"})
        ASSERT_TRUE(ParseListLine(0, line, list));
    SortVolumes(list);
    EXPECT_EQ(Names(list), "1234.z02 1234.z03 1234.zip 1235.z01 1235.z02 1235.zip");
}

TEST(SortVolumes, RevisionsCompareUnsignedAndDuplicatesStay)
{
    VolumeList list{{true, 3000000000u, 0}, {true, 5, 0}, {false, 5, 2}, {true, 5, 0}, {false, 5, 1}};
    SortVolumes(list);
    EXPECT_EQ(Names(list), "5.z01 5.z02 5.zip 5.zip -1294967296.zip");
}
