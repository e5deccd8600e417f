// Damaged, truncated and hostile archives: CZipException with the cause, or
// false, never a crash, a hang or a write outside the target folder.
#include "tests/unit/zip/ZipTestUtil.h"

#include <filesystem>
#include <functional>

using namespace ziptest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Results of the helpers below, kept at zero or below, apart from the CZipException causes that
// the helpers also return and that the truncation test expects to be above zero.
constexpr int kOk = 0;
constexpr int kRefused = -1;   // an operation answered false
constexpr int kFileError = -2; // platform::CBigFileException

// Opens the archive and reads every entry; the cause of the first failure.
int ReadEverything(const std::string& path, const std::string& password = {})
{
    CZipPackage zip;
    try {
        if (!zip.Open(path, CZipPackage::modeOpenReadOnly))
            return kRefused;
        // The password goes in before any entry is opened, since SetPassword is refused while an
        // entry is open.
        zip.SetPassword(password);
        for (int i = 0; i < zip.GetCount(); ++i) {
            if (!zip.OpenEntry(i)) {
                // Close(true) closes after a failure without writing anything back.
                zip.Close(true);
                return kRefused;
            }
            char buffer[4096];
            // A full buffer means more may follow. The loop ends on the first short read, so each
            // entry is read to its end, which CloseEntry needs before it checks the CRC; an entry
            // read only in part closes with -1.
            while (zip.ReadEntry(buffer, sizeof buffer) == sizeof buffer) {
            }
            // Only 1, an entry read in full whose check passed, counts as success; any other
            // result counts as refused.
            if (zip.CloseEntry() != 1) {
                zip.Close(true);
                return kRefused;
            }
        }
        zip.Close();
        return kOk;
    } catch (const CZipException& e) {
        zip.Close(true);
        // The cause is the result, so each caller compares it with the cause its damage should
        // raise.
        return e.m_cause;
    } catch (const platform::CBigFileException&) {
        zip.Close(true);
        return kFileError;
    }
}

// Copies every entry of the archive with its data checked, entry by entry
// or all in one call; the cause of the first failure, as ReadEverything.
int CopyEverything(const std::string& path, const std::string& password, bool inOneCall)
{
    // The copy goes next to the source, as path + ".copy".
    const std::string target = path + ".copy";
    CZipPackage zip;
    CZipPackage copy;
    try {
        if (!zip.Open(path, CZipPackage::modeOpenReadOnly) || !copy.Open(target, CZipPackage::modeCreate))
            return kRefused;
        // The checked copy reads the encrypted entry's data, so it needs the password just as
        // reading does; with none, the "no password" case expects kRefused here too.
        zip.SetPassword(password);
        bool copied = true;
        if (inOneCall) {
            // An observer that asks to go on after every entry, so the single call copies all
            // entries unless their data stops it.
            struct Quiet final : CZipPackage::ICopyObserver {
                void EntryStarting(int) override {}
                void EntryCopied(int) override {}
                bool KeepGoing() override { return true; }
            } observer;
            std::vector<int> all;
            for (int i = 0; i < zip.GetCount(); ++i)
                all.push_back(i);
            copied = copy.CopyEntriesChecked(zip, all, observer);
        } else {
            // Entry by entry, CopyEntryRaw with true asks for the data to be checked, and the loop
            // stops at the first copy that answers false.
            for (int i = 0; i < zip.GetCount() && copied; ++i)
                copied = copy.CopyEntryRaw(zip, i, true);
        }
        copy.Close();
        zip.Close();
        return copied ? kOk : kRefused;
    } catch (const CZipException& e) {
        // The exception names the source archive, where the damage is, not the copy.
        EXPECT_EQ(e.m_path, path);
        // Both archives are closed without writing, the copy first.
        copy.Close(true);
        zip.Close(true);
        return e.m_cause;
    } catch (const platform::CBigFileException&) {
        copy.Close(true);
        zip.Close(true);
        return kFileError;
    }
}

