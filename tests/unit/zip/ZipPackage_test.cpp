// CZipPackage against Info-ZIP zip/unzip, 7z and python's zipfile.
#include "tests/unit/zip/ZipTestUtil.h"

#include <filesystem>
#include <map>

using namespace ziptest;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A small game-like tree: folders, text, incompressible data, an empty file.
std::map<std::string, std::string> SampleTree()
{
    // The map is sorted by name. "Readme.TXT" keeps its mixed case because a later test deletes it
    // through the lookup of "readme.txt".
    return {
        {"data/items.xml", XmlText(150000)},
        {"data/blob.bin", testsupport::PatternBytes(300000, 7)},
        {"data/sub/empty.txt", ""},
        {"release/vh.cfg", "windowmode=1\r\n"},
        {"Readme.TXT", XmlText(777, 3)},
    };
}

// Names are joined to root by plain concatenation, so root must end with a separator, as in dir /
// "src/".
void WriteTree(const std::string& root, const std::map<std::string, std::string>& tree)
{
    for (const auto& [name, data] : tree)
        MakeFile(root + name, data);
}

// Every file entry of the archive read back by us equals the tree; folder
// entries are recognised as folders.
void ExpectArchiveHolds(CZipPackage& zip, const std::map<std::string, std::string>& tree)
{
    // Counts file entries so that a tree file missing from the archive fails the final comparison,
    // which the lookups alone would not catch.
    std::size_t files = 0;
    for (int i = 0; i < zip.GetCount(); ++i) {
        CZipEntryHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, i));
        if (zip.IsDirectory(i)) {
            // The test expects every entry that reports as a folder to have a name ending in '/'.
            EXPECT_EQ(header.m_name.back(), '/') << header.m_name;
            continue;
        }
        const auto found = tree.find(header.m_name);
        ASSERT_NE(found, tree.end()) << header.m_name;
        EXPECT_EQ(ReadAll(zip, i), found->second) << header.m_name;
        ++files;
    }
    EXPECT_EQ(files, tree.size());
}

// One zip run: options is passed verbatim to zip's command line, and an empty password means the
// archive is not encrypted.
struct InfoZipCase {
    const char* label;
    const char* options;
    const char* password;
};

class InfoZipArchive : public ::testing::TestWithParam<InfoZipCase> {};

TEST_P(InfoZipArchive, IsReadAndExtractedByUs)
{
    const InfoZipCase& c = GetParam();
    TempDir dir;
    const auto tree = SampleTree();
    WriteTree(dir / "src/", tree);
    const std::string archive = dir / "a.zip";
    // zip runs inside src and adds ".", so entry names are relative to src and match the tree's
    // keys.
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -r -q " + c.options + " " + Quote(archive) + " ."), 0);

    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    // An empty password string means no password is set.
    if (*c.password != 0) {
        ASSERT_TRUE(zip.SetPassword(c.password));
    }
    ExpectArchiveHolds(zip, tree);

    // Each entry is extracted with paths kept, so the files must appear under out with the same
    // relative names.
    for (int i = 0; i < zip.GetCount(); ++i)
        ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, i, dir / "out")) << i;
    for (const auto& [name, data] : tree)
        EXPECT_EQ(ReadFile(dir / "out/" + name), data) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/data/sub"));
    zip.Close();
}

// The trailing lambda names each instance after its label. The "-s 64k" cases split the roughly
// 450 KB tree into several volumes.
INSTANTIATE_TEST_SUITE_P(Kinds, InfoZipArchive,
                         ::testing::Values(InfoZipCase{"deflated", "", ""}, InfoZipCase{"stored", "-0", ""},
                                           InfoZipCase{"encrypted", "-P Secret9", "Secret9"},
                                           InfoZipCase{"encryptedStored", "-0 -P Secret9", "Secret9"},
                                           InfoZipCase{"split", "-s 64k", ""},
                                           InfoZipCase{"splitEncrypted", "-s 64k -P Secret9", "Secret9"},
                                           InfoZipCase{"noDirEntries", "-D", ""}),
                         [](const auto& item) { return std::string(item.param.label); });

