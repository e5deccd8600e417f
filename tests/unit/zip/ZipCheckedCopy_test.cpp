// Copies of entries as stored whose data are checked on the way
// (CopyEntryRaw with its check, CopyEntriesChecked): the copy holds the
// source's bytes, outside readers accept it, and the caller hears of every
// entry and may stop. What damaged data raise is in ZipDamage_test.cpp.
#include "tests/unit/zip/ZipTestUtil.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ziptest;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

struct Entry {
    std::string name;
    std::string data;
    int level;
    bool encrypted;
};

// Entries of every kind a package source holds: deflated and stored,
// encrypted and not, empty, small ones that go in batches (more than two
// batches' worth) and large ones that go alone.
std::vector<Entry> SourceEntries()
{
    std::vector<Entry> entries = {
        {"a.xml", XmlText(50000), -1, true},
        {"b.bin", testsupport::PatternBytes(30000, 2), 0, true},
        {"empty.txt", "", -1, true},
        {"big.bin", testsupport::PatternBytes(3 * 1048576 + 5, 3), -1, true},
        {"c.xml", XmlText(2000, 3), -1, false},
        {"d.bin", testsupport::PatternBytes(1000, 4), 0, false},
        {"e.xml", XmlText(900000, 2), -1, true},
        {"f.bin", testsupport::PatternBytes(1000000, 5), 0, true},
        {"g.bin", testsupport::PatternBytes(900000, 6), -1, true},
        {"h.bin", testsupport::PatternBytes(800000, 7), 0, true},
    };
    for (int i = 0; i < 30; ++i)
        entries.push_back({"many/" + std::to_string(i) + ".xml", XmlText(20000 + 997 * i, i + 5), -1, i % 7 != 3});
    return entries;
}

void MakeSource(const std::string& path, const std::string& password, const std::vector<Entry>& entries)
{
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(path, CZipPackage::modeCreate));
    for (const Entry& entry : entries) {
        zip.SetPassword(entry.encrypted ? password : std::string());
        AddEntry(zip, CZipCipher::EncipherName(entry.name, password), entry.data, entry.level);
    }
    zip.Close();
}

// The bytes of every entry from its local header to the end of its data
// descriptor, as the file holds them, in the directory's order.
std::vector<std::string> StoredBytes(const std::string& path)
{
    CZipPackage zip;
    EXPECT_TRUE(zip.Open(path, CZipPackage::modeOpenReadOnly));
    const std::string bytes = ReadFile(path);
    std::vector<std::string> entries;
    for (int i = 0; i < zip.GetCount(); ++i) {
        const CZipEntryHeader& header = *zip.EntryHeader(i);
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + header.m_localHeaderOffset;
        std::size_t size = 30 + zipfmt::Get16(at + 26) + zipfmt::Get16(at + 28) + header.m_compressedSize;
        if (header.HasDescriptor())
            size += zipfmt::Get32(at + size) == CZipEntryHeader::kDescriptorSignature ? 16 : 12;
        entries.push_back(bytes.substr(header.m_localHeaderOffset, size));
    }
    zip.Close();
    return entries;
}

class CRecorder : public CZipPackage::ICopyObserver {
public:
    void EntryStarting(int index) override { m_heard.push_back("start " + std::to_string(index)); }
    void EntryCopied(int index) override
    {
        m_heard.push_back("copied " + std::to_string(index));
        m_copied.push_back(index);
    }
    bool KeepGoing() override
    {
        m_heard.push_back("poll");
        return ++m_polls <= m_stopAfter;
    }

    std::vector<std::string> m_heard;
    std::vector<int> m_copied;
    int m_polls = 0;
    int m_stopAfter = 1 << 30;
};

enum class Way { entryByEntry, inOneCall, inOneCallBackwards };

struct CopyCase {
    const char* label;
    bool infoZip; // else written by us
    Way way;
};

class CheckedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CheckedCopy, HoldsTheSourcesBytesAndPassesOutsideReaders)
{
    const CopyCase& c = GetParam();
    TempDir dir;
    const std::string source = dir / "source.zip";
    std::string password = PackagePassword();
    std::vector<Entry> entries = SourceEntries();
    if (c.infoZip) {
        // Info-ZIP's local headers carry longer extra fields than its
        // directory: those entries go alone.
        if (!HaveTool("zip"))
            GTEST_SKIP() << "zip is not installed";
        password = "pw";
        for (const Entry& entry : entries)
            MakeFile(dir / "src/" + entry.name, entry.data);
        ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -r -P pw " + Quote(source) + " ."), 0);
    } else {
        MakeSource(source, password, entries);
    }

