#include "format/Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kHash1 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kHash2 = "0000000000000000000000000000000000000000000000000000000000000000";
const std::string kHash3 = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

const std::string kHead = "Varnholt patch manifest 1\n"
                          "serial 7\n"
                          "expires 2027-01-12T17:00:00Z\n";
const std::string kText = kHead + "file revisions_v2.txt 61 " + kHash1 + "\n" +
                          "file prepare_revision_v2.txt 0 " + kHash2 + "\n" + "file 1234.z01 1048576 " + kHash3 +
                          "\n" + "file 1234.zip 18446744073709551615 " + kHash1 + "\n";

std::string FileLine(const std::string& name, const std::string& size = "1", const std::string& hash = kHash1)
{
    return "file " + name + " " + size + " " + hash + "\n";
}

// Reads text, expecting it refused with a reason starting with prefix.
void ExpectRefused(const std::string& text, const std::string& prefix)
{
    Manifest manifest;
    manifest.serial = 99;
    std::string error;
    EXPECT_FALSE(ReadManifest(text, manifest, error)) << text;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << text << "\n" << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refused text leaves the manifest as it was.
    EXPECT_EQ(manifest.serial, 99u);
    EXPECT_TRUE(manifest.files.empty());
}

ManifestFile File(const std::string& name, std::uint64_t size)
{
    ManifestFile file;
    file.name = name;
    file.size = size;
    file.sha256[0] = static_cast<std::uint8_t>(size);
    return file;
}

} // namespace

TEST(Manifest, ReadAndWrittenBack)
{
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(ReadManifest(kText, manifest, error)) << error;
    EXPECT_EQ(manifest.serial, 7u);
    EXPECT_EQ(manifest.expires, 1799773200);
    ASSERT_EQ(manifest.files.size(), 4u);
    EXPECT_EQ(manifest.files[0].name, "revisions_v2.txt");
    EXPECT_EQ(manifest.files[0].size, 61u);
    EXPECT_EQ(DigestHex(manifest.files[0].sha256), kHash1);
    EXPECT_EQ(manifest.files[2].size, 1048576u);
    EXPECT_EQ(manifest.files[3].size, 18446744073709551615u);
    EXPECT_EQ(ManifestText(manifest), kText);

    EXPECT_EQ(manifest.Find("1234.z01"), &manifest.files[2]);
    EXPECT_EQ(manifest.Find("1234.ZIP"), nullptr); // case counts
    EXPECT_EQ(manifest.Find("1234"), nullptr);
    EXPECT_EQ(manifest.Find(""), nullptr);

    // Other shapes the grammar allows.
    const std::string longName(255, 'a');
    for (const std::string& text :
         {kHead, std::string("Varnholt patch manifest 1\nserial 0\nexpires 1970-01-01T00:00:00Z\n"),
          "Varnholt patch manifest 1\nserial 18446744073709551615\nexpires 9999-12-31T23:59:59Z\n" +
              FileLine(longName) + FileLine("a") + FileLine("a..b") + FileLine("A") + FileLine("-_.") +
              FileLine("x.", "0")}) {
        Manifest read;
        ASSERT_TRUE(ReadManifest(text, read, error)) << text << error;
        EXPECT_EQ(ManifestText(read), text);
        for (const ManifestFile& file : read.files)
            EXPECT_EQ(read.Find(file.name), &file);
    }
}