// zip -z reads the archive comment from standard input.
TEST(InfoZipArchive, CommentAndDataBeforeTheArchiveAreFound)
{
    TempDir dir;
    const auto tree = SampleTree();
    WriteTree(dir / "src/", tree);
    const std::string archive = dir / "a.zip";
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -r -q " + Quote(archive) + " ."), 0);
    ASSERT_EQ(Shell("echo 'revision 1234' | zip -z -q " + Quote(archive)), 0);

    // A stub in front, as a self-extracting archive has, with the offsets
    // left as they were.
    const std::string stubbed = dir / "stub.zip";
    // Adds 4321 bytes in front without adjusting any stored offset, so the reader has to work out
    // the shift from where it actually finds the central directory.
    testsupport::WriteFile(stubbed, std::string(4321, 'S') + ReadFile(archive));

    // The plain archive and the one with the stub must read back the same.
    for (const std::string& path : {archive, stubbed}) {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(path, CZipPackage::modeOpenReadOnly));
        ExpectArchiveHolds(zip, tree);
        zip.Close();
    }
}

// The comment length field in the end record has 16 bits, so a 65535-byte comment is the longest
// possible. The reader has to search back across all of it to find the end record.
TEST(InfoZipArchive, LongestCommentIsFound)
{
    TempDir dir;
    const std::string archive = dir / "a.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        AddEntry(zip, "a.txt", "alpha");
        zip.Close();
    }
    // Python's zipfile opened in append mode rewrites the end record with the new comment.
    ASSERT_EQ(Shell("python3 -c " +
                  Quote("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'a')\nz.comment=b'c'*65535\nz.close()") +
                  " " + Quote(archive)),
              0);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    ASSERT_EQ(zip.GetCount(), 1);
    EXPECT_EQ(ReadAll(zip, 0), "alpha");
}

TEST(SplitArchive, MissingVolumeIsDamage)
{
    TempDir dir;
    MakeFile(dir / "src/a.bin", testsupport::PatternBytes(200000, 3));
    MakeFile(dir / "src/b.bin", testsupport::PatternBytes(100000, 4));
    const std::string archive = dir / "s.zip";
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -s 64k " + Quote(archive) + " a.bin b.bin"), 0);
    // The test only makes sense if the split produced at least a second numbered volume, which is
    // then removed.
    ASSERT_TRUE(testsupport::PathExists(dir / "s.z02"));
    std::filesystem::remove(dir / "s.z02");

    CZipPackage zip;
    try {
        // Open sits inside the try because the missing volume may be reported either when opening
        // or when reading.
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
        for (int i = 0; i < zip.GetCount(); ++i)
            ReadAll(zip, i);
        FAIL() << "a missing volume went unnoticed";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
        // The exception names the .zip volume that was opened and not the missing one.
        EXPECT_EQ(e.m_path, archive);
    }
    zip.Close(true);
}

// A split archive opened for writing refuses both adding and deleting, and its bytes stay the
// same.
TEST(SplitArchive, ArchiveIsNotWritable)
{
    TempDir dir;
    MakeFile(dir / "src/a.bin", testsupport::PatternBytes(150000, 3));
    const std::string archive = dir / "s.zip";
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q -s 64k " + Quote(archive) + " a.bin"), 0);
    const std::string before = ReadFile(archive);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpen));
    CZipEntryHeader header;
    header.SetName("new.txt");
    EXPECT_FALSE(zip.OpenNewEntry(header));
    EXPECT_FALSE(zip.DeleteEntry(0));
    zip.Close();
    EXPECT_EQ(ReadFile(archive), before);
}

// Archives written by us, checked by three independent readers.
struct WriteCase {
    const char* label;
    const char* password;
};

class WrittenArchive : public ::testing::TestWithParam<WriteCase> {};

