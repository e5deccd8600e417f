/*
 * Checks cutting one stored zip archive into numbered volumes. ReadLayout reads the archive's
 * layout once in SetUp. PlanSplit places every entry for a given volume size. ChooseSplit also
 * avoids splits the revision list cannot name. WriteSplit writes the volumes from the layout and
 * plan. The results are read back through the tool's reader and, when present, the 7z command.
 */
#include "tools/vhpatch/SplitArchive.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"

#include "tests/support/TempDir.h"
#include "tests/unit/tools/ToolFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace vhpatch;
using tooltest::Entries;

namespace {

// Entries of mixed sizes, stored, so that the archive's size is known: a
// few large ones that span volumes and many small ones whose headers meet
// volume ends.
Entries MixedEntries()
{
    // Stored entries keep the archive's size close to the data: about 220 KB of large files plus
    // 40 small ones, growing by 37 bytes each.
    Entries entries;
    entries["1234/big/a.bin"] = testsupport::PatternBytes(150000, 1);
    entries["1234/big/b.bin"] = testsupport::PatternBytes(70000, 2);
    for (int i = 0; i < 40; ++i)
        entries["1234/small/file" + std::to_string(i) + ".txt"] = testsupport::PatternBytes(900 + 37 * i, 10 + i);
    entries["1234/empty.txt"] = "";
    return entries;
}

class SplitArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_archive = m_dir / "archive.zip";
        tooltest::MakePackage(m_archive, MixedEntries(), false);
        m_layout = ReadLayout(m_archive);
    }

    // Writes the plan's volumes into a fresh folder and returns it.
    std::string Write(const SplitPlan& plan, const std::string& name)
    {
        const std::string folder = m_dir / name;
        std::filesystem::create_directories(folder);
        // The split works on a copy in the target folder. The copy is removed afterwards, so the
        // folder holds only volumes.
        const std::string copy = folder + "/source.zip";
        std::filesystem::copy_file(m_archive, copy);
        WriteSplit(copy, m_layout, plan, folder, "1234");
        std::filesystem::remove(copy);
        return folder;
    }

    testsupport::TempDir m_dir;
    std::string m_archive;
    ArchiveLayout m_layout;
};

} // namespace

TEST_F(SplitArchiveTest, VolumesKeepHeadersWholeAndReadBackEverywhere)
{
    // 7z is an optional second reader. Without it, only the tool's own reader checks the volumes.
    const bool have7z = std::system("7z i >/dev/null 2>&1") == 0;
    for (std::uint64_t size : {65536ull, 70001ull, 100000ull, 150000ull}) {
        SCOPED_TRACE("volume size " + std::to_string(size));
        const SplitPlan plan = PlanSplit(m_layout, size);
        ASSERT_GE(plan.NumberedVolumes(), 1u);
        // offsets[i] is where entry i starts in its volume. Its local header must end within the
        // same volume.
        for (std::size_t i = 0; i < m_layout.entries.size(); ++i)
            EXPECT_LE(plan.offsets[i] + m_layout.entries[i].headerSize, size) << "header of entry " << i << " straddles";

        const std::string folder = Write(plan, "v" + std::to_string(size));
        const std::string first = tooltest::Get(folder + "/1234.z01");
        ASSERT_GE(first.size(), 4u);
        // The first numbered volume starts with four marker bytes that the source lacks. That is
        // why the volumes together come to fileSize + 4.
        EXPECT_EQ(first.substr(0, 4), std::string("PK\x07\x08", 4));
        std::uint64_t total = 0;
        for (std::uint32_t part = 1; part <= plan.NumberedVolumes(); ++part) {
            const auto bytes = std::filesystem::file_size(folder + "/" + VolumeFileName({false, 1234, part}));
            EXPECT_LE(bytes, size);
            total += bytes;
        }
        total += std::filesystem::file_size(folder + "/1234.zip");
        EXPECT_EQ(total, m_layout.fileSize + 4);

        EXPECT_EQ(tooltest::ReadPackage(folder + "/1234.zip", false), MixedEntries());
        if (have7z) {
            EXPECT_EQ(std::system(("cd '" + folder + "' && 7z t 1234.zip >/dev/null 2>&1").c_str()), 0);
        }
    }
}

TEST_F(SplitArchiveTest, ChosenSplitsCanAlwaysBeListed)
{
    // Around the sizes where a plain cut leaves exactly one numbered volume.
    const std::uint64_t fileSize = m_layout.fileSize;
    int shrunk = 0;
    // The sizes step by 1999 from just under half the archive to just past it. That is where a
    // plain cut leaves exactly one numbered volume.
    for (std::uint64_t size = fileSize / 2 - 3000; size < fileSize + 10; size += 1999) {
        SCOPED_TRACE("volume size " + std::to_string(size));
        if (PlanSplit(m_layout, size).NumberedVolumes() == 1)
            ++shrunk;
        for (std::uint32_t revision : {1234u, 2u, 1u}) {
            const SplitPlan plan = ChooseSplit(m_layout, size, revision);
            const std::uint32_t numbered = plan.NumberedVolumes();
            // ChooseSplit never leaves exactly one numbered volume. Any numbered volumes must be
            // listable for the revision and no larger than asked. Revision 1 can list none, so it
            // always gets the archive whole.
            EXPECT_NE(numbered, 1u);
            if (numbered > 0) {
                EXPECT_TRUE(CanListNumberedVolumes(revision, numbered));
                EXPECT_LE(plan.volumeSize, size);
            }
            if (revision == 1) {
                EXPECT_EQ(numbered, 0u);
            }
        }
    }
    EXPECT_GT(shrunk, 0) << "the table never met the one-volume case";

    // Just under the full size, a plain cut would leave one volume, so at least two are expected,
    // and they must read back.
    const SplitPlan plan = ChooseSplit(m_layout, fileSize - 100, 1234);
    ASSERT_GE(plan.NumberedVolumes(), 2u);
    const std::string folder = Write(plan, "chosen");
    EXPECT_EQ(tooltest::ReadPackage(folder + "/1234.zip", false), MixedEntries());
    // At the full size the archive fits whole.
    EXPECT_EQ(ChooseSplit(m_layout, fileSize, 1234).NumberedVolumes(), 0u);
}

TEST_F(SplitArchiveTest, TooManyVolumesAndTinyVolumesAreRefused)
{
    // 64-byte volumes would be too many. 40 bytes is refused as too small a volume already when
    // planning.
    EXPECT_THROW(ChooseSplit(m_layout, 64, 1234), CToolError);
    EXPECT_THROW(PlanSplit(m_layout, 40), CToolError);
}

TEST_F(SplitArchiveTest, OnlySingleFileArchivesAreCut)
{
    const std::string text = m_dir / "text.zip";
    tooltest::Put(text, "not an archive at all, just some words");
    EXPECT_THROW(ReadLayout(text), CToolError);
    EXPECT_THROW(ReadLayout(m_dir / "missing.zip"), CToolError);

    const std::string folder = Write(PlanSplit(m_layout, 65536), "split");
    // The .zip of a split archive is not a single-file archive and is refused like plain text or a
    // missing file.
    EXPECT_THROW(ReadLayout(folder + "/1234.zip"), CToolError);
}