TEST(Manifest, HostileTextsRefusedOnTheirLine)
{
    const std::string v = "Varnholt patch manifest 1\n";
    const std::string s = "serial 7\n";
    const std::string e = "expires 2027-01-12T17:00:00Z\n";
    const std::string f = FileLine("1234.zip");
    const std::string upperHash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "line 1:"},
        {"Varnholt patch manifest 1", "line 1:"},
        {"Varnholt patch manifest 2\n" + s + e, "line 1:"},
        {"\xef\xbb\xbf" + v + s + e, "line 1:"},
        {"Varnholt patch manifest 1\r\n" + s + e, "line 1:"},
        {v, "line 2:"},
        {v + s, "line 3:"},
        {v + s + "expires 2027-01-12T17:00:00Z", "line 3:"},
        {v + e + s, "line 2:"},
        {v + "serial 07\n" + e, "line 2:"},
        {v + "serial +7\n" + e, "line 2:"},
        {v + "serial -7\n" + e, "line 2:"},
        {v + "serial \n" + e, "line 2:"},
        {v + "serial  7\n" + e, "line 2:"},
        {v + "serial 7 \n" + e, "line 2:"},
        {v + "serial 0x7\n" + e, "line 2:"},
        {v + "serial 18446744073709551616\n" + e, "line 2:"},
        {v + "serial 99999999999999999999\n" + e, "line 2:"},
        {v + "Serial 7\n" + e, "line 2:"},
        {v + s + "expires 2027-02-30T00:00:00Z\n", "line 3:"},
        {v + s + "expires 2100-02-29T00:00:00Z\n", "line 3:"},
        {v + s + "expires 10000-01-01T00:00:00Z\n", "line 3:"},
        {v + s + "expires 1969-12-31T23:59:59Z\n", "line 3:"},
        {v + s + "expires 2027-01-12T17:00:00+00:00\n", "line 3:"},
        {v + s + "expires 1799773200\n", "line 3:"},
        {v + s + e + "\n", "line 4:"},
        {v + s + e + f + "file 1235.zip 1 " + kHash1, "line 5:"},
        {v + s + e + f + "file 1234.zip 1 " + kHash1 + "\r\n", "line 5:"},
        {v + s + e + f + "# comment\n", "line 5:"},
        {v + s + e + f + "serial 8\n", "line 5:"},
        {v + s + e + f + "file  1235.zip 1 " + kHash1 + "\n", "line 5:"},
        {v + s + e + f + "file 1235.zip 1 " + kHash1 + " \n", "line 5:"},
        {v + s + e + f + "file 1235.zip 1\n", "line 5:"},
        {v + s + e + f + "file 1235.zip\t1 " + kHash1 + "\n", "line 5:"},
        {v + s + e + f + FileLine("1234.zip"), "line 5:"}, // twice
        {v + s + e + f + FileLine("a/b.zip"), "line 5:"},
        {v + s + e + f + FileLine("a\\b.zip"), "line 5:"},
        {v + s + e + f + FileLine(".."), "line 5:"},
        {v + s + e + f + FileLine("."), "line 5:"},
        {v + s + e + f + FileLine(".hidden"), "line 5:"},
        {v + s + e + f + FileLine("c:x.zip"), "line 5:"},
        {v + s + e + f + FileLine("a*.zip"), "line 5:"},
        {v + s + e + f + FileLine("caf\xc3\xa9.zip"), "line 5:"},
        {v + s + e + f + FileLine(std::string("a\0b", 3)), "line 5:"},
        {v + s + e + f + FileLine(std::string(256, 'a')), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "01"), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "-1"), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", ""), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "18446744073709551616"), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "1", upperHash), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "1", kHash1.substr(1)), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "1", kHash1 + "0"), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "1", "g" + kHash1.substr(1)), "line 5:"},
        {v + s + e + f + FileLine("1235.zip", "1", kHash1).substr(0, 20), "line 5:"},
    };
    for (const auto& c : cases)
        ExpectRefused(c.text, c.error);
}

TEST(Manifest, LimitsOfFilesAndBytes)
{
    std::string text = kHead;
    text.reserve(kHead.size() + (kMaxManifestFiles + 1) * 96);
    for (std::size_t i = 0; i < kMaxManifestFiles; ++i)
        text += FileLine(std::to_string(i) + ".z01", std::to_string(i));
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(ReadManifest(text, manifest, error)) << error;
    ASSERT_EQ(manifest.files.size(), kMaxManifestFiles);
    for (std::size_t i = 0; i < kMaxManifestFiles; i += 997) {
        const ManifestFile* file = manifest.Find(std::to_string(i) + ".z01");
        ASSERT_NE(file, nullptr) << i;
        EXPECT_EQ(file->size, i);
    }
    EXPECT_EQ(manifest.Find("200002.z01"), nullptr);
    EXPECT_EQ(ManifestText(manifest), text);

    ExpectRefused(text + FileLine("one-more"), "line " + std::to_string(kMaxManifestFiles + 4) + ":");
    // A duplicate at the end of a long list is found.
    ExpectRefused(text.substr(0, text.size() - FileLine(std::to_string(kMaxManifestFiles - 1) + ".z01",
                                                        std::to_string(kMaxManifestFiles - 1))
                                                   .size()) +
                      FileLine("17.z01"),
                  "line " + std::to_string(kMaxManifestFiles + 3) + ": \"17.z01\" is listed on line 21");

    std::string huge = kHead;
    huge.resize(kMaxManifestBytes + 1, '\n');
    ExpectRefused(huge, "larger than");
    huge.resize(kMaxManifestBytes);
    ExpectRefused(huge, "line 4:");
}