// Each entry is written at a different compression level (0 stores it, -1 asks for the default),
// plus a folder entry marked by its attribute. unzip, Python's zipfile and 7z must each accept the
// result.
TEST_P(WrittenArchive, PassesOutsideCheckers)
{
    const std::string password = GetParam().password;
    TempDir dir;
    const std::string archive = dir / "w.zip";
    const std::map<std::string, std::string> entries = {
        {"stored.bin", testsupport::PatternBytes(40000, 1)},
        {"fast.xml", XmlText(90000, 1)},
        {"default.xml", XmlText(250000, 2)},
        {"best.xml", XmlText(70000, 3)},
        {"empty.txt", ""},
    };
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        zip.SetRandomSeed(42);
        if (!password.empty()) {
            ASSERT_TRUE(zip.SetPassword(password));
        }
        AddEntry(zip, "stored.bin", entries.at("stored.bin"), 0);
        AddEntry(zip, "fast.xml", entries.at("fast.xml"), 1);
        AddEntry(zip, "default.xml", entries.at("default.xml"), -1);
        AddEntry(zip, "best.xml", entries.at("best.xml"), 9);
        AddEntry(zip, "empty.txt", "", 6);
        CZipEntryHeader folder;
        folder.SetName("folder/");
        folder.m_externalAttr = CZipEntryHeader::kAttrDirectory;
        ASSERT_TRUE(zip.OpenNewEntry(folder));
        ASSERT_TRUE(zip.CloseNewEntry());
        zip.Close();
    }
    // unzip takes the password after -P with a space, 7z after -p without one.
    const std::string pass = password.empty() ? "" : " -P " + Quote(password);
    std::string output;
    EXPECT_EQ(Shell("unzip -t" + pass + " " + Quote(archive), &output), 0) << output;
    EXPECT_EQ(PythonTestZip(archive, Hex(password)), 0);
    const std::string pass7 = password.empty() ? "" : " -p" + Quote(password);
    EXPECT_EQ(Shell("7z t" + pass7 + " " + Quote(archive), &output), 0) << output;
    EXPECT_EQ(Shell("cd " + Quote(dir.Path()) + " && unzip -q" + pass + " " + Quote(archive) + " -d x"), 0);
    for (const auto& [name, data] : entries)
        EXPECT_EQ(ReadFile(dir / "x/" + name), data) << name;

    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    zip.SetPassword(password);
    // Five files plus the folder, which was added last and so sits at index 5.
    ASSERT_EQ(zip.GetCount(), 6);
    EXPECT_TRUE(zip.IsDirectory(5));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadAll(zip, i), entries.at(zip.EntryHeader(i)->m_name));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrittenArchive,
                         ::testing::Values(WriteCase{"plain", ""}, WriteCase{"encrypted", "pw-Varnholt"}),
                         [](const auto& item) { return std::string(item.param.label); });

// With the seed and password fixed, two archives written the same way must be equal byte for byte.
TEST(WrittenArchive, FixedSeedGivesTheSameBytes)
{
    TempDir dir;
    for (const char* name : {"one.zip", "two.zip"}) {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(dir / name, CZipPackage::modeCreate));
        zip.SetRandomSeed(7);
        zip.SetPassword("pw");
        AddEntry(zip, "a.xml", XmlText(5000));
        AddEntry(zip, "b.bin", testsupport::PatternBytes(3000));
        zip.Close();
    }
    EXPECT_EQ(ReadFile(dir / "one.zip"), ReadFile(dir / "two.zip"));
}

TEST(WrittenArchive, AddedToAndPrunedStaysSound)
{
    TempDir dir;
    const auto tree = SampleTree();
    WriteTree(dir / "src/", tree);
    const std::string archive = dir / "a.zip";
    // -D leaves out folder entries, so the entry count can be compared with the number of files in
    // expected.
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -r -q -D " + Quote(archive) + " ."), 0);

    std::map<std::string, std::string> expected = tree;
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpen));
        // an entry in the middle of the file, then the last one in the file
        const int middle = zip.Find("data/items.xml");
        ASSERT_GE(middle, 0);
        ASSERT_TRUE(zip.DeleteEntry(middle));
        expected.erase("data/items.xml");
        AddEntry(zip, "new/added.xml", XmlText(30000, 5));
        expected["new/added.xml"] = XmlText(30000, 5);
        const int last = zip.Find("new/added.xml");
        ASSERT_TRUE(zip.DeleteEntry(last));
        expected.erase("new/added.xml");
        AddEntry(zip, "new/second.bin", testsupport::PatternBytes(5000, 9), 0);
        expected["new/second.bin"] = testsupport::PatternBytes(5000, 9);
        // The lookup ignores case, so "readme.txt" finds the entry stored as "Readme.TXT".
        ASSERT_TRUE(zip.DeleteEntry(zip.Find("readme.txt")));
        expected.erase("Readme.TXT");
        zip.Close();
    }
    std::string output;
    EXPECT_EQ(Shell("unzip -t " + Quote(archive), &output), 0) << output;
    EXPECT_EQ(PythonTestZip(archive), 0);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    EXPECT_EQ(zip.GetCount(), static_cast<int>(expected.size()));
    ExpectArchiveHolds(zip, expected);
}

