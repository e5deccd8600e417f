#include "core/Installation.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "settings/Revision.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"
#include "update/RevisionList.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

std::string Names(const VolumeList& list)
{
    std::string out;
    for (const auto& v : list)
        out += (out.empty() ? "" : " ") + VolumeFileName(v);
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
    {0, "5.z00_01", true, "5.z00 5.z01"},
    {0, " 12.zip", true, "12.zip"},
};

} // namespace

TEST(ParseListLine, Table)
{
    for (const auto& c : kLineCases) {
        VolumeList list;
        EXPECT_EQ(CUpdaterDlg::ParseListLine(c.installed, c.line, list), c.accepted) << c.line;
        EXPECT_EQ(Names(list), c.volumes) << c.line;
    }
}

TEST(ParseListLine, ZipVolumeIsLastWithPartZero)
{
    VolumeList list;
    ASSERT_TRUE(CUpdaterDlg::ParseListLine(0, "1234.zip", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].isLast);
    EXPECT_EQ(list[0].revision, 1234u);
    EXPECT_EQ(list[0].part, 0u);
}

TEST(DecimalValue, ReadsLikeAtoi)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0}, {"abc", 0}, {"12", 12}, {"  12x", 12}, {"-5", -5}, {"+7", 7}, {"0012", 12}, {"4294967295", -1},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(DecimalValue(text), value) << text;
}

TEST(SortVolumes, RevisionThenPartsThenZip)
{
    VolumeList list;
    for (const char* line : {"1235.zip", "1234.zip", "1234.z02_03", "1235.z01_02"})
        ASSERT_TRUE(CUpdaterDlg::ParseListLine(0, line, list));
    SortVolumes(list);
    EXPECT_EQ(Names(list), "1234.z02 1234.z03 1234.zip 1235.z01 1235.z02 1235.zip");
}

TEST(SortVolumes, RevisionsCompareUnsignedAndDuplicatesStay)
{
    VolumeList list{{true, 3000000000u, 0}, {true, 5, 0}, {false, 5, 2}, {true, 5, 0}, {false, 5, 1}};
    SortVolumes(list);
    EXPECT_EQ(Names(list), "5.z01 5.z02 5.zip 5.zip -1294967296.zip");
}

class ReadListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetInstallFolder(dir.Path());
        testsupport::WriteFile(dir / "updater.revision.txt", "1200");
    }
    TempDir dir;
    platform::CMessageQueue queue;
    testsupport::RecordingSkin skin;
    CUpdaterDlg dlg{skin, queue};
};

TEST_F(ReadListTest, ReadsSortsAndSkipsInstalledRevisions)
{
    testsupport::WriteFile(dir / "revisions_v2.txt", "1202.zip\r\n1201.z01_02\r\n\r\n1200.zip\n1201.zip\n1199.z01_02\n");
    VolumeList list;
    ASSERT_TRUE(dlg.ReadList("revisions_v2.txt", list));
    EXPECT_EQ(Names(list), "1201.z01 1201.z02 1201.zip 1202.zip");
}

TEST_F(ReadListTest, EmptyListIsSuccess)
{
    testsupport::WriteFile(dir / "revisions_v2.txt", "");
    VolumeList list;
    EXPECT_TRUE(dlg.ReadList("revisions_v2.txt", list));
    EXPECT_TRUE(list.empty());
}

TEST_F(ReadListTest, MissingFileOrBadLineFails)
{
    VolumeList list;
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
    testsupport::WriteFile(dir / "revisions_v2.txt", "1201.zip\nnot a volume\n1202.zip\n");
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
    EXPECT_EQ(Names(list), "1201.zip"); // earlier lines stay
}

TEST_F(ReadListTest, OversizedListIsRefused)
{
    std::string big;
    while (big.size() <= kMaxListBytes)
        big += "1.zip\n"; // old revision: accepted and adds nothing
    testsupport::WriteFile(dir / "revisions_v2.txt", big);
    VolumeList list;
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
}

TEST_F(ReadListTest, DeletionsByList)
{
    const VolumeList list{{false, 5, 1}, {true, 5, 0}, {false, 6, 1}, {true, 6, 0}, {true, 7, 0}};
    auto present = [&] {
        std::string out;
        for (const auto& v : list)
            if (testsupport::PathExists(dir / VolumeFileName(v)))
                out += (out.empty() ? "" : " ") + VolumeFileName(v);
        return out;
    };
    auto createAll = [&] {
        for (const auto& v : list)
            testsupport::WriteFile(dir / VolumeFileName(v), "x");
    };
    createAll();
    DeleteVolumesOf(list, 6);
    EXPECT_EQ(present(), "5.z01 5.zip 7.zip");
    DeleteVolumesUpTo(list, 6);
    EXPECT_EQ(present(), "7.zip");
    DeleteAllVolumes(list); // missing files are passed over
    EXPECT_EQ(present(), "");
    DeleteAllVolumes({});
}