// Three entries: stored, deflated, encrypted (password "pw").
std::string ReferenceArchive(const TempDir& dir)
{
    // Builds the archive in the temp folder and returns its bytes; each test damages copies of
    // these bytes.
    const std::string path = dir / "ref.zip";
    CZipPackage zip;
    EXPECT_TRUE(zip.Open(path, CZipPackage::modeCreate));
    zip.SetRandomSeed(3);
    // Method 0 stores the 300 bytes as they are; the next entry uses the default method.
    AddEntry(zip, "stored.txt", XmlText(300), 0);
    AddEntry(zip, "packed.xml", XmlText(5000));
    // Set after the first two entries, so only secret.xml is encrypted. It is also the entry found
    // with a data descriptor after its data in the checked-copy test.
    zip.SetPassword("pw");
    AddEntry(zip, "secret.xml", XmlText(700, 2));
    zip.Close();
    return ReadFile(path);
}

// Offsets inside the reference archive.
struct Layout {
    std::size_t end;        // end-of-directory record
    std::size_t directory;  // first central header
    std::size_t central[3]; // each central header
    std::size_t local[3];   // each local header
};

// Finds the records by their signatures: the last end-of-directory signature, the first central
// header signature, then each next central header after the current one. It reads exactly three
// entries, as the reference archive has.
Layout Describe(const std::string& bytes)
{
    Layout layout{};
    layout.end = bytes.rfind("PK\x05\x06");
    layout.directory = bytes.find("PK\x01\x02");
    std::size_t at = layout.directory;
    for (std::size_t i = 0; i < 3; ++i) {
        layout.central[i] = at;
        // Bytes 42 to 45 of a central header hold the offset of the entry's local header.
        layout.local[i] = zipfmt::Get32(reinterpret_cast<const unsigned char*>(&bytes[at + 42]));
        at = bytes.find("PK\x01\x02", at + 4);
    }
    return layout;
}