TEST(WrittenArchive, DeletingTheLastEntryCutsTheFileAtItsHeader)
{
    TempDir dir;
    const std::string archive = dir / "a.zip";
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
    AddEntry(zip, "a", XmlText(1000));
    AddEntry(zip, "b", XmlText(2000));
    AddEntry(zip, "c", XmlText(3000));
    const std::uint32_t offsetB = zip.EntryHeader(1)->m_localHeaderOffset;
    const std::uint32_t offsetC = zip.EntryHeader(2)->m_localHeaderOffset;
    ASSERT_TRUE(zip.DeleteEntry(2));
    // The file ends exactly where c's local header began, so while the archive is still open the
    // file holds only entry data up to that point.
    EXPECT_EQ(std::filesystem::file_size(archive), offsetC);
    // deleting the first entry moves b down to where a was
    ASSERT_TRUE(zip.DeleteEntry(0));
    EXPECT_EQ(zip.EntryHeader(0)->m_localHeaderOffset, 0u);
    EXPECT_EQ(std::filesystem::file_size(archive), offsetC - offsetB);
    EXPECT_EQ(ReadAll(zip, 0), XmlText(2000));
    zip.Close();
    EXPECT_EQ(PythonTestZip(archive), 0);
}

// A game package: encrypted entries and enciphered names under the package
// password.
TEST(Package, RoundTripsNamesAndData)
{
    TempDir dir;
    const std::string package = dir / "ui.ipf";
    // Entry names are enciphered with the same password that encrypts the data.
    const std::string password = PackagePassword();
    const std::map<std::string, std::string> entries = {
        // enciphers to bytes with a zero inside
        {"ui/Skin/Main.xml", XmlText(20000, 1)},
        {"ui/icons/a.tga", testsupport::PatternBytes(30000, 2)},
        {"Sound/bgm.ogg", testsupport::PatternBytes(10000, 3)},
    };
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(package, CZipPackage::modeCreate));
        zip.SetRandomSeed(99);
        zip.SetPassword(password);
        for (const auto& [name, data] : entries) {
            AddEntry(zip, CZipCipher::EncipherName(name, password), data);
        }
        zip.Close();
    }
    // The password is handed to Python's zipfile check through Hex.
    EXPECT_EQ(PythonTestZip(package, Hex(password)), 0);

    std::string storedBefore;
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(package, CZipPackage::modeOpen));
        zip.SetRandomSeed(5);
        ASSERT_TRUE(zip.SetPassword(password));
        // The lookups below are made with plain names, so the names are deciphered after the
        // password is set and before any Find.
        zip.DecipherNames();
        zip.EnableFindFast(true);
        for (const auto& [name, data] : entries) {
            const int index = zip.Find(name);
            ASSERT_GE(index, 0) << name;
            EXPECT_EQ(ReadAll(zip, index), data);
        }
        // Case does not matter to the lookup, but does to the exact one.
        EXPECT_EQ(zip.Find("UI/SKIN/MAIN.XML"), zip.Find("ui/Skin/Main.xml"));
        EXPECT_EQ(zip.Find("UI/SKIN/MAIN.XML", true), -1);

        // Replace one entry from its own header: the stored name bytes stay.
        const int index = zip.Find("ui/skin/main.xml");
        CZipEntryHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, index));
        storedBefore = header.m_storedName;
        ASSERT_TRUE(zip.DeleteEntry(index));
        EXPECT_EQ(zip.Find("ui/skin/main.xml"), -1);
        // A level of -1 asks for the default compression. The new entry is appended, so the lookup
        // must find it at the last index.
        ASSERT_TRUE(zip.OpenNewEntry(header, -1));
        const std::string data = "<replaced/>";
        ASSERT_TRUE(zip.WriteNewEntry(data.data(), data.size()));
        ASSERT_TRUE(zip.CloseNewEntry());
        EXPECT_EQ(zip.Find("ui/skin/main.xml"), zip.GetCount() - 1);
        zip.Close();
    }
    EXPECT_EQ(PythonTestZip(package, Hex(password)), 0);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(package, CZipPackage::modeOpenReadOnly));
    zip.SetPassword(password);
    zip.DecipherNames();
    const int index = zip.Find("ui/Skin/Main.xml");
    ASSERT_GE(index, 0);
    // After reopening, the replaced entry carries the same stored name bytes as the one it
    // replaced.
    EXPECT_EQ(zip.EntryHeader(index)->m_storedName, storedBefore);
    EXPECT_EQ(ReadAll(zip, index), "<replaced/>");
}

