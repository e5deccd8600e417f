/*
 * Tests MergePackage, which rebuilds the installed package at data/pack.ipf from its surviving
 * entries followed by those of pack.ipf.source. The merged entries are checked against a plain
 * in-place merge, an outside Python reader, Python's zipfile and unzip, and the bytes each entry
 * takes in the file. Failure tests cover a stop request, damaged or wrongly enciphered source
 * data, a damaged installed package and a read-only package; each is checked for its ApplyResult
 * code and message, and for whether the package bytes are left untouched. CMergeWatcher wraps the
 * dialog to record statuses, progress and polls, and it can answer a chosen poll with a stop.
 * After a success the old package stays as ".backup", the source stays, and no ".copying" file is
 * left.
 */
#include "install/PackageMerge.h"

#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "InstallFixture.h"
#include "PackageFixture.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "tests/support/Host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <zlib.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using installtest::InstallTest;
using installtest::PackageEntries;
using installtest::PackageEntry;
namespace fs = std::filesystem;

// One word of a shell command of the outside tools (Host.h).
std::string Tool(const std::string& text)
{
    return testsupport::ToolArgument(text);
}

// The merge as it was first described: every source entry deletes all
// package entries of its name and is appended. The replacement-built merge
// must give the same archive.
PackageEntries InPlaceMerge(const std::string& packagePath, const std::string& sourcePath)
{
    // The reference works on a copy so that the package MergePackage reads stays untouched;
    // overwrite_existing replaces a copy left from an earlier case.
    const std::string work = packagePath + ".reference";
    fs::copy_file(packagePath, work, fs::copy_options::overwrite_existing);
    CZipPackage package;
    package.Open(work, CZipPackage::modeOpen);
    package.SetPassword(PackagePassword());
    package.DecipherNames();
    package.EnableFindFast(true);
    CZipPackage source;
    source.Open(sourcePath, CZipPackage::modeOpenReadOnly);
    source.SetPassword(PackagePassword());
    source.DecipherNames();
    for (int i = 0; i < source.GetCount(); ++i) {
        // Folder entries such as "dir/" are skipped, so only file entries enter the reference.
        if (source.IsDirectory(i))
            continue;
        CZipEntryHeader header;
        source.GetEntryInfo(header, i);
        // Deletes matches until Find returns a negative index, so two installed entries of one
        // name both go.
        for (int at; (at = package.Find(header.m_name, false)) >= 0;)
            package.DeleteEntry(at);
        EXPECT_TRUE(source.OpenEntry(i));
        EXPECT_TRUE(package.OpenNewEntry(header, -1));
        char buffer[4096];
        for (std::size_t got; (got = source.ReadEntry(buffer, sizeof buffer)) > 0;)
            package.WriteNewEntry(buffer, got);
        package.CloseNewEntry();
        source.CloseEntry();
    }
    source.Close();
    package.Close();
    // The entries are read back into memory and the work copy is deleted, so only the list
    // outlives the call.
    PackageEntries entries = installtest::ReadPackage(work);
    fs::remove(work);
    return entries;
}

class PackageMergeTest : public InstallTest {
protected:
    std::string Package() const { return P("data/pack.ipf"); }

    // The patch name is passed with its trailing blank as it stands: it prefixes status text
    // ("1234.zip Merging") and follows the install folder in damaged-patch messages.
    bool Merge(ApplyResult& result) { return MergePackage(m_dlg, Package(), "1234.zip ", result); }

    void Make(const PackageEntries& installed, const PackageEntries& source)
    {
        // Fixed seeds keep the random parts of each encrypted package the same from run to run.
        installtest::MakePackage(Package(), installed, 11);
        installtest::MakePackage(Package() + ".source", source, 12);
    }

    std::string Bytes(const std::string& path) const { return installtest::Get(path); }
};

struct MergeCase {
    const char* what;
    PackageEntries installed;
    PackageEntries source;
    PackageEntries merged;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.what;
}

class MergeCases : public PackageMergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCases, GivesTheInPlaceResultEntryByEntry)
{
    const MergeCase& c = GetParam();
    Make(c.installed, c.source);
    const PackageEntries reference = InPlaceMerge(Package(), Package() + ".source");
    const std::string before = Bytes(Package());