// Writes value little-endian, as zip fields are stored: 0x7FFFFFFF becomes FF FF FF 7F.
void Put32At(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Little-endian 16-bit write: 4 becomes the bytes 04 00.
void Put16At(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// One damage: label names it in messages, damage edits a copy of the reference bytes at offsets
// from Layout, cause is the result that both reading and copying must give, and password is passed
// to both.
struct DamageCase {
    const char* label;
    std::function<void(std::string&, const Layout&)> damage;
    int cause;
    const char* password;
};

TEST(ZipDamage, EachDamageGivesItsCause)
{
    TempDir dir;
    const std::string reference = ReferenceArchive(dir);
    const Layout at = Describe(reference);
    // Offsets used below. In the end record, +4 and +6 are disk numbers, +8 and +10 the entry
    // counts on this disk and in all, +12 the directory size and +16 its offset. In a central
    // header, +8 holds the flags, +10 the method, +16 the CRC, +20 and +24 the compressed and full
    // sizes, +42 the local header's offset and +46 the name. In a local header, +6 holds the
    // flags, +8 the method, +14 the CRC, +26 and +28 the name and extra lengths, and +30 the name.
    const DamageCase cases[] = {
        {"intact", [](std::string&, const Layout&) {}, kOk, "pw"},
        {"no end record", [](std::string& b, const Layout& l) { b.resize(l.end); }, CZipException::cdirNotFound, ""},
        {"end record cut short", [](std::string& b, const Layout& l) { b.resize(l.end + 12); },
         CZipException::badZipFile, ""},
        {"empty file", [](std::string& b, const Layout&) { b.clear(); }, CZipException::cdirNotFound, ""},
        {"more entries than headers", [](std::string& b, const Layout& l) { Put16At(b, l.end + 8, 4); Put16At(b, l.end + 10, 4); },
         CZipException::badZipFile, ""},
        {"entry counts disagree", [](std::string& b, const Layout& l) { Put16At(b, l.end + 8, 2); },
         CZipException::badZipFile, ""},
        {"entries without directory", [](std::string& b, const Layout& l) { Put32At(b, l.end + 12, 0); },
         CZipException::badZipFile, ""},
        {"directory without entries", [](std::string& b, const Layout& l) { Put16At(b, l.end + 8, 0); Put16At(b, l.end + 10, 0); },
         CZipException::badZipFile, ""},
        {"directory larger than the file", [](std::string& b, const Layout& l) { Put32At(b, l.end + 12, 0x7FFFFFFF); },
         CZipException::badZipFile, ""},
        {"directory offset shifted", [](std::string& b, const Layout& l) { Put32At(b, l.end + 16, static_cast<std::uint32_t>(l.directory - 1)); },
         CZipException::badZipFile, ""},
        {"64-bit marker", [](std::string& b, const Layout& l) { Put32At(b, l.end + 16, 0xFFFFFFFF); },
         CZipException::badZipFile, ""},
        {"disk beyond the last", [](std::string& b, const Layout& l) { Put16At(b, l.end + 4, 1); Put16At(b, l.end + 6, 2); },
         CZipException::badZipFile, ""},
        {"bad central signature", [](std::string& b, const Layout& l) { b[l.central[1]] = 'X'; },
         CZipException::badZipFile, ""},
        {"bad local signature", [](std::string& b, const Layout& l) { b[l.local[1] + 2] = 'X'; },
         CZipException::badZipFile, ""},
        {"local header beyond the file", [](std::string& b, const Layout& l) { Put32At(b, l.central[1] + 42, 0x00FFFFFF); },
         CZipException::badZipFile, ""},
        {"bad CRC", [](std::string& b, const Layout& l) { b[l.central[1] + 16] ^= 1; }, CZipException::badCrc, ""},
        {"stored data changed", [](std::string& b, const Layout& l) { b[l.local[0] + 30 + 10 + 5] ^= 0x20; },
         CZipException::badCrc, ""},
        {"unknown method", [](std::string& b, const Layout& l) { Put16At(b, l.central[1] + 10, 12); },
         CZipException::badZipFile, ""},
        {"stored sizes disagree", [](std::string& b, const Layout& l) { Put32At(b, l.central[0] + 24, 299); },
         CZipException::badZipFile, ""},
        {"inflates past its size", [](std::string& b, const Layout& l) { Put32At(b, l.central[1] + 24, 4000); },
         CZipException::badZipFile, ""},
        {"stream ends before its size", [](std::string& b, const Layout& l) { Put32At(b, l.central[1] + 24, 6000); },
         CZipException::badZipFile, ""},
        {"compressed data cut short", [](std::string& b, const Layout& l) {
             // Forty bytes fewer leave the deflate stream of packed.xml without its end.
             const auto size = zipfmt::Get32(reinterpret_cast<const unsigned char*>(&b[l.central[1] + 20]));
             Put32At(b, l.central[1] + 20, size - 40);
         },
         CZipException::badZipFile, ""},
        {"compressed size beyond the file", [](std::string& b, const Layout& l) { Put32At(b, l.central[1] + 20, 0x7FFFFFFF); },
         CZipException::badZipFile, ""},
        {"encrypted entry without its header", [](std::string& b, const Layout& l) { Put32At(b, l.central[2] + 20, 5); },
         CZipException::badZipFile, "pw"},
        {"data runs into the next entry", [](std::string& b, const Layout& l) {
             // Eight bytes more make the data of packed.xml run into the local header of
             // secret.xml that follows it.
             const auto size = zipfmt::Get32(reinterpret_cast<const unsigned char*>(&b[l.central[1] + 20]));
             Put32At(b, l.central[1] + 20, size + 8);
         },
         CZipException::badZipFile, "pw"},
        {"data runs into the directory", [](std::string& b, const Layout& l) {
             // Twenty bytes more pass the 16-byte data descriptor after the encrypted data and
             // reach into the central directory.
             const auto size = zipfmt::Get32(reinterpret_cast<const unsigned char*>(&b[l.central[2] + 20]));
             Put32At(b, l.central[2] + 20, size + 20);
         },
         CZipException::badZipFile, "pw"},
        {"two records share one entry", [](std::string& b, const Layout& l) {
             // secret.xml's record now points at packed.xml's local header, so two records name
             // one entry.
             Put32At(b, l.central[2] + 42, static_cast<std::uint32_t>(l.local[1]));
         },
         CZipException::badZipFile, "pw"},
        {"local extra field runs into the next entry", [](std::string& b, const Layout& l) { Put16At(b, l.local[1] + 28, 40); },
         CZipException::badZipFile, "pw"},
        {"wrong password", [](std::string&, const Layout&) {}, CZipException::badPassword, "pW"},
        {"no password", [](std::string&, const Layout&) {}, kRefused, ""},
    };
    // Each case starts from the intact bytes and rewrites the same file.
    for (const DamageCase& c : cases) {
        std::string bytes = reference;
        c.damage(bytes, at);
        const std::string path = dir / "damaged.zip";
        WriteFile(path, bytes);
        EXPECT_EQ(ReadEverything(path, c.password), c.cause) << c.label;
        // A copy that checks the data raises what reading raises.
        EXPECT_EQ(CopyEverything(path, c.password, false), c.cause) << c.label << ", copied entry by entry";
        EXPECT_EQ(CopyEverything(path, c.password, true), c.cause) << c.label << ", copied in one call";
    }
}

// Beyond what reading asks: a checked copy also wants the local header and
// the data descriptor to describe the entry as the directory does, for the
// copy's readers may go by either.
TEST(ZipDamage, CheckedCopiesRefuseLocalRecordsThatDisagree)
{
    TempDir dir;
    const std::string reference = ReferenceArchive(dir);
    const Layout at = Describe(reference);
    // The encrypted entry's data descriptor: after its data.
    const auto secretSize = zipfmt::Get32(reinterpret_cast<const unsigned char*>(&reference[at.central[2] + 20]));
    // 30 fixed header bytes plus the 10-byte name. This holds only with no local extra field,
    // which the assertion below confirms by finding the descriptor signature right after the data.
    const std::size_t secretData = at.local[2] + 30 + 10; // "secret.xml"
    const std::size_t descriptor = secretData + secretSize;
    ASSERT_EQ(reference.compare(descriptor, 4, "PK\x07\x08"), 0);
    // The cause field is unused here: each damage must still read fine and must make both kinds of
    // checked copy raise badZipFile. The descriptor holds its CRC at +4 and its sizes at +8 and
    // +12, and bit 0 of the local flags at +6 marks encryption.
    const DamageCase cases[] = {
        {"local method", [](std::string& b, const Layout& l) { Put16At(b, l.local[0] + 8, 8); }, 0, "pw"},
        {"local name", [](std::string& b, const Layout& l) { b[l.local[1] + 30] = 'P'; }, 0, "pw"},
        {"local CRC", [](std::string& b, const Layout& l) { b[l.local[1] + 14] ^= 1; }, 0, "pw"},
        {"local encryption flag", [](std::string& b, const Layout& l) { b[l.local[2] + 6] ^= 1; }, 0, "pw"},
        {"descriptor CRC", [descriptor](std::string& b, const Layout&) { b[descriptor + 4] ^= 1; }, 0, "pw"},
        {"descriptor size", [descriptor](std::string& b, const Layout&) { b[descriptor + 12] ^= 1; }, 0, "pw"},
    };
    for (const DamageCase& c : cases) {
        std::string bytes = reference;
        c.damage(bytes, at);
        const std::string path = dir / "damaged.zip";
        WriteFile(path, bytes);
        // Reading still succeeds despite the change, so only the checked copy notices it.
        EXPECT_EQ(ReadEverything(path, c.password), kOk) << c.label;
        EXPECT_EQ(CopyEverything(path, c.password, false), CZipException::badZipFile) << c.label;
        EXPECT_EQ(CopyEverything(path, c.password, true), CZipException::badZipFile) << c.label;
    }
}

TEST(ZipDamage, TruncatedOrFlippedAnywhereNeverCrashes)
{
    TempDir dir;
    const std::string reference = ReferenceArchive(dir);
    const std::string path = dir / "damaged.zip";
    // Cuts at 0, 7, 14 and so on bytes, always below the full size. Each cut must raise a
    // CZipException, a positive cause, rather than answer false or fail in the file layer.
    for (std::size_t size = 0; size < reference.size(); size += 7) {
        WriteFile(path, reference.substr(0, size));
        const int result = ReadEverything(path, "pw");
        EXPECT_GT(result, 0) << "cut at " << size;
    }
    // a copy of the archive with data before it and every byte flipped in
    // turn; a checked copy raises what reading raises, or 10 where a local
    // header or data descriptor no longer agrees with the directory (a byte
    // of either flipped, or of a name or the flags in the directory)
    const Layout layout = Describe(reference);
    // The first data descriptor in the archive, that of secret.xml, 16 bytes long.
    const std::size_t descriptor = reference.find("PK\x07\x08");
    ASSERT_NE(descriptor, std::string::npos);
    // True where a flipped byte can make a checked copy refuse while reading succeeds: the local
    // header with its name, the flags at +8 and the name at +46 of a central header, and the data
    // descriptor. The local name length serves for both names, since they agree in the reference.
    // For stored.txt, the 30 + 10 bytes from its local header count.
    auto comparedRecord = [&](std::size_t at) {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t name = zipfmt::Get16(reinterpret_cast<const unsigned char*>(&reference[layout.local[i] + 26]));
            if (at >= layout.local[i] && at < layout.local[i] + 30 + name)
                return true;
            if (at == layout.central[i] + 8 || (at >= layout.central[i] + 46 && at < layout.central[i] + 46 + name))
                return true;
        }
        return at >= descriptor && at < descriptor + 16;
    };
    for (std::size_t at = 0; at < reference.size(); ++at) {
        // Four bytes in front shift every offset, so the archive must also be found when it does
        // not start at byte 0; at stays an index into the reference.
        std::string bytes = "stub" + reference;
        // XOR with 0x5A changes four bits of the byte at that position.
        bytes[4 + at] = static_cast<char>(bytes[4 + at] ^ 0x5A);
        WriteFile(path, bytes);
        const int result = ReadEverything(path, "pw");
        // Success, a refusal or any cause are accepted; kFileError does not pass.
        EXPECT_TRUE(result == kOk || result == kRefused || result > 0) << "flipped at " << at;
        for (const bool inOneCall : {false, true}) {
            const int copied = CopyEverything(path, "pw", inOneCall);
            // Copying must give what reading gave, except that a byte in a compared record may
            // turn a successful read into badZipFile.
            EXPECT_TRUE(copied == result || (result == kOk && copied == CZipException::badZipFile && comparedRecord(at)))
                << "flipped at " << at << ": read " << result << ", copied " << copied << (inOneCall ? " in one call" : "");
        }
    }
}

TEST(ZipDamage, OverlappingEntriesAreNotDeleted)
{
    TempDir dir;
    std::string bytes = ReferenceArchive(dir);
    const Layout at = Describe(bytes);
    // the second header points at the first entry's data as well
    Put32At(bytes, at.central[1] + 42, static_cast<std::uint32_t>(at.local[0]));
    Put32At(bytes, at.central[1] + 16, zipfmt::Get32(reinterpret_cast<const unsigned char*>(&bytes[at.central[0] + 16])));
    const std::string path = dir / "overlap.zip";
    WriteFile(path, bytes);
    CZipPackage zip;
    try {
        // Such an archive is refused when it is opened already.
        zip.Open(path, CZipPackage::modeOpen);
        zip.DeleteEntry(0);
        FAIL() << "deleted an entry that another one shares";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
    }
    zip.Close(true);
    // After the exception, Close(true) leaves the file byte for byte as it was written.
    EXPECT_EQ(ReadFile(path), bytes);
}

// Entries whose data overlap each other or the directory are damaged data,
// as current zip readers hold them: one 64 MiB stream named by 40 records
// would write 2.5 GiB from a 70 KB archive. The seeds are those of the fuzz
// corpus, made afresh; an archive made the same way with one record reads in
// full.
TEST(ZipDamage, OverlappingEntriesAreRefused)
{
    TempDir dir;
    // The script writes the seed archives into the temp folder; any result other than 0 stops the
    // test.
    ASSERT_EQ(Shell("python3 " + Quote(std::string(VH_SOURCE_DIR) + "/fuzz/corpus/make_zip_seeds.py") + " " +
                    Quote(dir.Path())),
              0);
    // Each overlap kind must be refused as badZipFile, while the honest stream, made the same way
    // with one record, reads in full.
    for (const char* name : {"overlap-bomb.zip", "overlap-next.zip", "overlap-directory.zip",
                             "overlap-local-extra.zip", "overlap-after-directory.zip"})
        EXPECT_EQ(ReadEverything(dir / name), CZipException::badZipFile) << name;
    EXPECT_EQ(ReadEverything(dir / "honest-stream.zip"), kOk);

    // Nothing of a bomb reaches the disk: it is refused before any entry.
    CZipPackage zip;
    try {
        // Open itself must raise. If it does not, ADD_FAILURE, unlike FAIL, lets the Close after
        // it run.
        zip.Open(dir / "overlap-bomb.zip", CZipPackage::modeOpenReadOnly);
        ADD_FAILURE() << "opened";
        zip.Close();
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_cause, CZipException::badZipFile);
    }

    // A split archive made by Info-ZIP is no overlap, nor is data in front.
    if (HaveTool("zip")) {
        MakeFile(dir / "tree/a.bin", testsupport::PatternBytes(150000, 4));
        MakeFile(dir / "tree/b.txt", XmlText(90000));
        // -s 64k asks zip for a split archive in pieces of 64 KiB, which must read back with no
        // failure.
        ASSERT_EQ(Shell("cd " + Quote(dir / "tree") + " && zip -q -r -s 64k ../split.zip ."), 0);
        EXPECT_EQ(ReadEverything(dir / "split.zip"), kOk);
        // The honest archive with text in front of it must still read.
        WriteFile(dir / "stub.zip", "stub in front" + ReadFile(dir / "honest-stream.zip"));
        EXPECT_EQ(ReadEverything(dir / "stub.zip"), kOk);
    }
}