TEST(Package, RawCopyKeepsEntriesAsStored)
{
    TempDir dir;
    const std::string password = PackagePassword();
    const std::string source = dir / "a.ipf";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(source, CZipPackage::modeCreate));
        zip.SetPassword(password);
        AddEntry(zip, CZipCipher::EncipherName("one.xml", password), XmlText(40000));
        AddEntry(zip, CZipCipher::EncipherName("two.bin", password), testsupport::PatternBytes(20000), 0);
        zip.Close();
    }
    // a plain Info-ZIP archive as a second source
    MakeFile(dir / "src/three.txt", XmlText(5000));
    ASSERT_EQ(Shell("cd " + Quote(dir / "src") + " && zip -q " + Quote(dir / "plain.zip") + " three.txt"), 0);

    const std::string target = dir / "a.ipf.copying";
    {
        CZipPackage in;
        ASSERT_TRUE(in.Open(source, CZipPackage::modeOpenReadOnly));
        in.SetPassword(password);
        in.DecipherNames();
        CZipPackage out;
        ASSERT_TRUE(out.Open(target, CZipPackage::modeCreate));
        // Copies in reverse, so out's index 0 is the source's index 1, "two.bin", and its
        // deciphered name comes along.
        for (int i = in.GetCount() - 1; i >= 0; --i)
            ASSERT_TRUE(out.CopyEntryRaw(in, i));
        // the name text travels with the copy
        EXPECT_EQ(out.EntryHeader(0)->m_name, "two.bin");
        // The source has only entries 0 and 1, so index 2 is refused.
        EXPECT_FALSE(out.CopyEntryRaw(in, 2));
        // An archive cannot copy raw from itself.
        EXPECT_FALSE(out.CopyEntryRaw(out, 0));
        // an entry being read in the source refuses the copy
        ASSERT_TRUE(in.OpenEntry(0));
        EXPECT_FALSE(out.CopyEntryRaw(in, 1));
        in.CloseEntry();
        CZipPackage plain;
        ASSERT_TRUE(plain.Open(dir / "plain.zip", CZipPackage::modeOpenReadOnly));
        // An unencrypted entry from another maker is appended as out's index 2.
        ASSERT_TRUE(out.CopyEntryRaw(plain, 0));
        out.Close();
    }
    EXPECT_EQ(PythonTestZip(target, Hex(password)), 0);
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(target, CZipPackage::modeOpenReadOnly));
    zip.SetPassword(password);
    // Read by index before the names are deciphered, because this entry's name was never
    // enciphered.
    EXPECT_EQ(ReadAll(zip, 2), XmlText(5000));
    zip.DecipherNames();
    EXPECT_EQ(ReadAll(zip, zip.Find("one.xml")), XmlText(40000));
    EXPECT_EQ(ReadAll(zip, zip.Find("two.bin")), testsupport::PatternBytes(20000));
}

TEST(Extract, PostsProgressWithoutDividingByZero)
{
    TempDir dir;
    const std::string archive = dir / "a.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        AddEntry(zip, "big.bin", testsupport::PatternBytes(200000));
        AddEntry(zip, "empty.txt", "");
        zip.Close();
    }
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    RecordingTarget target;
    // Message ids 2027 and 2028 and a block size of 65535 bytes. 200000 bytes give three full
    // blocks (196605 bytes) and one of 3395.
    ASSERT_TRUE(zip.ExtractEntry(&target, 2027, 2028, 0, dir / "out", true, {}, nullptr, nullptr, 65535));
    ASSERT_EQ(target.m_posted.size(), 8u); // four blocks of at most 65535, two messages each
    std::uint64_t lastPercent = 0;
    for (std::size_t i = 0; i < target.m_posted.size(); i += 2) {
        EXPECT_EQ(target.m_posted[i].message, 2027u);
        // Each first message carries a percentage that never goes down. Each second message
        // carries the bytes done in wParam and the total in lParam.
        EXPECT_GE(target.m_posted[i].wParam, lastPercent);
        lastPercent = target.m_posted[i].wParam;
        EXPECT_EQ(target.m_posted[i + 1].message, 2028u);
        EXPECT_EQ(target.m_posted[i + 1].lParam, 200000);
    }
    EXPECT_EQ(target.m_posted[6].wParam, 100u);
    EXPECT_EQ(target.m_posted[7].wParam, 200000u);

    target.m_posted.clear();
    ASSERT_TRUE(zip.ExtractEntry(&target, 2027, 2028, 1, dir / "out", true, "renamed.txt"));
    // An empty entry still posts one pair, with 0 percent and 0 of 0 bytes.
    ASSERT_EQ(target.m_posted.size(), 2u);
    EXPECT_EQ(target.m_posted[0].wParam, 0u);
    EXPECT_EQ(target.m_posted[1].wParam, 0u);
    EXPECT_EQ(target.m_posted[1].lParam, 0);
    EXPECT_TRUE(testsupport::PathExists(dir / "out/renamed.txt"));

    // a callback that says stop ends the extraction with false
    auto stop = [](std::uint64_t, std::uint64_t done, void*) { return done < 65535; };
    EXPECT_FALSE(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "out2", true, {}, stop, nullptr, 65535));
    // and leaves the archive ready for the next entry
    EXPECT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "out3", false));
    EXPECT_EQ(ReadFile(dir / "out3/big.bin"), testsupport::PatternBytes(200000));
    // ExtractEntryTo takes the full path of the target file instead of a folder.
    EXPECT_TRUE(zip.ExtractEntryTo(0, dir / "chosen.bin"));
    EXPECT_EQ(ReadFile(dir / "chosen.bin"), testsupport::PatternBytes(200000));
}

