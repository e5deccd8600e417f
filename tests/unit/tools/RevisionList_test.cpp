/*
 * Checks how revision list lines are read, spelled and written back. Single lines go through
 * CRevisionList::Parse and ParseListLine. RangeLine, ListLines and CanListNumberedVolumes choose
 * the spelling for a revision's numbered volumes. OlderUpdatersRead replays the way older updaters
 * read a line, so that each spelling this tool writes reads the same both ways. The later tests
 * cover line endings, blank lines, a byte order mark, and messages that name the file and line of
 * a refused line.
 */
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vhpatch;

namespace {

// One expected reading of a list line. When accepted is false, only a thrown CToolError passes the
// case. When warned is set, exactly one warning is expected.
struct LineCase {
    const char* line;
    bool accepted;
    std::vector<PatchVolume> volumes;
    bool warned = false; // read otherwise by older updaters
};

std::vector<PatchVolume> Parts(std::uint32_t revision, std::uint32_t first, std::uint32_t last)
{
    std::vector<PatchVolume> volumes;
    for (std::uint32_t p = first; p <= last; ++p)
        volumes.push_back({false, revision, p});
    return volumes;
}

// How older updaters read a line: every occurrence of the revision's text
// goes before the part numbers are read.
std::vector<PatchVolume> OlderUpdatersRead(const std::string& line, bool& accepted)
{
    // Trace for "1.z01_10": the revision text is "1". Every "1" after the dot is dropped, leaving
    // ".z0_0", and "1.z0_0" is what gets parsed.
    const std::size_t dot = line.find('.');
    const std::string revisionText = line.substr(0, dot);
    std::string rest;
    std::size_t at = dot;
    for (std::size_t hit; (hit = line.find(revisionText, at)) != std::string::npos; at = hit + revisionText.size())
        rest.append(line, at, hit - at);
    rest.append(line, at, std::string::npos);
    VolumeList list;
    // The revision text is put back in front so that only the part after the dot differs from the
    // line as written.
    accepted = ParseListLine(0, revisionText + rest, list);
    return list;
}

} // namespace

TEST(RevisionListTest, LinesReadAsTheUpdaterReadsThem)
{
    // Refused lines include a single numbered volume (z01_01), a reversed range, a part 0, a
    // negative revision and an oversized part count. 10000 parts are still accepted.
    const LineCase cases[] = {
        {"", true, {}},
        {"1234.zip", true, {{true, 1234, 0}}},
        {"1234.z01_03", true, Parts(1234, 1, 3)},
        {"1234.z01_z03", true, Parts(1234, 1, 3)},
        {"1234.z01.zip", true, {{true, 1234, 0}}},
        {"1234.rar", false, {}},
        {"a line of prose", false, {}},
        {"1234.z01_01", false, {}},
        {"1234.z03_01", false, {}},
        {"1234.z01", false, {}},
        {"0.zip", true, {}}, // never newer than an installation
        // The updater takes only the leading revision away; older ones take
        // every "1" and read ".z0_0".
        {"1.z01_10", true, Parts(1, 1, 10), true},
        {"12.z01_12", true, Parts(12, 1, 12), true},
        {"5.z-3_2", false, {}},
        {"5.z01_99999999", false, {}},
        {"5.z01_10000", true, Parts(5, 1, 10000)},
        {"5.z00_10000", false, {}},
        {"-1.zip", false, {}},
        {"-1.z01_02", false, {}},
    };
    // A line counts as accepted when Parse returns without throwing.
    for (const LineCase& c : cases) {
        try {
            const CRevisionList list = CRevisionList::Parse(c.line, "list");
            EXPECT_TRUE(c.accepted) << c.line;
            EXPECT_EQ(list.Volumes(), c.volumes) << c.line;
            EXPECT_EQ(list.Warnings().size(), c.warned ? 1u : 0u) << c.line;
        } catch (const CToolError& e) {
            EXPECT_FALSE(c.accepted) << c.line << ": " << e.what();
        }
    }
}

TEST(RevisionListTest, RangeLinesReadBackAsExactlyTheirVolumes)
{
    std::vector<std::uint32_t> revisions;
    for (std::uint32_t r = 1; r <= 120; ++r)
        revisions.push_back(r);
    for (std::uint32_t r : {999u, 1000u, 1234u, 10010u, 99999u, 2000000000u, kMaxRevision})
        revisions.push_back(r);
    std::size_t unlistable = 0;
    for (std::uint32_t revision : revisions) {
        for (std::uint32_t count = 2; count <= 130; ++count) {
            // An empty result means no spelling of parts 1..count keeps the revision's digits out
            // of the part text.
            const std::string line = RangeLine(revision, count);
            if (line.empty()) {
                ++unlistable;
                // Only revisions below 1000 may be unlistable; every larger one, up to
                // kMaxRevision, must get a line.
                EXPECT_LT(revision, 1000u) << "revision " << revision << " count " << count;
                continue;
            }
            VolumeList ours;
            ASSERT_TRUE(ParseListLine(0, line, ours)) << line;
            EXPECT_EQ(ours, Parts(revision, 1, count)) << line;
            bool accepted = false;
            // The line must also come out the same after older updaters drop every copy of the
            // revision text. OlderUpdatersReadAlike must agree with that.
            EXPECT_EQ(OlderUpdatersRead(line, accepted), Parts(revision, 1, count)) << line;
            EXPECT_TRUE(accepted) << line;
            EXPECT_TRUE(OlderUpdatersReadAlike(line)) << line;
        }
    }
    // The sweep must reach at least one unlistable pair, or the empty-line branch went untested.
    EXPECT_GT(unlistable, 0u);
    // Every spelling of part 1 holds a "1".
    for (std::uint32_t count = 2; count <= 998; ++count)
        EXPECT_FALSE(CanListNumberedVolumes(1, count));
    EXPECT_EQ(RangeLine(1234, 3), "1234.z01_03");
    EXPECT_EQ(RangeLine(1234, 998), "1234.z01_998");
    EXPECT_EQ(RangeLine(3, 3), "");         // "3" is in every spelling of 3
    EXPECT_EQ(RangeLine(2, 12), "");        // ...and of 12
    EXPECT_EQ(RangeLine(10, 10), "");
    // "12" is absent from ".z01_13". For 13 and 13 parts, the last part is spelled with "13"
    // itself, so that line is empty.
    EXPECT_EQ(RangeLine(12, 13), "12.z01_13");
    EXPECT_EQ(RangeLine(13, 13), "");
    EXPECT_EQ(RangeLine(1, 2), "");
}

