/*
 * Checks CZipCipher, whose keys are set from a password by Init and move on with every byte it
 * handles, so the result depends only on a byte's position in the stream and not on how the bytes
 * are split into calls. The tests encipher and decipher in pieces of mixed size, try a wrong
 * password, and run DecipherSideBySide over zero to eleven streams against each stream deciphered
 * alone. They also pin three bytes of PackagePassword and round-trip names through EncipherName
 * and DecipherName, which start the keys afresh for each name.
 */
#include "zip/ZipCipher.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(ZipCipher, EncipherThenDecipherGivesTheDataBack)
{
    const std::string data = testsupport::PatternBytes(100000, 4);
    // Passwords of one byte, of seven bytes, the package password and 300 bytes of 0xFF, so both a
    // long password and bytes above 0x7F pass through Init.
    for (const std::string& password : {std::string("a"), std::string("Secret9"), PackagePassword(),
                                        std::string(300, '\xFF')}) {
        std::string buffer = data;
        CZipCipher writer;
        writer.Init(password);
        // in pieces of mixed size: the keys carry over from piece to piece
        writer.Encipher(reinterpret_cast<unsigned char*>(buffer.data()), 1000);
        // The writer splits the data as 1000 bytes, 10 single bytes and 98990 bytes. The reader
        // below splits it as 5, 4 and 99991, so no cut falls in the same place, and the round trip
        // holds only if the key state depends on the byte position alone.
        for (std::size_t i = 1000; i < 1010; ++i)
            buffer[i] = static_cast<char>(writer.EncipherByte(static_cast<unsigned char>(buffer[i])));
        writer.Encipher(reinterpret_cast<unsigned char*>(buffer.data()) + 1010, buffer.size() - 1010);
        // Rules out a cipher that leaves the bytes as they were, which would also pass the round
        // trip.
        EXPECT_NE(buffer, data);

        CZipCipher reader;
        reader.Init(password);
        reader.Decipher(reinterpret_cast<unsigned char*>(buffer.data()), 5);
        for (std::size_t i = 5; i < 9; ++i)
            buffer[i] = static_cast<char>(reader.DecipherByte(static_cast<unsigned char>(buffer[i])));
        reader.Decipher(reinterpret_cast<unsigned char*>(buffer.data()) + 9, buffer.size() - 9);
        EXPECT_EQ(buffer, data);
    }
}