TEST(Manifest, FindFollowsFilesFilledByHand)
{
    Manifest manifest;
    EXPECT_EQ(manifest.Find("a"), nullptr);
    manifest.files.push_back(File("a", 1));
    EXPECT_EQ(manifest.Find("a"), &manifest.files[0]);
    EXPECT_EQ(manifest.Find("b"), nullptr);
    // Added after a Find: the index is made again (the vector grew and
    // moved).
    for (std::uint64_t i = 0; i < 1000; ++i) {
        manifest.files.push_back(File("f" + std::to_string(i), i));
        const ManifestFile* file = manifest.Find("f" + std::to_string(i));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size, i);
    }
    // Taken out, and a copy, and another list assigned.
    manifest.files.pop_back();
    EXPECT_EQ(manifest.Find("f999"), nullptr);
    const Manifest copy = manifest;
    ASSERT_NE(copy.Find("f500"), nullptr);
    EXPECT_EQ(copy.Find("f500"), &copy.files[501]);
    Manifest assigned;
    assigned = copy;
    EXPECT_EQ(assigned.Find("f7"), &assigned.files[8]);
    manifest.files = {File("x", 1), File("y", 2)};
    EXPECT_EQ(manifest.Find("f7"), nullptr);
    EXPECT_EQ(manifest.Find("y"), &manifest.files[1]);
    // Twice the same name (only a hand-made list can): the first.
    manifest.files.push_back(File("x", 3));
    EXPECT_EQ(manifest.Find("x"), &manifest.files[0]);
    // Read over a hand-made list.
    std::string error;
    ASSERT_TRUE(ReadManifest(kText, manifest, error)) << error;
    EXPECT_EQ(manifest.Find("x"), nullptr);
    EXPECT_EQ(manifest.Find("1234.zip"), &manifest.files[3]);
}

TEST(UtcText, KnownTimesAndEveryDay)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } known[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1, "1970-01-01T00:00:01Z"},
        {946684799, "1999-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868800, "2000-03-01T00:00:00Z"},
        {1799773200, "2027-01-12T17:00:00Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {4107542399, "2100-02-28T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {13574608496, "2400-02-29T12:34:56Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(UtcText(k.seconds), k.text);
        std::int64_t seconds = -1;
        ASSERT_TRUE(ReadUtcText(k.text, seconds)) << k.text;
        EXPECT_EQ(seconds, k.seconds);
    }
    // Outside the years: their first and last second.
    EXPECT_EQ(UtcText(-1), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcText(INT64_MIN), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcText(253402300800), "9999-12-31T23:59:59Z");
    EXPECT_EQ(UtcText(INT64_MAX), "9999-12-31T23:59:59Z");

    // Every day from 1970 to 9999 follows the one before.
    std::string before = UtcText(0);
    for (std::int64_t day = 1; day < 2932897; ++day) {
        const std::int64_t at = day * 86400 + (day * 7919) % 86400;
        const std::string text = UtcText(at);
        ASSERT_LT(before, text) << text;
        std::int64_t read = -1;
        ASSERT_TRUE(ReadUtcText(text, read)) << text;
        ASSERT_EQ(read, at) << text;
        before = text;
    }
}

TEST(UtcText, OtherFormsAndMissingDatesRefused)
{
    const char* const refused[] = {
        "2027-02-29T00:00:00Z", "2027-02-30T00:00:00Z", "2100-02-29T00:00:00Z", "2027-04-31T00:00:00Z",
        "2027-13-01T00:00:00Z", "2027-00-10T00:00:00Z", "2027-01-00T00:00:00Z", "2027-01-32T00:00:00Z",
        "2027-01-12T24:00:00Z", "2027-01-12T23:60:00Z", "2027-01-12T23:59:60Z", "1969-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z", "10000-01-01T00:00:00Z", "2027-1-12T17:00:00Z", "2027-01-12 17:00:00Z",
        "2027-01-12t17:00:00Z", "2027-01-12T17:00:00z", "2027-01-12T17:00:00", "2027-01-12T17:00:00.0Z",
        "2027-01-12T17:00:00+00:00", " 2027-01-12T17:00:00Z", "+027-01-12T17:00:00Z", "2027-01-12T17:0 :00Z",
        "2027-01-12T-1:00:00Z", "2027/01/12T17:00:00Z", "",
    };
    for (const char* text : refused) {
        std::int64_t seconds = 0;
        EXPECT_FALSE(ReadUtcText(text, seconds)) << text;
    }
    std::int64_t seconds = 0;
    EXPECT_TRUE(ReadUtcText("2024-02-29T23:59:59Z", seconds));
}

TEST(DigestHex, LowerCaseOnly)
{
    platform::Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const std::string hex = DigestHex(digest);
    EXPECT_EQ(hex, "052a4f7499bee3082d52779cc1e60b30557a9fc4e90e33587da2c7ec11365b80");
    platform::Sha256Digest read{};
    ASSERT_TRUE(ReadDigestHex(hex, read));
    EXPECT_EQ(read, digest);
    std::string upper = hex;
    upper[1] = 'A';
    for (const std::string& text : {upper, hex.substr(1), hex + "0", std::string(63, '0') + "g",
                                    std::string(63, '0') + " ", std::string()})
        EXPECT_FALSE(ReadDigestHex(text, read)) << text;
}
