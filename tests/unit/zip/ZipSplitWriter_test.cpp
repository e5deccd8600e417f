// Split volumes cut by us from single-file archives of three makers, read
// back by us (CZipPackage), tested by 7z on the volumes and by unzip after
// Info-ZIP's zip -s 0 has joined them.
//
// Info-ZIP 3.0 joins an entry that spans three volumes or more wrongly,
// even in its own split archives (zip -s 64k, then zip -s 0, gives a bad
// CRC), so the join is checked on trees whose entries span two volumes at
// most; the trees with longer entries are checked by us and by 7z.
#include "tests/unit/zip/ZipTestUtil.h"
#include "zip/ZipSplitWriter.h"

#include <filesystem>
#include <map>
#include <stdexcept>

using namespace ziptest;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

using Tree = std::map<std::string, std::string>;

// A few large entries that span volumes and many small ones whose headers
// meet volume ends; the long entry spans three volumes of 64 KiB.
Tree MixedTree(bool longEntry = true)
{
    Tree tree;
    tree["1234/big/a.bin"] = testsupport::PatternBytes(longEntry ? 150000 : 60000, 1);
    tree["1234/big/b.xml"] = XmlText(200000, 2);
    for (int i = 0; i < 40; ++i)
        tree["1234/small/file" + std::to_string(i) + ".txt"] = testsupport::PatternBytes(900 + 37 * i, 10 + i);
    tree["1234/empty.txt"] = "";
    return tree;
}

// The makers of the single-file archive that is cut.
enum class Maker { ours, infoZip, infoZipStreamed };

std::string MakeArchive(Maker maker, const std::string& folder, const Tree& tree)
{
    const std::string archive = folder + "/source.zip";
    if (maker == Maker::ours) {
        CZipPackage zip;
        EXPECT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        int n = 0;
        for (const auto& [name, data] : tree)
            AddEntry(zip, name, data, n++ % 2 == 0 ? 0 : 6); // stored and deflated
        zip.Close();
        return archive;
    }
    const std::string source = folder + "/tree/";
    for (const auto& [name, data] : tree)
        MakeFile(source + name, data);
    // Written to a pipe, Info-ZIP puts a data descriptor after every entry.
    const std::string command = maker == Maker::infoZip ? "zip -q -r " + Quote(archive) + " 1234"
                                                        : "{ zip -q -r - 1234 | cat > " + Quote(archive) + "; }";
    EXPECT_EQ(Shell("cd " + Quote(source) + " && " + command), 0);
    return archive;
}

// Every file entry read back by us, through the last volume.
Tree ReadBack(const std::string& lastVolume)
{
    Tree tree;
    CZipPackage zip;
    EXPECT_TRUE(zip.Open(lastVolume, CZipPackage::modeOpenReadOnly));
    for (int i = 0; i < zip.GetCount(); ++i) {
        if (zip.IsDirectory(i))
            continue;
        tree[zip.EntryHeader(i)->m_name] = ReadAll(zip, i);
    }
    zip.Close();
    return tree;
}

struct SplitCase {
    Maker maker;
    std::uint64_t volumeSize;
    bool longEntry; // one entry spans three volumes: no join
};

class ZipSplitWriterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ZipSplitWriterTest, VolumesReadBackByUsBy7zAndJoinedByInfoZip)
{
    const SplitCase c = GetParam();
    TempDir dir;
    const Tree tree = MixedTree(c.longEntry);
    const std::string archive = MakeArchive(c.maker, dir.Path(), tree);
    const ZipLayout layout = ReadZipLayout(archive);
    EXPECT_EQ(layout.fileSize, std::filesystem::file_size(archive));
    for (std::size_t i = 0; i < layout.directory.Count() && c.maker == Maker::infoZipStreamed; ++i) {
        const CZipEntryHeader& header = layout.directory.Header(i);
        EXPECT_TRUE(header.IsDirectory() || header.HasDescriptor()) << header.m_name;
    }

    const ZipSplitPlan plan = PlanZipSplit(layout, c.volumeSize);
    ASSERT_GE(plan.NumberedVolumes(), 2u);
    for (std::size_t i = 0; i < layout.entries.size(); ++i)
        EXPECT_LE(plan.offsets[i] + layout.entries[i].headerSize, c.volumeSize) << "header " << i << " straddles";

    const std::string folder = dir / "volumes";
    std::filesystem::create_directories(folder);
    std::uint64_t copied = 0;
    const std::uint32_t numbered =
        WriteZipSplit(archive, layout, plan, folder, "1234", [&copied](std::uint64_t bytes) { copied += bytes; });
    EXPECT_EQ(numbered, plan.NumberedVolumes());
    EXPECT_EQ(copied, layout.fileSize - layout.TailSize());