TEST(ZipDamage, HugeNamesAreRefused)
{
    TempDir dir;
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(dir / "a.zip", CZipPackage::modeCreate));
    // In turn, the stored name, the extra field and the comment get 65536 bytes, one more than a
    // 16-bit length holds, and each must make OpenNewEntry raise tooLongFileName.
    for (int field = 0; field < 3; ++field) {
        CZipEntryHeader header;
        header.SetName("ok");
        (field == 0 ? header.m_storedName : field == 1 ? header.m_extraField : header.m_comment) =
            std::string(65536, 'n');
        try {
            zip.OpenNewEntry(header);
            FAIL() << "field " << field;
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_cause, CZipException::tooLongFileName);
        }
    }
    CZipEntryHeader longest;
    // 65535 bytes, the most a 16-bit length holds, is accepted, and the archive must then pass
    // PythonTestZip.
    longest.SetName(std::string(65535, 'n'));
    ASSERT_TRUE(zip.OpenNewEntry(longest));
    ASSERT_TRUE(zip.CloseNewEntry());
    zip.Close();
    EXPECT_EQ(PythonTestZip(dir / "a.zip"), 0);
}

TEST(ZipDamage, EntryLimitIsKept)
{
    TempDir dir;
    const std::string path = dir / "many.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(path, CZipPackage::modeCreate));
        CZipEntryHeader header; // unnamed: "file%i"
        // 65535 entries, the most a 16-bit entry count holds; the next OpenNewEntry answers false
        // rather than raising.
        for (int i = 0; i < 65535; ++i) {
            ASSERT_TRUE(zip.OpenNewEntry(header, 0));
            ASSERT_TRUE(zip.CloseNewEntry());
        }
        EXPECT_FALSE(zip.OpenNewEntry(header, 0));
        EXPECT_EQ(zip.EntryHeader(65534)->m_name, "file65534");
        zip.Close();
    }
    CZipPackage zip;
    ASSERT_TRUE(zip.Open(path, CZipPackage::modeOpen));
    EXPECT_EQ(zip.GetCount(), 65535);
    // Find without a case flag matches "FILE40000" to file40000.
    EXPECT_EQ(zip.Find("FILE40000"), 40000);
    ASSERT_TRUE(zip.DeleteEntry(0));
    // Deleting entry 0 moves every later entry down by one, so 40000 becomes 39999.
    EXPECT_EQ(zip.Find("file40000"), 39999);
    zip.Close();
    EXPECT_EQ(PythonTestZip(path), 0);
}

