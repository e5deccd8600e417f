/*
 * Checks the split choice through ReadZipLayout, PlanZipSplit, ChooseSplit and WriteZipSplit, on
 * the same mixed stored archive. ChooseSplit must never leave exactly one numbered volume. Any
 * numbered volumes must be listable for the revision and within the asked size. Sizes too small
 * for a sane number of volumes are refused.
 */
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/SplitChoice.h"
#include "tools/vhpatch/ToolError.h"

#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vhpatch;
using tooltest::Entries;

namespace {

// Entries of mixed sizes, stored, so that the archive's size is known: a
// few large ones that span volumes and many small ones whose headers meet
// volume ends.
Entries MixedEntries()
{
    Entries entries;
    entries["1234/big/a.bin"] = testsupport::PatternBytes(150000, 1);
    entries["1234/big/b.bin"] = testsupport::PatternBytes(70000, 2);
    for (int i = 0; i < 40; ++i)
        entries["1234/small/file" + std::to_string(i) + ".txt"] = testsupport::PatternBytes(900 + 37 * i, 10 + i);
    entries["1234/empty.txt"] = "";
    return entries;
}

class SplitChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_archive = m_dir / "archive.zip";
        tooltest::MakePackage(m_archive, MixedEntries(), false);
        m_layout = ReadZipLayout(m_archive);
    }

    // Writes the plan's volumes into a fresh folder and returns it.
    std::string Write(const ZipSplitPlan& plan, const std::string& name)
    {
        const std::string folder = m_dir / name;
        std::filesystem::create_directories(folder);
        // The volumes are written straight from the archive in place, with the folder's revision
        // text "1234".
        WriteZipSplit(m_archive, m_layout, plan, folder, "1234");
        return folder;
    }

    testsupport::TempDir m_dir;
    std::string m_archive;
    ZipLayout m_layout;
};

} // namespace

TEST_F(SplitChoiceTest, ChosenSplitsCanAlwaysBeListed)
{
    // Around the sizes where a plain cut leaves exactly one numbered volume.
    const std::uint64_t fileSize = m_layout.fileSize;
    int shrunk = 0;
    // The sweep straddles half the archive size, where a plain cut gives one numbered volume.
    // shrunk counts how often that case was met.
    for (std::uint64_t size = fileSize / 2 - 3000; size < fileSize + 10; size += 1999) {
        SCOPED_TRACE("volume size " + std::to_string(size));
        if (PlanZipSplit(m_layout, size).NumberedVolumes() == 1)
            ++shrunk;
        for (std::uint32_t revision : {1234u, 2u, 1u}) {
            const ZipSplitPlan plan = ChooseSplit(m_layout, size, revision);
            const std::uint32_t numbered = plan.NumberedVolumes();
            EXPECT_NE(numbered, 1u);
            if (numbered > 0) {
                // The same rule as in the list spelling: revision 1 can list no range, so it must
                // end with zero numbered volumes.
                EXPECT_TRUE(CanListNumberedVolumes(revision, numbered));
                EXPECT_LE(plan.volumeSize, size);
            }
            if (revision == 1) {
                EXPECT_EQ(numbered, 0u);
            }
        }
    }
    EXPECT_GT(shrunk, 0) << "the table never met the one-volume case";

    // Just below the full size, the choice must give two or more volumes that read back to the
    // same entries.
    const ZipSplitPlan plan = ChooseSplit(m_layout, fileSize - 100, 1234);
    ASSERT_GE(plan.NumberedVolumes(), 2u);
    const std::string folder = Write(plan, "chosen");
    EXPECT_EQ(tooltest::ReadPackage(folder + "/1234.zip", false), MixedEntries());
    EXPECT_EQ(ChooseSplit(m_layout, fileSize, 1234).NumberedVolumes(), 0u);
}

TEST_F(SplitChoiceTest, TooManyVolumesAndTinyVolumesAreRefused)
{
    // Both 64 and 40 bytes are refused by ChooseSplit itself.
    EXPECT_THROW(ChooseSplit(m_layout, 64, 1234), CToolError);
    EXPECT_THROW(ChooseSplit(m_layout, 40, 1234), CToolError);
}