    EXPECT_EQ(ReadFile(folder + "/1234.z01").substr(0, 4), std::string("PK\x07\x08", 4));
    std::uint64_t total = 0;
    for (std::uint32_t part = 1; part <= numbered; ++part) {
        char name[16];
        std::snprintf(name, sizeof name, "/1234.z%02u", part);
        const auto size = std::filesystem::file_size(folder + name);
        EXPECT_LE(size, c.volumeSize) << name;
        total += size;
    }
    EXPECT_FALSE(testsupport::PathExists(folder + "/1234.z" + std::to_string(numbered + 1)));
    const auto last = std::filesystem::file_size(folder + "/1234.zip");
    EXPECT_LE(last, c.volumeSize);
    EXPECT_EQ(total + last, layout.fileSize + 4);

    EXPECT_EQ(ReadBack(folder + "/1234.zip"), tree);
    std::string output;
    EXPECT_EQ(Shell("cd " + Quote(folder) + " && 7z t 1234.zip", &output), 0) << output;
    if (c.longEntry)
        return;
    EXPECT_EQ(Shell("cd " + Quote(folder) + " && zip -q -s 0 1234.zip --out joined.zip && unzip -t joined.zip",
                    &output),
              0)
        << output;
    EXPECT_EQ(PythonTestZip(folder + "/joined.zip"), 0);
}

INSTANTIATE_TEST_SUITE_P(Makers, ZipSplitWriterTest,
                         ::testing::Values(SplitCase{Maker::ours, 65536, true}, SplitCase{Maker::ours, 65536, false},
                                           SplitCase{Maker::ours, 70001, false},
                                           SplitCase{Maker::ours, 100000, true},
                                           SplitCase{Maker::infoZip, 65536, true},
                                           SplitCase{Maker::infoZip, 65536, false},
                                           SplitCase{Maker::infoZipStreamed, 65536, false}));

// The archive with one byte before its first entry, every offset moved on
// accordingly: sound for readers, but not one entry after another.
std::string ShiftedEntries(const std::string& bytes, const ZipLayout& layout)
{
    const CZipDirectory& directory = layout.directory;
    std::string shifted = std::string(1, '\0') + bytes.substr(0, directory.m_directoryOffset);
    for (std::size_t i = 0; i < directory.Count(); ++i) {
        CZipEntryHeader header = directory.Header(i);
        ++header.m_localHeaderOffset;
        header.WriteCentral(shifted);
    }
    std::string end = bytes.substr(directory.m_directoryOffset + directory.m_directorySize);
    const std::uint32_t offset = directory.m_directoryOffset + 1;
    for (int i = 0; i < 4; ++i)
        end[16 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    return shifted + end;
}

// Only an archive that is one file from its first byte to its end record
// can be cut.
TEST(ZipSplitLayout, OnlyWholeSingleFileArchivesAreCut)
{
    TempDir dir;
    const std::string archive = MakeArchive(Maker::ours, dir.Path(), MixedTree());
    const std::string bytes = ReadFile(archive);
    struct Case {
        const char* what;
        std::string bytes;
        int cause;
    };
    const Case cases[] = {
        {"text", "not an archive at all, just some words", CZipException::cdirNotFound},
        {"data before the archive", "MZ stub" + bytes, CZipException::badZipFile},
        {"data after the end record", bytes + "trailing", CZipException::badZipFile},
        {"entries not from the first byte on", ShiftedEntries(bytes, ReadZipLayout(archive)),
         CZipException::badZipFile},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(dir / "case.zip", c.bytes);
        try {
            ReadZipLayout(dir / "case.zip");
            ADD_FAILURE() << c.what << " was taken for a whole archive";
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.what;
        }
    }
    EXPECT_THROW(ReadZipLayout(dir / "missing.zip"), platform::CBigFileException);

    const ZipLayout layout = ReadZipLayout(archive);
    std::filesystem::create_directories(dir / "split");
    WriteZipSplit(archive, layout, PlanZipSplit(layout, 65536), dir / "split", "s");
    try {
        ReadZipLayout(dir / "split/s.zip");
        ADD_FAILURE() << "a split archive was cut again";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
    }
}

TEST(ZipSplitLayout, VolumesTooSmallOrTooManyAreRefusedBeforeWriting)
{
    TempDir dir;
    const std::string archive = MakeArchive(Maker::ours, dir.Path(), MixedTree());
    const ZipLayout layout = ReadZipLayout(archive);
    EXPECT_THROW(PlanZipSplit(layout, layout.LargestHeader()), std::invalid_argument);

    const ZipSplitPlan plan = PlanZipSplit(layout, layout.LargestHeader() + 1);
    ASSERT_GT(plan.NumberedVolumes(), kZipMaxNumberedVolumes);
    std::filesystem::create_directories(dir / "split");
    try {
        WriteZipSplit(archive, layout, plan, dir / "split", "s");
        ADD_FAILURE() << plan.NumberedVolumes() << " volumes were written";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::tooManyVolumes);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "split"));
}

} // namespace