TEST(Extract, TakesTimeAndReadOnlyAttribute)
{
    TempDir dir;
    const std::string archive = dir / "a.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        CZipEntryHeader header;
        header.SetName("ro.txt");
        // Date bits: the year as an offset in bits 9–15, the month in bits 5–8, the day in bits
        // 0–4.
        header.m_modDate = static_cast<std::uint16_t>((30 << 9) | (3 << 5) | 9); // 2010-03-09
        // Time bits: hours in bits 11–15, minutes in bits 5–10, seconds halved in bits 0–4. So 15
        // reads back as 30 seconds, as the expected stamp shows.
        header.m_modTime = static_cast<std::uint16_t>((10 << 11) | (20 << 5) | 15);
        header.m_externalAttr = CZipEntryHeader::kAttrArchive | CZipEntryHeader::kAttrReadOnly;
        ASSERT_TRUE(zip.OpenNewEntry(header, 6));
        ASSERT_TRUE(zip.WriteNewEntry("x", 1));
        ASSERT_TRUE(zip.CloseNewEntry());
        zip.Close();
    }
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    ASSERT_TRUE(zip.ExtractEntry(nullptr, 0, 0, 0, dir / "out"));
    const auto perms = std::filesystem::status(dir / "out/ro.txt").permissions();
    // The read-only attribute must clear the owner's write permission.
    EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    std::string stamp;
    // date -r prints the file's modification time, which must match the header fields above.
    ASSERT_EQ(Shell("date -r " + Quote(dir / "out/ro.txt") + " +%Y%m%d.%H%M%S", &stamp), 0);
    EXPECT_EQ(stamp, "20100309.102030\n");
}

TEST(Extract, CloseWithATargetPathStampsThatFile)
{
    TempDir dir;
    const std::string archive = dir / "a.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(archive, CZipPackage::modeCreate));
        AddEntry(zip, "a.txt", "alpha"); // dated 2024-06-15 13:37:42
        zip.Close();
    }
    testsupport::WriteFile(dir / "target.txt", "alpha");
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(archive, CZipPackage::modeOpenReadOnly));
    char buffer[16];
    ASSERT_TRUE(zip.OpenEntry(0));
    // Only five bytes exist, so the read returns 5 even though the buffer holds 16.
    ASSERT_EQ(zip.ReadEntry(buffer, sizeof buffer), 5u);
    // With a path given, CloseEntry stamps that file with the entry's time and answers 1.
    EXPECT_EQ(zip.CloseEntry(dir / "target.txt"), 1);
    std::string stamp;
    ASSERT_EQ(Shell("date -r " + Quote(dir / "target.txt") + " +%Y%m%d.%H%M%S", &stamp), 0);
    EXPECT_EQ(stamp, "20240615.133742\n");
    // a target that cannot be stamped answers 0
    ASSERT_TRUE(zip.OpenEntry(0));
    ASSERT_EQ(zip.ReadEntry(buffer, sizeof buffer), 5u);
    EXPECT_EQ(zip.CloseEntry(dir / "missing/target.txt"), 0);
}

} // namespace