    CZipPackage in;
    ASSERT_TRUE(in.Open(source, CZipPackage::modeOpenReadOnly));
    ASSERT_TRUE(in.SetPassword(password));
    if (!c.infoZip)
        in.DecipherNames();
    std::vector<int> order;
    for (int i = 0; i < in.GetCount(); ++i) {
        if (!in.IsDirectory(i))
            order.push_back(i);
    }
    if (c.way == Way::inOneCallBackwards)
        std::reverse(order.begin(), order.end());
    const std::string target = dir / "copy.zip";
    CZipPackage out;
    ASSERT_TRUE(out.Open(target, CZipPackage::modeCreate));
    CRecorder recorder;
    if (c.way == Way::entryByEntry) {
        for (int i : order)
            ASSERT_TRUE(out.CopyEntryRaw(in, i, true)) << i;
    } else {
        ASSERT_TRUE(out.CopyEntriesChecked(in, order, recorder));
        EXPECT_EQ(recorder.m_copied, order);
    }
    out.Close();
    in.Close();

    // Entry k of the copy is the source's entry order[k], byte for byte, with
    // its name text.
    const std::vector<std::string> copied = StoredBytes(target);
    const std::vector<std::string> stored = StoredBytes(source);
    ASSERT_EQ(copied.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        ASSERT_TRUE(copied[k] == stored[static_cast<std::size_t>(order[k])]) << k;
    CZipPackage copy;
    ASSERT_TRUE(copy.Open(target, CZipPackage::modeOpenReadOnly));
    copy.SetPassword(password);
    if (!c.infoZip)
        copy.DecipherNames();
    for (const Entry& entry : entries) {
        const int index = copy.Find(entry.name);
        ASSERT_GE(index, 0) << entry.name;
        EXPECT_TRUE(ReadAll(copy, index, 65536) == entry.data) << entry.name;
    }
    copy.Close();
    // python deciphers slowly: once is enough (the other copies hold the
    // same bytes)
    if (c.way == Way::inOneCall && !c.infoZip) {
        EXPECT_EQ(PythonTestZip(target, Hex(password)), 0);
    }
    if (c.infoZip) {
        EXPECT_EQ(Shell("unzip -tqq -P pw " + Quote(target)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CheckedCopy,
                         ::testing::Values(CopyCase{"ours_entry_by_entry", false, Way::entryByEntry},
                                           CopyCase{"ours_in_one_call", false, Way::inOneCall},
                                           CopyCase{"ours_in_one_call_backwards", false, Way::inOneCallBackwards},
                                           CopyCase{"infozip_entry_by_entry", true, Way::entryByEntry},
                                           CopyCase{"infozip_in_one_call", true, Way::inOneCall}),
                         [](const ::testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.label); });

// The caller hears of each entry before it is added and once it is; it is
// asked often enough to stop inside a large entry (at least once per MiB),
// and a stop at any poll leaves an archive of the entries added before.
TEST(CheckedCopies, ObserverHearsEveryEntryAndMayStopAtAnyPoll)
{
    TempDir dir;
    const std::string source = dir / "source.zip";
    const std::vector<Entry> entries = SourceEntries();
    MakeSource(source, "pw", entries);
    CZipPackage in;
    ASSERT_TRUE(in.Open(source, CZipPackage::modeOpenReadOnly));
    in.SetPassword("pw");
    std::vector<int> all;
    for (int i = 0; i < in.GetCount(); ++i)
        all.push_back(i);

    CRecorder whole;
    {
        CZipPackage out;
        ASSERT_TRUE(out.Open(dir / "whole.zip", CZipPackage::modeCreate));
        ASSERT_TRUE(out.CopyEntriesChecked(in, all, whole));
        out.Close();
    }
    // Each entry is named before it is added, and added once, in order.
    for (int i : all) {
        const auto start = std::find(whole.m_heard.begin(), whole.m_heard.end(), "start " + std::to_string(i));
        const auto copied = std::find(whole.m_heard.begin(), whole.m_heard.end(), "copied " + std::to_string(i));
        EXPECT_TRUE(start < copied) << i;
    }
    EXPECT_EQ(whole.m_copied, all);
    // Polls inside the large entry (3 MiB, alone): one per MiB at least.
    const auto big = std::find(whole.m_heard.begin(), whole.m_heard.end(), "start 3");
    EXPECT_GE(std::count(big, std::find(big, whole.m_heard.end(), "copied 3"), "poll"), 3);

    for (int stop = 0; stop < whole.m_polls; stop += std::max(1, whole.m_polls / 12)) {
        CRecorder cut;
        cut.m_stopAfter = stop;
        const std::string target = dir / ("cut" + std::to_string(stop) + ".zip");
        CZipPackage out;
        ASSERT_TRUE(out.Open(target, CZipPackage::modeCreate));
        // How often the loop asks depends on how fast the checker's thread
        // is: a run may end before it asks that many times, and then it
        // must have copied everything.
        if (out.CopyEntriesChecked(in, all, cut)) {
            EXPECT_LE(cut.m_polls, stop) << stop;
            EXPECT_EQ(cut.m_copied, all) << stop;
        } else {
            EXPECT_EQ(cut.m_polls, stop + 1);
        }
        out.Close();
        // The archive holds what was added before the stop, and reads back.
        CZipPackage copy;
        ASSERT_TRUE(copy.Open(target, CZipPackage::modeOpenReadOnly));
        copy.SetPassword("pw");
        ASSERT_EQ(copy.GetCount(), static_cast<int>(cut.m_copied.size())) << stop;
        for (int k = 0; k < copy.GetCount(); ++k)
            EXPECT_TRUE(ReadAll(copy, k, 65536) == entries[static_cast<std::size_t>(k)].data) << stop << ", " << k;
        copy.Close();
    }
}

} // namespace

namespace {

// Bases of a merge: written by us (each local header as its directory
// record tells), with an entry of Info-ZIP's last (its local header holds a
// longer extra field than its record: found out after the changed entries
// went ahead) or first (found out at once).
enum class Base { ours, foreignLast, foreignFirst };

struct MergeCase {
    const char* label;
    Base base;
    // A byte flipped in the data of this source entry (empty: none).
    const char* damaged;
    // The local header of a kept entry of the base damaged.
    bool baseDamaged = false;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.label;
}

class MergedCopy : public ::testing::TestWithParam<MergeCase> {};

// The cause (or kOk / -1 refused) of building the archive.
int Build(const std::string& target, const std::string& basePath, const std::string& sourcePath, bool merged,
          CRecorder& recorder)
{
    CZipPackage base;
    CZipPackage source;
    CZipPackage out;
    try {
        base.Open(basePath, CZipPackage::modeOpenReadOnly);
        base.SetPassword("pw");
        source.Open(sourcePath, CZipPackage::modeOpenReadOnly);
        source.SetPassword("pw");
        out.Open(target, CZipPackage::modeCreate);
        std::vector<int> kept;
        for (int i = 0; i < base.GetCount(); i += 2)
            kept.push_back(i);
        std::vector<int> changed;
        for (int i = 0; i < source.GetCount(); ++i)
            changed.push_back(i);
        bool done = true;
        if (merged) {
            done = out.CopyEntriesMerged(base, kept, source, changed, recorder);
        } else {
            for (int k : kept)
                done = done && out.CopyEntryRaw(base, k);
            done = done && out.CopyEntriesChecked(source, changed, recorder);
        }
        out.Close();
        return done ? 0 : -1;
    } catch (const CZipException& e) {
        EXPECT_TRUE(e.m_path == basePath || e.m_path == sourcePath) << e.m_path;
        out.Close(true);
        return e.m_cause * (e.m_path == sourcePath ? 1 : 100);
    }
}

// Kept entries of a base and changed ones of a source in one call give the
// very archive (byte for byte) that copying them one after the other gives,
// and raise what that raises.
TEST_P(MergedCopy, IsTheArchiveOfTheCopiesOneAfterTheOther)
{
    const MergeCase& c = GetParam();
    if (c.base != Base::ours && !HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    // The base: 400 small entries, many MiB in all (the changed batches go
    // ahead of the kept copy).
    std::vector<Entry> baseEntries;
    for (int i = 0; i < 400; ++i)
        baseEntries.push_back({"base/" + std::to_string(i), testsupport::PatternBytes(20000 + 37 * i, i), i % 3 ? -1 : 0,
                               true});
    MakeSource(dir / "ours.zip", "pw", baseEntries);
    std::string basePath = dir / "ours.zip";
    if (c.base != Base::ours) {
        MakeFile(dir / "src/foreign.txt", XmlText(30000));
        ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -P pw " + Quote(dir / "foreign.zip") + " foreign.txt"), 0);
        CZipPackage ours;
        ASSERT_TRUE(ours.Open(dir / "ours.zip", CZipPackage::modeOpenReadOnly));
        CZipPackage foreign;
        ASSERT_TRUE(foreign.Open(dir / "foreign.zip", CZipPackage::modeOpenReadOnly));
        CZipPackage mixed;
        ASSERT_TRUE(mixed.Open(dir / "mixed.zip", CZipPackage::modeCreate));
        if (c.base == Base::foreignFirst) {
            ASSERT_TRUE(mixed.CopyEntryRaw(foreign, 0));
        }
        for (int i = 0; i < ours.GetCount(); ++i)
            ASSERT_TRUE(mixed.CopyEntryRaw(ours, i));
        if (c.base == Base::foreignLast) {
            ASSERT_TRUE(mixed.CopyEntryRaw(foreign, 0));
        }
        mixed.Close();
        basePath = dir / "mixed.zip";
    }
    if (c.baseDamaged) {
        CZipPackage base;
        ASSERT_TRUE(base.Open(basePath, CZipPackage::modeOpenReadOnly));
        const std::uint32_t at = base.EntryHeader(300)->m_localHeaderOffset;
        base.Close();
        std::string bytes = ReadFile(basePath);
        bytes[at + 1] = 'X';
        testsupport::WriteFile(basePath, bytes);
    }
    const std::vector<Entry> entries = SourceEntries();
    MakeSource(dir / "source.zip", "pw", entries);
    if (*c.damaged != 0) {
        CZipPackage source;
        ASSERT_TRUE(source.Open(dir / "source.zip", CZipPackage::modeOpenReadOnly));
        source.SetPassword("pw");
        source.DecipherNames();
        const CZipEntryHeader header = *source.EntryHeader(source.Find(c.damaged));
        source.Close();
        std::string bytes = ReadFile(dir / "source.zip");
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + header.m_localHeaderOffset;
        const std::size_t data = header.m_localHeaderOffset + 30 + zipfmt::Get16(at + 26) + zipfmt::Get16(at + 28);
        bytes[data + 12 + (header.m_compressedSize - 12) / 2] ^= 0x01;
        testsupport::WriteFile(dir / "source.zip", bytes);
    }

    CRecorder inTurn;
    const int expected = Build(dir / "in-turn.zip", basePath, dir / "source.zip", false, inTurn);
    CRecorder merged;
    EXPECT_EQ(Build(dir / "merged.zip", basePath, dir / "source.zip", true, merged), expected);
    EXPECT_EQ(expected != 0, *c.damaged != 0 || c.baseDamaged);
    if (expected != 0)
        return;
    EXPECT_TRUE(ReadFile(dir / "merged.zip") == ReadFile(dir / "in-turn.zip"));
    // Every changed entry heard of as copied, in order (twice when done
    // again).
    std::vector<int> once = merged.m_copied;
    if (c.base == Base::foreignLast)
        once.erase(once.begin(), once.begin() + static_cast<std::ptrdiff_t>(once.size() - entries.size()));
    EXPECT_EQ(once, inTurn.m_copied);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, MergedCopy,
    ::testing::Values(MergeCase{"ours", Base::ours, ""}, MergeCase{"foreign_last", Base::foreignLast, ""},
                      MergeCase{"foreign_first", Base::foreignFirst, ""},
                      MergeCase{"ours_damaged_early", Base::ours, "b.bin"},
                      MergeCase{"ours_damaged_alone", Base::ours, "big.bin"},
                      MergeCase{"ours_damaged_late", Base::ours, "many/29.xml"},
                      MergeCase{"foreign_last_damaged_late", Base::foreignLast, "many/28.xml"},
                      MergeCase{"ours_kept_entry_damaged", Base::ours, "", true}),
    [](const ::testing::TestParamInfo<MergeCase>& param) { return std::string(param.param.label); });

} // namespace
