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
#include <filesystem>
#include <memory>
#include <string>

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
        if (source.IsDirectory(i))
            continue;
        CZipEntryHeader header;
        source.GetEntryInfo(header, i);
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
    PackageEntries entries = installtest::ReadPackage(work);
    fs::remove(work);
    return entries;
}

class PackageMergeTest : public InstallTest {
protected:
    std::string Package() const { return P("data/pack.ipf"); }

    bool Merge(ApplyResult& result) { return MergePackage(m_dlg, Package(), "1234.zip ", result); }

    void Make(const PackageEntries& installed, const PackageEntries& source)
    {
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
    EXPECT_EQ(m_dlg.m_merging, 1); // cleared by the extraction, not here
    const PackageEntries merged = installtest::ReadPackage(Package());
    EXPECT_EQ(merged, c.merged);
    EXPECT_EQ(merged, reference);
    // The installed package is kept whole as the backup; the source stays
    // for the arrangement.
    EXPECT_EQ(Bytes(Package() + ".backup"), before);
    EXPECT_TRUE(fs::exists(Package() + ".source"));
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

const std::string kBig = testsupport::PatternBytes(3 * 1048576 + 17, 5);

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
        std::string name = param.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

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
    // One line per entry: name in hex, size, CRC-32 of the data.
    std::string expected;
    for (const PackageEntry& entry : installtest::ReadPackage(Package())) {
        char field[16];
        for (unsigned char ch : entry.name) {
            std::snprintf(field, sizeof field, "%02x", ch);
            expected += field;
        }
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()),
                                static_cast<uInt>(entry.data.size()));
        std::snprintf(field, sizeof field, "%08lx", crc);
        // Appended piece by piece: GCC 12 at -O3 takes " " + a temporary
        // for an overlapping copy (-Wrestrict).
        expected += ' ';
        expected += std::to_string(entry.data.size());
        expected += ' ';
        expected += field;
        expected += '\n';
    }
    EXPECT_EQ(installtest::Get(out), expected);
}

// Bytes in front of the first entry (a header of the package's own) and the
// archive comment belong to the package: the rebuilt package keeps both byte
// for byte, whether the installed one counted its offsets from the archive
// (a header put in front) or from the file (as zip -A leaves it), and other
// readers find every entry without complaint.
TEST_F(PackageMergeTest, LeadingBytesAndCommentSurviveTheMerge)
{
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
    for (const char* adjusted : {"0", "1"}) {
        SCOPED_TRACE(adjusted);
        Make({{"keep.bin", testsupport::PatternBytes(5000, 1)}, {"swap.txt", "old"}},
             {{"swap.txt", "new text"}, {"add.txt", "added"}});
        const std::string frame = "python3 " + Tool(P("frame.py")) + " " + Tool(Package()) + " " + adjusted + " " +
                                  Tool(P("header.bin")) + " " + Tool(P("comment.bin"));
        ASSERT_EQ(testsupport::RunTool(frame), 0);
        ApplyResult result;
        ASSERT_TRUE(Merge(result)) << ApplyFailureNumber(result.code) << " " << result.message;

        const std::string merged = Bytes(Package());
        EXPECT_EQ(merged.substr(0, header.size()), header);
        EXPECT_EQ(merged.substr(merged.size() - comment.size()), comment);
        EXPECT_EQ(installtest::ReadPackage(Package()),
                  (PackageEntries{{"keep.bin", testsupport::PatternBytes(5000, 1)},
                                  {"swap.txt", "new text"},
                                  {"add.txt", "added"}}));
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
        fs::remove(Package() + ".source");
    }
}

TEST_F(PackageMergeTest, StopRequestLeavesThePackageAndTheResultAlone)
{
    Make({{"a", "1"}}, {{"a", "2"}});
    const std::string before = Bytes(Package());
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
    for (std::size_t i = 200; i < 260; ++i)
        source[i] = static_cast<char>(source[i] ^ 0x5A);
    installtest::Put(Package() + ".source", source);
    ApplyResult result;
    EXPECT_FALSE(Merge(result));
    EXPECT_EQ(result.code, ApplyFailure::DamagedPatch);
    EXPECT_EQ(result.message, InstallFolder() + "1234.zip ");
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
    EXPECT_EQ(result.message, Package());
    EXPECT_EQ(Bytes(Package()), package);
    EXPECT_FALSE(fs::exists(Package() + ".copying"));
}

TEST_F(PackageMergeTest, ReadOnlyPackageIsAFileError)
{
    Make({{"a", "1"}}, {{"a", "2"}});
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
    EXPECT_EQ(Posted(WM_UPDATER_FILE_PERCENT), (std::vector<platform::WPARAM>{0, 25, 50, 75}));
}

} // namespace