TEST(RevisionListTest, ListLinesNeverNameExactlyOneNumberedVolume)
{
    // A revision's lines are its numbered range, if any, then its .zip. A count of 1 is refused,
    // as is any count revision 1 cannot list.
    EXPECT_EQ(ListLines(1234, 0), (std::vector<std::string>{"1234.zip"}));
    EXPECT_EQ(ListLines(1234, 2), (std::vector<std::string>{"1234.z01_02", "1234.zip"}));
    EXPECT_THROW(ListLines(1234, 1), CToolError);
    EXPECT_THROW(ListLines(1, 5), CToolError);
    EXPECT_EQ(ListLines(1, 0), (std::vector<std::string>{"1.zip"}));
}

TEST(RevisionListTest, ListFileTextIsKeptAndExtendedInItsOwnStyle)
{
    // A CRLF list keeps CRLF in AppendedText, and a final line without an ending gets one before
    // the new lines.
    const CRevisionList crlf = CRevisionList::Parse("1200.zip\r\n1201.z01_02\r\n1201.zip", "list");
    EXPECT_EQ(crlf.HighestRevision(), 1201u);
    EXPECT_EQ(crlf.Revisions(), (std::vector<std::uint32_t>{1200, 1201}));
    EXPECT_EQ(crlf.VolumesOf(1201).size(), 3u);
    EXPECT_EQ(crlf.AppendedText({"1202.zip"}), "1200.zip\r\n1201.z01_02\r\n1201.zip\r\n1202.zip\r\n");

    CRevisionList lf = CRevisionList::Parse("\n1300.zip\n\n", "list");
    // Blank lines are kept as they stand when appending. An empty list gains an LF-ended line.
    EXPECT_EQ(lf.AppendedText({"1301.z01_03", "1301.zip"}), "\n1300.zip\n\n1301.z01_03\n1301.zip\n");
    EXPECT_EQ(CRevisionList::Parse("", "list").AppendedText({"5.zip"}), "5.zip\n");

    lf.Append({"1301.z01_03", "1301.zip"});
    EXPECT_EQ(lf.Remove(1300), 1u);
    // Text drops the blank lines and ends each line with LF. The CRLF case with the byte order
    // mark below shows the same LF output.
    EXPECT_EQ(lf.Text(), "1301.z01_03\n1301.zip\n");
    EXPECT_FALSE(lf.Lists(1300));
}

TEST(RevisionListTest, AByteOrderMarkIsReadPastNotedAndNeverWritten)
{
    // The mark only counts at the very start of the text. It is left off the first line, off
    // AppendedText and off Text.
    const CRevisionList marked = CRevisionList::Parse("\xEF\xBB\xBF" "1200.zip\r\n1201.zip\r\n", "list");
    EXPECT_TRUE(marked.HasByteOrderMark());
    EXPECT_EQ(marked.Revisions(), (std::vector<std::uint32_t>{1200, 1201}));
    EXPECT_EQ(marked.Lines().front(), "1200.zip");
    EXPECT_EQ(marked.AppendedText({"1202.zip"}), "1200.zip\r\n1201.zip\r\n1202.zip\r\n");
    EXPECT_EQ(marked.Text(), "1200.zip\n1201.zip\n");
    EXPECT_FALSE(CRevisionList::Parse("1200.zip\n", "list").HasByteOrderMark());
    EXPECT_FALSE(CRevisionList::Parse("1200.zip\n\xEF\xBB\xBF" "1201.zip\n", "list").HasByteOrderMark());
}

TEST(RevisionListTest, RejectedLinesNameTheFileAndLine)
{
    try {
        CRevisionList::Parse("1200.zip\n1201.rar\n", "srv/revisions_v2.txt");
        FAIL() << "a bad line was accepted";
    } catch (const CToolError& e) {
        EXPECT_NE(std::string(e.what()).find("srv/revisions_v2.txt"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    try {
        CRevisionList::Parse("1200.zip\n-1.zip\n", "list");
        FAIL() << "a negative revision was accepted";
    } catch (const CToolError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2 \"-1.zip\" names revision -1, below zero"), std::string::npos)
            << e.what();
    }
    // Longer than updaters read.
    std::string many;
    // Eleven lines, each naming parts 1 to 9999, must be refused as a whole.
    for (int i = 0; i < 11; ++i)
        many += std::to_string(1000 + i) + ".z01_9999\n";
    EXPECT_THROW(CRevisionList::Parse(many, "list"), CToolError);

    // Read otherwise by older updaters: kept, with a warning.
    const CRevisionList list = CRevisionList::Parse("1.z01_10\n1.zip\n", "list");
    EXPECT_EQ(list.Volumes().size(), 11u);
    ASSERT_EQ(list.Warnings().size(), 1u);
    EXPECT_NE(list.Warnings()[0].find("line 1"), std::string::npos);
}
