#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

using platform::CSha256;
using platform::Sha256Digest;
using platform::Sha256Of;

namespace {

std::string ToHex(const Sha256Digest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct KnownAnswer {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180 examples, fed whole and then in pieces of uneven sizes that
// cross the 64-byte blocks every way, all through one object.
TEST(Sha256, GivesTheKnownDigestsWholeAndInPieces)
{
    const KnownAnswer cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const std::size_t pieces[] = {1, 63, 2, 64, 55, 9, 127, 4096, 65537, 3};
    CSha256 hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Sha256Of(c.message.data(), c.message.size())), c.digest);

        hash.Update(c.message.data(), c.message.size());
        EXPECT_EQ(ToHex(hash.Final()), c.digest);

        std::size_t at = 0;
        for (std::size_t i = 0; at < c.message.size(); ++i) {
            const std::size_t size = std::min(pieces[i % std::size(pieces)], c.message.size() - at);
            hash.Update(c.message.data() + at, size);
            at += size;
        }
        hash.Update(c.message.data(), 0);
        EXPECT_EQ(ToHex(hash.Final()), c.digest);
    }
}

TEST(Sha256, FinalStartsANewStream)
{
    CSha256 hash;
    hash.Update("xyz", 3);
    EXPECT_EQ(ToHex(hash.Final()), ToHex(Sha256Of("xyz", 3)));
    // nothing of "xyz" is left in the next digest
    hash.Update("abc", 3);
    EXPECT_EQ(ToHex(hash.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ToHex(hash.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