// Misuse is answered, never raised.
TEST(ZipMisuse, IsAnsweredWithFalse)
{
    // First a closed archive: each call here answers false, 0, -1 or an empty path.
    TempDir dir;
    CZipPackage zip;
    CZipEntryHeader header;
    char buffer[16];
    EXPECT_FALSE(zip.OpenEntry(0));
    EXPECT_EQ(zip.ReadEntry(buffer, sizeof buffer), 0u);
    EXPECT_EQ(zip.CloseEntry(), -1);
    EXPECT_FALSE(zip.OpenNewEntry(header));
    EXPECT_FALSE(zip.WriteNewEntry("x", 1));
    EXPECT_FALSE(zip.CloseNewEntry());
    EXPECT_FALSE(zip.DeleteEntry(0));
    EXPECT_FALSE(zip.GetEntryInfo(header, 0));
    EXPECT_FALSE(zip.IsDirectory(0));
    EXPECT_EQ(zip.GetCount(), 0);
    EXPECT_EQ(zip.GetArchivePath(), "");
    EXPECT_FALSE(zip.Open(dir / "v.zip", CZipPackage::modeCreateVolumes, 65536));
    zip.Close();

    ASSERT_TRUE(zip.Open(dir / "a.zip", CZipPackage::modeCreate));
    EXPECT_EQ(zip.GetArchivePath(), dir / "a.zip");
    // An archive that is already open refuses a second Open.
    EXPECT_FALSE(zip.Open(dir / "b.zip", CZipPackage::modeCreate));
    AddEntry(zip, "a", XmlText(100000));
    AddEntry(zip, "b", "bee");
    // With two entries, 2 and -1 are out of range.
    EXPECT_FALSE(zip.OpenEntry(2));
    EXPECT_FALSE(zip.OpenEntry(-1));
    ASSERT_TRUE(zip.OpenEntry(0));
    // While entry 0 is open for reading, opening another entry, setting a password, starting a new
    // entry and deleting are all refused.
    EXPECT_FALSE(zip.OpenEntry(1));
    EXPECT_FALSE(zip.SetPassword("x"));
    EXPECT_FALSE(zip.OpenNewEntry(header));
    EXPECT_FALSE(zip.DeleteEntry(1));
    // The first 16 bytes fill the buffer, leaving the entry read only in part.
    EXPECT_EQ(zip.ReadEntry(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(zip.CloseEntry(), -1); // read in part: no CRC check
    // With a new entry open, reading and deleting are refused.
    ASSERT_TRUE(zip.OpenNewEntry(header));
    EXPECT_FALSE(zip.OpenEntry(0));
    EXPECT_FALSE(zip.DeleteEntry(0));
    ASSERT_TRUE(zip.WriteNewEntry("data", 4));
    zip.Close(); // finishes the open entry
    EXPECT_EQ(PythonTestZip(dir / "a.zip"), 0);

    ASSERT_TRUE(zip.Open(dir / "a.zip", CZipPackage::modeOpenReadOnly));
    // Three entries: a, b and the unnamed one, which took the name file2 from its index.
    EXPECT_EQ(zip.GetCount(), 3);
    EXPECT_EQ(zip.EntryHeader(2)->m_name, "file2");
    // A read-only archive refuses new entries and deletes.
    EXPECT_FALSE(zip.OpenNewEntry(header));
    EXPECT_FALSE(zip.DeleteEntry(0));
    ASSERT_TRUE(zip.OpenEntry(2));
    zip.Close(); // a read entry left open is closed without harm
}

TEST(ZipMisuse, CloseAfterExceptionWritesNothing)
{
    TempDir dir;
    const std::string path = dir / "a.zip";
    {
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(path, CZipPackage::modeCreate));
        AddEntry(zip, "a", "alpha");
        AddEntry(zip, "b", XmlText(50000));
        zip.Close();
    }
    const std::string before = ReadFile(path);
    {
        CZipPackage zip;
        // Opened for writing and read only in part, then closed with Close(true).
        ASSERT_TRUE(zip.Open(path, CZipPackage::modeOpen));
        ASSERT_TRUE(zip.OpenEntry(1));
        char buffer[100];
        ASSERT_EQ(zip.ReadEntry(buffer, sizeof buffer), sizeof buffer);
        zip.Close(true);
        EXPECT_TRUE(zip.IsClosed());
    }
    {
        // destroying an open archive is a close after an exception
        CZipPackage zip;
        ASSERT_TRUE(zip.Open(path, CZipPackage::modeOpen));
        ASSERT_TRUE(zip.OpenEntry(0));
    }
    // Neither the explicit Close(true) nor the destructor changed a byte of the file.
    EXPECT_EQ(ReadFile(path), before);
}

} // namespace