TEST(ZipCipher, WrongPasswordGivesOtherBytes)
{
    std::string buffer = "<xml/>";
    CZipCipher writer;
    writer.Init("right");
    writer.Encipher(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    CZipCipher reader;
    reader.Init("wrong");
    reader.Decipher(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    // This only shows that the six deciphered bytes, taken as a whole, differ from the plain text.
    EXPECT_NE(buffer, "<xml/>");
}

// Streams deciphered side by side come out as each deciphered alone: any
// number of streams, of any lengths (empty ones too), with keys that had
// already moved on.
TEST(ZipCipher, SideBySideGivesWhatEachStreamGivesAlone)
{
    // Eleven sizes, two of them zero. count runs from 0 to 11 and uses the first count sizes, so
    // DecipherSideBySide also gets a call with no streams at all.
    const std::size_t sizes[] = {100000, 0, 1, 70001, 12, 4096, 3, 0, 250000, 17, 65536};
    const std::string passwords[] = {PackagePassword(), "pw", "", std::string(60, '\xFF')};
    for (std::size_t count = 0; count <= std::size(sizes); ++count) {
        std::vector<std::string> alone;
        std::vector<std::string> together;
        std::vector<CZipCipher> ciphers(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each stream holds sizes[i] + 5 bytes from its own seed i + 1. The same call gives
            // the same bytes again when the keys are checked below.
            std::string data = testsupport::PatternBytes(sizes[i] + 5, static_cast<std::uint32_t>(i + 1));
            CZipCipher one;
            one.Init(passwords[i % std::size(passwords)]);
            ciphers[i].Init(passwords[i % std::size(passwords)]);
            // the first bytes alone, in both
            together.push_back(data);
            one.Decipher(reinterpret_cast<unsigned char*>(data.data()), 5);
            ciphers[i].Decipher(reinterpret_cast<unsigned char*>(together.back().data()), 5);
            one.Decipher(reinterpret_cast<unsigned char*>(data.data()) + 5, sizes[i]);
            alone.push_back(data);
        }
        std::vector<CZipCipher*> pointers;
        std::vector<unsigned char*> data;
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < count; ++i) {
            pointers.push_back(&ciphers[i]);
            // Each stream is handed over 5 bytes in, where its cipher's keys already stand after
            // the first five bytes. A zero-size stream goes in with length 0.
            data.push_back(reinterpret_cast<unsigned char*>(together[i].data()) + 5);
            lengths.push_back(sizes[i]);
        }
        CZipCipher::DecipherSideBySide(pointers.data(), data.data(), lengths.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            // EXPECT_TRUE on the comparison prints only the stream count and index on failure, not
            // the strings, which run up to 250005 bytes.
            EXPECT_TRUE(together[i] == alone[i]) << count << " streams, stream " << i;
            // the keys went on as well
            unsigned char next[2] = {0x41, 0x42};
            unsigned char expected[2] = {0x41, 0x42};
            // Two more bytes go through each cipher. A fresh cipher that deciphers the same
            // sizes[i] + 5 input bytes in one call, and then the same two bytes, must give equal
            // output, which holds only if both sets of keys ended in the same state.
            ciphers[i].Decipher(next, 2);
            CZipCipher one;
            one.Init(passwords[i % std::size(passwords)]);
            std::string all = testsupport::PatternBytes(sizes[i] + 5, static_cast<std::uint32_t>(i + 1));
            one.Decipher(reinterpret_cast<unsigned char*>(all.data()), all.size());
            one.Decipher(expected, 2);
            EXPECT_EQ(std::string(next, next + 2), std::string(expected, expected + 2)) << count << ", " << i;
        }
    }
}

TEST(ZipCipher, PackagePasswordIsTheFixedBytes)
{
    // Pins the length and the first, middle (index 24) and last byte of the fixed package
    // password, so any change to it shows here.
    const std::string password = PackagePassword();
    ASSERT_EQ(password.size(), 48u);
    EXPECT_EQ(static_cast<unsigned char>(password.front()), 0xDD);
    EXPECT_EQ(static_cast<unsigned char>(password[24]), 0x9D);
    EXPECT_EQ(static_cast<unsigned char>(password.back()), 0x87);
}

struct NameCase {
    std::string name;
    std::string deciphered;
};

TEST(ZipCipher, NamesDecipherBack)
{
    const std::string password = PackagePassword();
    const NameCase cases[] = {
        {"ui/Skin/Main.xml", "ui/Skin/Main.xml"}, // its cipher bytes hold a zero
        {"a", "a"},
        {"data/items/weapon_sword_01.xml", "data/items/weapon_sword_01.xml"},
        {std::string("cut\0here", 8), "cut"},
        {"", ""},
    };
    for (const NameCase& c : cases) {
        // The stored name keeps the full length, eight bytes for "cut\0here", so the cut at the
        // zero byte happens while deciphering.
        const std::string stored = CZipCipher::EncipherName(c.name, password);
        EXPECT_EQ(stored.size(), c.name.size());
        EXPECT_EQ(CZipCipher::DecipherName(stored, password), c.deciphered) << c.deciphered;
        // the keys start afresh for every name: the same name, the same bytes
        EXPECT_EQ(CZipCipher::EncipherName(c.name, password), stored);
    }
    // The stored form of this name holds a zero byte, yet it deciphers back in full above, so
    // DecipherName stops at a zero in the deciphered bytes, not in the stored ones.
    EXPECT_NE(CZipCipher::EncipherName("ui/Skin/Main.xml", password).find('\0'), std::string::npos);
    // beyond 8192 bytes a stored name is not read
    EXPECT_EQ(CZipCipher::DecipherName(CZipCipher::EncipherName(std::string(9000, 'n'), password), password).size(),
              8192u);
}

} // namespace
