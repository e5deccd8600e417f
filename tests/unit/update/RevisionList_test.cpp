/*
 * Checks how the updater dialog reads a revision list file from the install folder into a
 * VolumeList, and how the volume files named by such a list are deleted. The ReadList fixture
 * points the install folder at a fresh temporary directory and records 1200 as the installed
 * revision, so list entries at or below 1200 drop out. Names turns a list into its space-separated
 * file names, so each result can be compared with one string.
 */
#include "core/Installation.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "settings/Revision.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"
#include "update/VolumeFiles.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

// Joins each volume's file name in list order with single spaces, so an empty list gives an empty
// string.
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

} // namespace

// The dialog reads each line with the list grammar (format/RevisionList.h,
// tested there).
TEST(ParseListLine, TheDialogReadsWithTheListGrammar)
{
    // Every line, the empty one included, is read into two separate lists; the dialog must agree
    // with the list grammar in both the return value and the names it produces.
    for (const char* line : {"1234.z01_03", "1.z01_10", "1234.zip", "1234.rar", "5.z-3_2", ""}) {
        VolumeList dialog, grammar;
        EXPECT_EQ(CUpdaterDlg::ParseListLine(0, line, dialog), ParseListLine(0, line, grammar)) << line;
        EXPECT_EQ(Names(dialog), Names(grammar)) << line;
    }
}

class ReadListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ReadList is given bare file names, which the tests below write into this folder as dir /
        // name.
        SetInstallFolder(dir.Path());
        testsupport::WriteFile(dir / "updater.revision.txt", "1200");
    }
    TempDir dir;
    platform::CMessageQueue queue;
    testsupport::RecordingSkin skin;
    // Built from skin and queue, which are declared above it and so are constructed first.
    CUpdaterDlg dlg{skin, queue};
};

TEST_F(ReadListTest, ReadsSortsAndSkipsInstalledRevisions)
{
    // Mixed CRLF and LF endings and a blank line. Entries 1200 and 1199 are skipped, and
    // 1201.z01_02 expands to 1201.z01 and 1201.z02. The result is sorted with each revision's
    // split volumes before its .zip.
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
    // Nothing has been written yet, so the file is missing.
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
    // Reading stops at the second line, so 1202.zip after it is never added.
    testsupport::WriteFile(dir / "revisions_v2.txt", "1201.zip\nnot a volume\n1202.zip\n");
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
    EXPECT_EQ(Names(list), "1201.zip"); // earlier lines stay
}

TEST_F(ReadListTest, AByteOrderMarkBeforeTheFirstLineIsPassedOver)
{
    // As an editor saving UTF-8 writes them; the first revision must count.
    for (const char* name : {"revisions_v2.txt", "prepare_revision_v2.txt"}) {
        // Three texts: CRLF lines, one line without a line end, and the mark alone on the first
        // line, which then reads as an empty line.
        for (const char* text : {"\xEF\xBB\xBF" "1201.zip\r\n1202.zip\r\n", "\xEF\xBB\xBF" "1201.zip",
                                 "\xEF\xBB\xBF\n1201.zip\n"}) {
            testsupport::WriteFile(dir / name, text);
            VolumeList list;
            ASSERT_TRUE(dlg.ReadList(name, list)) << name;
            // Only the first name is compared, because the three texts give lists of different
            // lengths.
            EXPECT_EQ(Names(list).substr(0, 8), "1201.zip") << name << " " << Names(list);
        }
    }
    // Only before the first line: elsewhere the bytes are part of a line.
    testsupport::WriteFile(dir / "revisions_v2.txt", "1201.zip\n\xEF\xBB\xBF" "1202.zip\n");
    VolumeList list;
    ASSERT_TRUE(dlg.ReadList("revisions_v2.txt", list));
    // The read succeeds, yet the line that starts with the mark adds no volume.
    EXPECT_EQ(Names(list), "1201.zip");
}

TEST_F(ReadListTest, ANegativeRevisionRefusesTheList)
{
    // Read as revision 4294967295 it would be applied, recorded as -1 and
    // hide every later revision.
    for (const char* text : {"-1.zip\n1201.zip\n", "1201.zip\n-1.z01_02\n-1.zip\n"}) {
        // The negative revision refuses the list whether it comes first or after a valid line, and
        // whether it is a split range or a zip.
        testsupport::WriteFile(dir / "revisions_v2.txt", text);
        VolumeList list;
        EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list)) << text;
    }
}

TEST_F(ReadListTest, OversizedListIsRefused)
{
    std::string big;
    // Appends 6-byte lines until the text is just past kMaxListBytes, so the size alone makes the
    // read fail.
    while (big.size() <= kMaxListBytes)
        big += "1.zip\n"; // old revision: accepted and adds nothing
    testsupport::WriteFile(dir / "revisions_v2.txt", big);
    VolumeList list;
    EXPECT_FALSE(dlg.ReadList("revisions_v2.txt", list));
}

TEST_F(ReadListTest, DeletionsByList)
{
    // {false, 5, 1} names 5.z01 and {true, 5, 0} names 5.zip, as the expected strings show.
    const VolumeList list{{false, 5, 1}, {true, 5, 0}, {false, 6, 1}, {true, 6, 0}, {true, 7, 0}};
    // Names, in list order, the volumes whose files exist in the folder.
    auto present = [&] {
        std::string out;
        for (const auto& v : list)
            if (testsupport::PathExists(dir / VolumeFileName(v)))
            {
        if (!out.empty())
            out += ' ';
        out += VolumeFileName(v);
    }
        return out;
    };
    auto createAll = [&] {
        for (const auto& v : list)
            testsupport::WriteFile(dir / VolumeFileName(v), "x");
    };
    createAll();
    // Only revision 6 goes; revisions 5 and 7 stay.
    DeleteVolumesOf(list, 6);
    EXPECT_EQ(present(), "5.z01 5.zip 7.zip");
    // Revisions up to and including 6 go, so only 7.zip is left.
    DeleteVolumesUpTo(list, 6);
    EXPECT_EQ(present(), "7.zip");
    DeleteAllVolumes(list); // missing files are passed over
    EXPECT_EQ(present(), "");
    // An empty list deletes nothing and must not fail.
    DeleteAllVolumes({});
}