    ApplyResult result;
    ASSERT_TRUE(Merge(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    // The merging flag stays at 1 after a successful merge.
    EXPECT_EQ(m_dlg.m_merging, 1); // cleared by the extraction, not here
    const PackageEntries merged = installtest::ReadPackage(Package());
    EXPECT_EQ(merged, c.merged);
    // The rebuilt package must match both the hand-written table and the in-place reference.
    EXPECT_EQ(merged, reference);
    // The installed package is kept whole as the backup; the source stays
    // for the arrangement.
    EXPECT_EQ(Bytes(Package() + ".backup"), before);
    EXPECT_TRUE(fs::exists(Package() + ".source"));
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

// More than 3 MiB and not a whole number of MiB, so a large entry ends in a part block.
const std::string kBig = testsupport::PatternBytes(3 * 1048576 + 17, 5);

// In every expected result, surviving installed entries keep their order and source entries follow
// in source order. In "the last source entry of a name counts", "A" removes both the installed "a"
// and the earlier source "a", leaving z, m, A.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeCases,
    ::testing::Values(
        MergeCase{"all new entries only append",
                  {{"a", "1"}, {"b", "2"}},
                  {{"c", "3"}, {"d/e.xml", "4"}},
                  {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d/e.xml", "4"}}},
        MergeCase{"every entry replaced", {{"a", "1"}, {"b", "2"}}, {{"b", "B"}, {"a", "A"}}, {{"b", "B"}, {"a", "A"}}},
        MergeCase{"two installed entries of one name both go",
                  {{"x", "1"}, {"k", "keep"}, {"x", "2"}},
                  {{"x", "new"}},
                  {{"k", "keep"}, {"x", "new"}}},
        MergeCase{"names match without regard to case",
                  {{"data/x.xml", "old"}, {"other", "o"}},
                  {{"Data/X.xml", "new"}},
                  {{"other", "o"}, {"Data/X.xml", "new"}}},
        MergeCase{"folder entries of the source are not copied",
                  {{"a", "1"}},
                  {{"dir/", ""}, {"dir/b", "2"}},
                  {{"a", "1"}, {"dir/b", "2"}}},
        MergeCase{"the last source entry of a name counts",
                  {{"a", "1"}, {"z", "26"}},
                  {{"a", "first"}, {"m", "m"}, {"A", "second"}},
                  {{"z", "26"}, {"m", "m"}, {"A", "second"}}},
        MergeCase{"stored and large entries", {{"s", "stored", 0}, {"big", "old"}}, {{"big", kBig}, {"t", "", 0}},
                  {{"s", "stored"}, {"big", kBig}, {"t", ""}}},
        MergeCase{"empty source", {{"a", "1"}}, {}, {{"a", "1"}}}),
    [](const ::testing::TestParamInfo<MergeCase>& param) {
        // Parameter names may hold only letters, digits and '_': "empty source" becomes
        // "empty_source".
        std::string name = param.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// What read_package.py prints for these entries: one line per entry, the
// name in hex, the size and the CRC-32 of the data.
std::string ReaderLines(const PackageEntries& entries)
{
    // Builds the expected text line by line: an entry "a" holding "1" gives "61 1 " followed by
    // eight hex digits of its CRC-32.
    std::string lines;
    for (const PackageEntry& entry : entries) {
        char field[16];
        for (unsigned char ch : entry.name) {
            // Each name byte is taken as unsigned, so bytes above 0x7f print as two hex digits.
            std::snprintf(field, sizeof field, "%02x", ch);
            lines += field;
        }
        // crc32 started from 0 gives the standard CRC-32 of the whole data.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()),
                                static_cast<uInt>(entry.data.size()));
        std::snprintf(field, sizeof field, "%08lx", crc);
        lines += ' ';
        lines += std::to_string(entry.data.size());
        lines += ' ';
        lines += field;
        lines += '\n';
    }
    return lines;
}

TEST_F(PackageMergeTest, IndependentReaderSeesTheSameEntries)
{
    Make({{"keep/a.bin", testsupport::PatternBytes(70000, 1)}, {"swap.txt", "old"}},
         {{"swap.txt", "new text"}, {"add.bin", testsupport::PatternBytes(90000, 2)}});
    ApplyResult result;
    ASSERT_TRUE(Merge(result));
    const std::string out = P("python.txt");
    const std::string command = std::string("python3 ") + VH_SOURCE_DIR + "/tests/unit/install/read_package.py " +
                                Tool(Package()) + " > " + Tool(out);
    ASSERT_EQ(testsupport::RunTool(command), 0);
    // Lines match only if both readers list the same names, sizes and CRCs in the same order.
    EXPECT_EQ(installtest::Get(out), ReaderLines(installtest::ReadPackage(Package())));
}

// Bytes in front of the first entry (a header of the package's own) and the
// archive comment belong to the package: the rebuilt package keeps both byte
// for byte, whether the installed one counted its offsets from the archive
// (a header put in front) or from the file (as zip -A leaves it), and other
// readers find every entry without complaint.
TEST_F(PackageMergeTest, LeadingBytesAndCommentSurviveTheMerge)
{
    // The std::string constructor is given the length so that the NUL inside the first 8 bytes is
    // kept; the header is 308 bytes in all.
    const std::string header = std::string("VHPK\0\x01\x02\xff", 8) + testsupport::PatternBytes(300, 3);
    const std::string comment = "package comment \x01\xfe";
    installtest::Put(P("header.bin"), header);
    installtest::Put(P("comment.bin"), comment);
    // python3 frame.py package adjusted: header in front, comment at the end;
    // adjusted moves every offset by the header's length.
    installtest::Put(P("frame.py"), "import struct,sys\n"
                                    "path,adjusted=sys.argv[1],sys.argv[2]=='1'\n"
                                    "data=bytearray(open(path,'rb').read())\n"
                                    "head=open(sys.argv[3],'rb').read();note=open(sys.argv[4],'rb').read()\n"
                                    "end=len(data)-22\n"
                                    "size,offset=struct.unpack_from('<II',data,end+12)\n"
                                    "if adjusted:\n"
                                    "    at=offset\n"
                                    "    while at<end:\n"
                                    "        n,e,c=struct.unpack_from('<HHH',data,at+28)\n"
                                    "        local,=struct.unpack_from('<I',data,at+42)\n"
                                    "        struct.pack_into('<I',data,at+42,local+len(head))\n"
                                    "        at+=46+n+e+c\n"
                                    "    struct.pack_into('<I',data,end+16,offset+len(head))\n"
                                    "struct.pack_into('<H',data,end+20,len(note))\n"
                                    "open(path,'wb').write(head+bytes(data)+note)\n");
    // With "0" the offsets are left as they were written, so they count from the zip data; with
    // "1" the local-header offset of every entry and the directory offset are moved by the
    // header's 308 bytes, so they count from the file.
    for (const char* adjusted : {"0", "1"}) {
        SCOPED_TRACE(adjusted);
        Make({{"keep.bin", testsupport::PatternBytes(5000, 1)}, {"swap.txt", "old"}},
             {{"swap.txt", "new text"}, {"add.txt", "added"}});
        const std::string frame = "python3 " + Tool(P("frame.py")) + " " + Tool(Package()) + " " + adjusted + " " +
                                  Tool(P("header.bin")) + " " + Tool(P("comment.bin"));
        // frame.py finds the end record 22 bytes from the file's end, so it must run on the
        // package exactly as MakePackage wrote it.
        ASSERT_EQ(testsupport::RunTool(frame), 0);
        ApplyResult result;
        ASSERT_TRUE(Merge(result)) << ApplyFailureNumber(result.code) << " " << result.message;

        const std::string merged = Bytes(Package());
        // The leading header and the trailing comment must come through byte for byte.
        EXPECT_EQ(merged.substr(0, header.size()), header);
        EXPECT_EQ(merged.substr(merged.size() - comment.size()), comment);
        EXPECT_EQ(installtest::ReadPackage(Package()),
                  (PackageEntries{{"keep.bin", testsupport::PatternBytes(5000, 1)},
                                  {"swap.txt", "new text"},
                                  {"add.txt", "added"}}));
        // zipfile must read the same comment and find every local header at or past offset 308,
        // that is, after the leading header.
        const std::string check = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "assert z.comment==open(sys.argv[2],'rb').read(); "
                                  "assert all(i.header_offset>=" + std::to_string(header.size()) +
                                  " for i in z.infolist())\" " + Tool(Package()) + " " + Tool(P("comment.bin"));
        EXPECT_EQ(testsupport::RunTool(check), 0);
        const std::string readPackage = std::string("python3 ") + VH_SOURCE_DIR +
                                        "/tests/unit/install/read_package.py " + Tool(Package()) + " > /dev/null";
        EXPECT_EQ(testsupport::RunTool(readPackage), 0);
        // unzip warns (exit 1) about bytes it cannot account for.
        EXPECT_EQ(testsupport::RunTool("unzip -qql " + Tool(Package()) + " > /dev/null"), 0);
        // The merge keeps the source, so it is removed before the next round makes both packages
        // again.
        fs::remove(Package() + ".source");
    }
}

TEST_F(PackageMergeTest, StopRequestLeavesThePackageAndTheResultAlone)
{
    Make({{"a", "1"}}, {{"a", "2"}});
    const std::string before = Bytes(Package());
    // With a stop already requested, the merge refuses at once: code Other, empty message, and
    // neither a working copy nor a backup.
    m_dlg.m_stopRequested = true;
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::Other);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
    EXPECT_FALSE(fs::exists(Package() + ".backup"));
}

TEST_F(PackageMergeTest, DamagedSourceIsPatchDataToFetchAgain)
{
    Make({{"a", "1"}}, {{"b", testsupport::PatternBytes(5000, 3)}});
    const std::string before = Bytes(Package());
    // Flip bytes inside the entry's data: the CRC (or inflate) fails.
    std::string source = Bytes(Package() + ".source");
    // With a single 5000-byte entry, bytes 200 to 259 of the source file lie in that entry's data.
    for (std::size_t i = 200; i < 260; ++i)
        source[i] = static_cast<char>(source[i] ^ 0x5A);
    installtest::Put(Package() + ".source", source);
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
    // The message joins the install folder and the patch name, which names the download that holds
    // the damaged source.
    EXPECT_EQ(result.message, InstallFolder() + "1234.zip ");
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

// The bytes of every entry from its local header to the end of its data
// descriptor, by name.
std::map<std::string, std::string> StoredEntries(const std::string& path)
{
    // Used to check that entries are carried over as stored bytes, not recompressed; the bytes are
    // cut from the file at each entry's local header.
    CZipPackage zip;
    zip.Open(path, CZipPackage::modeOpenReadOnly);
    zip.SetPassword(PackagePassword());
    zip.DecipherNames();
    const std::string bytes = installtest::Get(path);
    std::map<std::string, std::string> entries;
    for (int i = 0; i < zip.GetCount(); ++i) {
        const CZipEntryHeader& header = *zip.EntryHeader(i);
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + header.m_localHeaderOffset;
        // Local header length: 30 fixed bytes, plus the name length (offset 26), plus the
        // extra-field length (offset 28), plus the compressed size. A one-byte name with no extra
        // field and 20 compressed bytes gives 51.
        std::size_t size = 30 + zipfmt::Get16(at + 26) + zipfmt::Get16(at + 28) + header.m_compressedSize;
        if (header.HasDescriptor())
            size += zipfmt::Get32(at + size) == CZipEntryHeader::kDescriptorSignature ? 16 : 12;
        entries[header.m_name] = bytes.substr(header.m_localHeaderOffset, size);
    }
    zip.Close();
    return entries;
}

// Where the compressed data of entry name begin in the package file (after
// the encryption header), and how many bytes they take.
std::pair<std::size_t, std::size_t> DataOf(const std::string& path, const std::string& name)
{
    CZipPackage zip;
    zip.Open(path, CZipPackage::modeOpenReadOnly);
    zip.SetPassword(PackagePassword());
    zip.DecipherNames();
    // The entry is assumed to exist; Find's index is used without a check.
    const CZipEntryHeader header = *zip.EntryHeader(zip.Find(name));
    zip.Close();
    const std::string bytes = installtest::Get(path);
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + header.m_localHeaderOffset;
    // The 12 bytes added after the local header are the encryption header. A compressedSize of 112
    // therefore gives 100 bytes of data.
    const std::size_t start = header.m_localHeaderOffset + 30 + zipfmt::Get16(at + 26) + zipfmt::Get16(at + 28) + 12;
    return {start, header.m_compressedSize - 12};
}

// A source whose entries enter the package as they are stored: small ones,
// one larger than a MiB, stored and deflated, empty, new.
const PackageEntries kInstalled = {{"keep/a.bin", testsupport::PatternBytes(70000, 1)},
                                   {"swap.txt", "old"},
                                   {"big.bin", "old big"},
                                   {"keep/b.xml", std::string(30000, 'b')},
                                   {"stored.bin", "old stored"}};
// Against kInstalled, the source replaces three entries (swap.txt with a longer text, big.bin with
// one of more than 1.5 MiB, and stored.bin stored at level 0) and adds three (one empty, two
// others).
const PackageEntries kSource = {{"swap.txt", "new text, longer than the old one"},
                                {"big.bin", testsupport::PatternBytes(1536 * 1024 + 3, 2)},
                                {"stored.bin", testsupport::PatternBytes(40000, 3), 0},
                                {"new/empty.txt", ""},
                                {"new/c.xml", std::string(50000, 'c')},
                                {"new/last.bin", testsupport::PatternBytes(20000, 4)}};

TEST_F(PackageMergeTest, ChangedEntriesKeepTheSourcesBytesAndKeptOnesThePackages)
{
    Make(kInstalled, kSource);
    const auto installed = StoredEntries(Package());
    const auto source = StoredEntries(Package() + ".source");
    ApplyResult result;
    ASSERT_TRUE(Merge(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    const auto merged = StoredEntries(Package());
    // 5 installed entries minus 3 replaced, plus 6 source entries, makes 8.
    ASSERT_EQ(merged.size(), 8u);
    for (const auto& [name, bytes] : merged) {
        const auto changed = source.find(name);
        // New and replaced entries must equal the source's stored bytes exactly, and kept entries
        // the installed package's bytes; local headers hold no offsets, so moving an entry leaves
        // its bytes alone.
        const std::string& expected = changed != source.end() ? changed->second : installed.at(name);
        EXPECT_TRUE(bytes == expected) << name;
    }
    // Every CRC right, for python's zipfile as for our reader.
    const std::string out = P("python.txt");
    ASSERT_EQ(testsupport::RunTool(std::string("python3 ") + VH_SOURCE_DIR + "/tests/unit/install/read_package.py " +
                                   Tool(Package()) + " > " + Tool(out)),
              0);
    EXPECT_EQ(installtest::Get(out), ReaderLines(installtest::ReadPackage(Package())));
}

struct DamageCase {
    const char* what;
    std::string entry; // the entry whose data get one byte flipped
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.what << " (" << c.entry << ")";
}

class DamagedSourceEntry : public PackageMergeTest, public ::testing::WithParamInterface<DamageCase> {};

// One flipped byte in the compressed data of an entry of the source: the
// merge is refused as damaged patch data and the package stays as it was.
TEST_P(DamagedSourceEntry, IsRefusedAsDamagedPatchAndThePackageKept)
{
    Make(kInstalled, kSource);
    const std::string before = Bytes(Package());
    std::string source = Bytes(Package() + ".source");
    const auto [start, size] = DataOf(Package() + ".source", GetParam().entry);
    ASSERT_GT(size, 0u);
    // Flips bit 0x10 of the byte in the middle of the entry's compressed data.
    source[start + size / 2] = static_cast<char>(source[start + size / 2] ^ 0x10);
    installtest::Put(Package() + ".source", source);
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
    EXPECT_EQ(result.message, InstallFolder() + "1234.zip ");
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
    EXPECT_FALSE(fs::exists(Package() + ".backup"));
}

// Damage is caught wherever the entry sits: first, larger than a MiB, stored, or last.
INSTANTIATE_TEST_SUITE_P(Entries, DamagedSourceEntry,
                         ::testing::Values(DamageCase{"first", "swap.txt"}, DamageCase{"large", "big.bin"},
                                           DamageCase{"stored", "stored.bin"}, DamageCase{"last", "new/last.bin"}),
                         [](const ::testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.what); });

// A source enciphered with another password than the package's: its check
// bytes give it away before any byte of it is taken.
TEST_F(PackageMergeTest, SourceOfAnotherPasswordIsDamagedPatch)
{
    installtest::MakePackage(Package(), kInstalled, 11);
    CZipPackage source;
    ASSERT_TRUE(source.Open(Package() + ".source", CZipPackage::modeCreate));
    // Entry data use another password, while names are still enciphered with the package password,
    // so names decipher and only the data checks fail.
    source.SetPassword("another password");
    for (const PackageEntry& entry : kSource) {
        CZipEntryHeader header;
        header.m_storedName = CZipCipher::EncipherName(entry.name, PackagePassword());
        ASSERT_TRUE(source.OpenNewEntry(header, entry.level));
        ASSERT_TRUE(source.WriteNewEntry(entry.data.data(), entry.data.size()));
        ASSERT_TRUE(source.CloseNewEntry());
    }
    source.Close();
    const std::string before = Bytes(Package());
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

// Entries of the source stored without encryption are written anew,
// enciphered with the package password like every other entry of the
// package; the encrypted ones around them keep their bytes.
TEST_F(PackageMergeTest, SourceEntriesWithoutEncryptionAreEncipheredInThePackage)
{
    installtest::MakePackage(Package(), kInstalled, 11);
    const PackageEntries source = {{"swap.txt", "new"},
                                   {"plain/a.xml", std::string(20000, 'p')},
                                   {"big.bin", testsupport::PatternBytes(30000, 5)},
                                   {"plain/b.bin", testsupport::PatternBytes(10000, 6), 0},
                                   {"last.txt", "last"}};
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(Package() + ".source", CZipPackage::modeCreate));
        for (const PackageEntry& entry : source) {
            // Entries under plain/ are written with an empty password; all the others use the
            // package password.
            zip.SetPassword(entry.name.rfind("plain/", 0) == 0 ? std::string() : PackagePassword());
            CZipEntryHeader header;
            header.m_storedName = CZipCipher::EncipherName(entry.name, PackagePassword());
            ASSERT_TRUE(zip.OpenNewEntry(header, entry.level));
            ASSERT_TRUE(zip.WriteNewEntry(entry.data.data(), entry.data.size()));
            ASSERT_TRUE(zip.CloseNewEntry());
        }
        zip.Close();
    }
    const auto sourceBytes = StoredEntries(Package() + ".source");
    ApplyResult result;
    ASSERT_TRUE(Merge(result)) << ApplyFailureNumber(result.code) << " " << result.message;
    // swap.txt and big.bin are replaced, so keep/a.bin, keep/b.xml and stored.bin survive in that
    // order. All five source entries follow, because stored.bin is not among them.
    PackageEntries expected = {kInstalled[0], kInstalled[3], kInstalled[4]};
    expected.insert(expected.end(), source.begin(), source.end());
    EXPECT_EQ(installtest::ReadPackage(Package()), expected);
    CZipPackage zip;
    zip.Open(Package(), CZipPackage::modeOpenReadOnly);
    zip.SetPassword(PackagePassword());
    zip.DecipherNames();
    for (int i = 0; i < zip.GetCount(); ++i)
        EXPECT_TRUE(zip.EntryHeader(i)->IsEncrypted()) << zip.EntryHeader(i)->m_name;
    zip.Close();
    const auto merged = StoredEntries(Package());
    // Encrypted source entries are copied as they are stored.
    for (const char* name : {"swap.txt", "big.bin", "last.txt"})
        EXPECT_TRUE(merged.at(name) == sourceBytes.at(name)) << name;
    // Plain entries must be written anew, encrypted, so their stored bytes differ from the
    // source's.
    for (const char* name : {"plain/a.xml", "plain/b.bin"})
        EXPECT_FALSE(merged.at(name) == sourceBytes.at(name)) << name;
}

// The window as the merge sees it: its statuses and polls in order, with a
// stop request that comes at a given poll.
class CMergeWatcher : public IInstallProgress {
public:
    // watched: a file whose size is noted at every poll (0 when missing).
    CMergeWatcher(IInstallProgress& window, int stopAt, std::string watched = {})
        : m_window(window), m_stopAt(stopAt), m_watched(std::move(watched))
    {
    }
    // Each poll is logged, and the watched file's size is noted when a file is being watched. When
    // a countdown armed by SetStatus runs out, m_stopAt is set to this poll's number. With
    // StopAfterStatus(d, 2), the status sets the countdown to 1; the first poll takes it to 0 and
    // the second to -1, which makes m_stopAt 2 and makes that second poll return true.
    bool StopRequested() override
    {
        m_events.push_back("poll");
        if (!m_watched.empty()) {
            std::error_code error;
            const auto size = fs::file_size(m_watched, error);
            m_sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
        }
        if (m_pollsAfterStatus >= 0 && --m_pollsAfterStatus < 0)
            m_stopAt = m_polls + 1;
        return ++m_polls >= m_stopAt;
    }
    // Reads the state without counting a poll; true once the polls have reached m_stopAt.
    bool IsStopRequested() const override { return m_polls >= m_stopAt; }
    void SetStatus(const std::string& text, const std::string& detail) override
    {
        m_events.push_back(text + " | " + detail);
        if (!m_stopAfterStatus.empty() && detail == m_stopAfterStatus)
            m_pollsAfterStatus = m_stopPolls - 1;
        // Forwards the status to the real dialog so its own behaviour and posted messages still
        // happen.
        m_window.SetStatus(text, detail);
    }
    // The stop comes at the polls-th poll after the status with this detail.
    void StopAfterStatus(const std::string& detail, int polls)
    {
        m_stopAfterStatus = detail;
        m_stopPolls = polls;
    }
    void PostFilePercent(std::int32_t value) override { m_window.PostFilePercent(value); }
    void PostFilePercentOf(std::uint64_t done, std::uint64_t total) override { m_window.PostFilePercentOf(done, total); }
    void PostFileProgress(std::int32_t done, std::int32_t total, int mode) override
    {
        m_events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
        m_window.PostFileProgress(done, total, mode);
    }
    ExtractionMessages ExtractionTarget() override { return m_window.ExtractionTarget(); }
    void SetMerging(bool on) override { m_window.SetMerging(on); }

    std::vector<std::string> m_events;
    std::vector<std::uint64_t> m_sizes;
    int m_polls = 0;

private:
    IInstallProgress& m_window;
    int m_stopAt;
    std::string m_watched;
    std::string m_stopAfterStatus;
    int m_stopPolls = 0;
    int m_pollsAfterStatus = -1;
};

TEST_F(PackageMergeTest, StatusPerEntryProgressAndAStopInsideALargeEntry)
{
    // A large entry of 3 MiB between small ones.
    PackageEntries source = kSource;
    source[1].data = testsupport::PatternBytes(3 * 1048576, 7);
    Make(kInstalled, source);
    const std::string before = Bytes(Package());
    // A stop at poll 1<<30 is never reached in these tests, so the merge runs to the end.
    CMergeWatcher whole(m_dlg, 1 << 30);
    ApplyResult result;
    ASSERT_TRUE(MergePackage(whole, Package(), "1234.zip ", result));
    // "Merging" with "package : entry" for each source entry, and its
    // progress after it, in the source's order.
    std::vector<std::string> seen;
    for (const std::string& event : whole.m_events) {
        if (event != "poll")
            seen.push_back(event);
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < source.size(); ++i) {
        // Each entry gets a status of the patch name plus the configured "Merging" text, with
        // "pack.ipf : name" as detail. Its progress counts the entries before it: "progress 0/6"
        // goes with the first.
        expected.push_back("1234.zip Merging | pack.ipf : " + source[i].name);
        expected.push_back("progress " + std::to_string(i) + "/" + std::to_string(source.size()));
    }
    std::vector<std::string> statuses;
    std::vector<std::string> progress;
    for (const std::string& event : seen)
        (event.rfind("progress", 0) == 0 ? progress : statuses).push_back(event);
    std::vector<std::string> expectedStatuses;
    std::vector<std::string> expectedProgress;
    for (const std::string& event : expected)
        (event.rfind("progress", 0) == 0 ? expectedProgress : expectedStatuses).push_back(event);
    EXPECT_EQ(statuses, expectedStatuses);
    EXPECT_EQ(progress, expectedProgress);
    // Each entry's status comes before its progress.
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto status = std::find(seen.begin(), seen.end(), expectedStatuses[i]);
        EXPECT_TRUE(status < std::find(seen.begin(), seen.end(), expectedProgress[i])) << i;
    }
    // At least one poll for every MiB of the large entry.
    const auto big = std::find(whole.m_events.begin(), whole.m_events.end(), "1234.zip Merging | pack.ipf : big.bin");
    const auto after = std::find_if(big + 1, whole.m_events.end(), [](const std::string& e) { return e != "poll"; });
    // Counts the polls between big.bin's status and the next other event; a 3 MiB entry needs at
    // least three.
    EXPECT_GE(std::count(big, after, "poll"), 3);

    // Stopped at the second poll inside it: nothing changes.
    fs::rename(Package() + ".backup", Package());
    ASSERT_EQ(Bytes(Package()), before);
    CMergeWatcher cut(m_dlg, 1 << 30);
    cut.StopAfterStatus("pack.ipf : big.bin", 2);
    ApplyResult stopped;
    EXPECT_FALSE(MergePackage(cut, Package(), "1234.zip ", stopped));
    EXPECT_EQ(stopped.code, ApplyFailure::Other);
    EXPECT_TRUE(stopped.message.empty());
    // The last event is a poll, so the stop came inside big.bin, before any later entry's status.
    EXPECT_EQ(cut.m_events.back(), "poll");
    EXPECT_EQ(std::count(cut.m_events.begin(), cut.m_events.end(), "1234.zip Merging | pack.ipf : big.bin"), 1);
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
    EXPECT_FALSE(fs::exists(Package() + ".backup"));
}

// An installed entry larger than a MiB is copied with polls between its
// blocks (seen as polls while the new package holds part of it), and a stop
// there ends the merge with the package as it was.
TEST_F(PackageMergeTest, StopInsideALargeInstalledEntry)
{
    Make({{"big.dat", testsupport::PatternBytes(3 * 1048576, 8)}, {"a", "1"}}, {{"a", "2"}});
    const std::string before = Bytes(Package());
    CMergeWatcher whole(m_dlg, 1 << 30, Package() + ".copying");
    ApplyResult result;
    ASSERT_TRUE(MergePackage(whole, Package(), "1234.zip ", result));
    std::vector<std::uint64_t> inside;
    for (std::uint64_t size : whole.m_sizes) {
        // Sizes of ".copying" between 0 and 3 MiB were seen while the new package held only part
        // of big.dat.
        if (size > 0 && size < 3 * 1048576)
            inside.push_back(size);
    }
    EXPECT_GE(inside.size(), 2u);

    fs::rename(Package() + ".backup", Package());
    // The first poll comes before the entry, the second inside it.
    CMergeWatcher cut(m_dlg, 2, Package() + ".copying");
    EXPECT_FALSE(MergePackage(cut, Package(), "1234.zip ", result));
    EXPECT_EQ(result.code, ApplyFailure::Other);
    EXPECT_TRUE(result.message.empty());
    ASSERT_EQ(cut.m_sizes.size(), 2u);
    // The second poll saw a non-empty working copy, so the stop came mid-copy; still the package
    // is unchanged and the working copy is removed.
    EXPECT_GT(cut.m_sizes[1], 0u);
    EXPECT_EQ(Bytes(Package()), before);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

TEST_F(PackageMergeTest, DamagedInstalledPackageIsReportedWithItsPath)
{
    Make({{"a", "1"}, {"b", "2"}}, {{"b", "3"}});
    std::string package = Bytes(Package());
    package.resize(package.size() - 30); // the end record is gone
    installtest::Put(Package(), package);
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPackage);
    // The message is the damaged package's own path, and the truncated bytes are left as they
    // were.
    EXPECT_EQ(result.message, Package());
    EXPECT_EQ(Bytes(Package()), package);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

TEST_F(PackageMergeTest, ReadOnlyPackageIsAFileError)
{
    Make({{"a", "1"}}, {{"a", "2"}});
    // A read-only package makes the merge fail as a FileError whose message names pack.ipf.
    ASSERT_TRUE(platform::SetFileAttributes(Package(), platform::FILE_ATTRIBUTE_READONLY));
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::FileError);
    EXPECT_NE(result.message.find("pack.ipf"), std::string::npos) << result.message;
}

TEST_F(PackageMergeTest, PostsProgressByEntry)
{
    Make({{"a", "1"}}, {{"e0", "0"}, {"e1", "1"}, {"e2", "2"}, {"e3", "3"}});
    ApplyResult result;
    ASSERT_TRUE(Merge(result));
    // There is one value per source entry, 100*i/4 for i from 0 to 3, so the merge itself never
    // posts 100.
    EXPECT_EQ(Posted(WM_UPDATER_FILE_PERCENT), (std::vector<platform::WPARAM>{0, 25, 50, 75}));
}

} // namespace
