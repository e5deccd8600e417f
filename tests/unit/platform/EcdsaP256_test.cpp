#include "platform/EcdsaP256.h"

#include "tests/support/Host.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using platform::GenerateP256KeyPair;
using platform::IsP256PublicKey;
using platform::P256KeyPair;
using platform::P256PublicKey;
using platform::P256Signature;
using platform::Sha256Digest;
using platform::Sha256Of;
using platform::SignP256;
using platform::VerifyP256;

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> FromHex(const std::string& hex)
{
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(hex.size(), 2 * N);
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

Sha256Digest DigestOf(const std::string& text)
{
    return Sha256Of(text.data(), text.size());
}

// RFC 6979, A.2.5: the P-256 key and its signature of "sample" under
// SHA-256.
const std::string kD = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const std::string kUx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const std::string kUy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const std::string kR = "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716";
const std::string kS = "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";
// The curve's order n, its prime p, its base point G.
const std::string kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const std::string kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The Y of the point whose X is 0 (a square root of the curve's b).
const std::string kY0 = "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4";

const P256PublicKey kU = FromHex<64>(kUx + kUy);
const P256Signature kSample = FromHex<64>(kR + kS);

// a - b of big-endian numbers (a >= b), for the points -P = (x, p - y).
std::string Minus(const std::string& aHex, const std::string& bHex)
{
    const auto a = FromHex<32>(aHex);
    const auto b = FromHex<32>(bHex);
    std::array<std::uint8_t, 32> out{};
    int borrow = 0;
    for (std::size_t i = 32; i-- > 0;) {
        const int d = a[i] - b[i] - borrow;
        borrow = d < 0;
        out[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t v : out) {
        hex += digits[v >> 4];
        hex += digits[v & 15];
    }
    return hex;
}

P256KeyPair Pair(const std::string& d, const P256PublicKey& publicKey)
{
    P256KeyPair pair;
    pair.privateKey = FromHex<32>(d);
    pair.publicKey = publicKey;
    return pair;
}

TEST(EcdsaP256, VerifiesThePublishedSignatureAndNothingElse)
{
    const Sha256Digest sample = DigestOf("sample");
    EXPECT_TRUE(VerifyP256(kU, sample, kSample));

    P256Signature otherKeysSignature{};
    P256KeyPair other;
    ASSERT_TRUE(GenerateP256KeyPair(other));
    ASSERT_TRUE(SignP256(other, sample, otherKeysSignature));

    struct Case {
        const char* name;
        P256PublicKey key;
        Sha256Digest digest;
        P256Signature signature;
    };
    auto flip = [](auto value, std::size_t byte, int bit) {
        value[byte] ^= static_cast<std::uint8_t>(1 << bit);
        return value;
    };
    const Case cases[] = {
        {"digest's first bit", kU, flip(sample, 0, 7), kSample},
        {"digest's last bit", kU, flip(sample, 31, 0), kSample},
        {"a bit of r", kU, sample, flip(kSample, 5, 2)},
        {"a bit of s", kU, sample, flip(kSample, 63, 0)},
        {"r = 0", kU, sample, FromHex<64>(std::string(64, '0') + kS)},
        {"s = 0", kU, sample, FromHex<64>(kR + std::string(64, '0'))},
        {"r = n", kU, sample, FromHex<64>(kN + kS)},
        {"s = n", kU, sample, FromHex<64>(kR + kN)},
        // s and s + n are the same number modulo n
        {"s + n - 2^256", kU, sample, FromHex<64>(kR + Minus(kS, Minus(std::string(64, 'f'), kN)))},
        {"r, s all ones", kU, sample, FromHex<64>(std::string(128, 'f'))},
        {"another key", other.publicKey, sample, kSample},
        {"another key's signature", kU, sample, otherKeysSignature},
        {"a bit of the key's X", flip(kU, 0, 0), sample, kSample},
        {"a bit of the key's Y", flip(kU, 40, 3), sample, kSample},
        {"the key zero", P256PublicKey{}, sample, kSample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VerifyP256(c.key, c.digest, c.signature));
    }
    // (r, n - s) is the other valid signature of the same digest
    EXPECT_TRUE(VerifyP256(kU, sample, FromHex<64>(kR + Minus(kN, kS))));
}

TEST(EcdsaP256, KnowsThePointsOfTheCurve)
{
    struct Case {
        const char* name;
        std::string x, y;
        bool point;
    };
    const Case cases[] = {
        {"the key", kUx, kUy, true},
        {"its negative", kUx, Minus(kP, kUy), true},
        {"the base point", kGx, kGy, true},
        {"Y one off", kUx, Minus(kUy, std::string(63, '0') + "1"), false},
        // (0, kY0) is a point of the curve; p is 0 written out of range
        {"X = p", kP, kY0, false},
        {"zero: the point at infinity has no coordinates", std::string(64, '0'), std::string(64, '0'), false},
        {"all ones", std::string(64, 'f'), std::string(64, 'f'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const P256PublicKey key = FromHex<64>(c.x + c.y);
        EXPECT_EQ(IsP256PublicKey(key), c.point);
        if (!c.point) {
            EXPECT_FALSE(VerifyP256(key, DigestOf("sample"), kSample));
        }
    }
    // fresh keys are points; one off in Y, they are not
    for (int i = 0; i < 16; ++i) {
        P256KeyPair pair;
        ASSERT_TRUE(GenerateP256KeyPair(pair));
        EXPECT_TRUE(IsP256PublicKey(pair.publicKey));
        pair.publicKey[63] ^= 1;
        EXPECT_FALSE(IsP256PublicKey(pair.publicKey));
    }
}

TEST(EcdsaP256, SignsWhatItsPublicKeyVerifies)
{
    P256KeyPair first, second;
    ASSERT_TRUE(GenerateP256KeyPair(first));
    ASSERT_TRUE(GenerateP256KeyPair(second));
    EXPECT_NE(first.privateKey, second.privateKey);
    EXPECT_NE(first.publicKey, second.publicKey);
    EXPECT_TRUE(IsP256PublicKey(first.publicKey));

    const Sha256Digest digest = DigestOf("patch list 2041");
    P256Signature one{}, two{};
    ASSERT_TRUE(SignP256(first, digest, one));
    ASSERT_TRUE(SignP256(first, digest, two));
    // a fresh nonce each time, and both good
    EXPECT_NE(one, two);
    EXPECT_TRUE(VerifyP256(first.publicKey, digest, one));
    EXPECT_TRUE(VerifyP256(first.publicKey, digest, two));
    EXPECT_FALSE(VerifyP256(second.publicKey, digest, one));
    EXPECT_FALSE(VerifyP256(first.publicKey, DigestOf("patch list 2042"), one));

    // a pair given as raw numbers: the published one, and d = 1 with G
    for (const auto& pair : {Pair(kD, kU), Pair(std::string(63, '0') + "1", FromHex<64>(kGx + kGy))}) {
        P256Signature signature{};
        ASSERT_TRUE(SignP256(pair, digest, signature));
        EXPECT_TRUE(VerifyP256(pair.publicKey, digest, signature));
    }
}

TEST(EcdsaP256, RefusesToSignWithWhatIsNotAPair)
{
    P256KeyPair fresh;
    ASSERT_TRUE(GenerateP256KeyPair(fresh));
    const P256PublicKey g = FromHex<64>(kGx + kGy);
    struct Case {
        const char* name;
        P256KeyPair pair;
    };
    const Case cases[] = {
        {"d with another pair's key", Pair(kD, fresh.publicKey)},
        {"another d with the key", P256KeyPair{fresh.privateKey, kU}},
        {"d = 0", Pair(std::string(64, '0'), kU)},
        {"d = n", Pair(kN, kU)},
        // d = n + 1 is 1 modulo n, whose key is G: still out of range
        {"d = n + 1 with G", Pair("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552", g)},
        {"a key off the curve", Pair(kD, FromHex<64>(kUx + Minus(kUy, std::string(63, '0') + "1")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        P256Signature signature{};
        EXPECT_FALSE(SignP256(c.pair, DigestOf("sample"), signature));
    }
}

// DER forms OpenSSL reads and writes: the signature's SEQUENCE of two
// INTEGERs, and the P-256 key's SubjectPublicKeyInfo (a fixed prefix, then
// 0x04, X, Y).
std::string DerInteger(const std::uint8_t* number)
{
    std::size_t skip = 0;
    while (skip < 31 && number[skip] == 0)
        ++skip;
    std::string value(reinterpret_cast<const char*>(number) + skip, 32 - skip);
    if (static_cast<std::uint8_t>(value[0]) & 0x80)
        value.insert(0, 1, '\0');
    return std::string{'\x02', static_cast<char>(value.size())} + value;
}

std::string DerSignature(const P256Signature& signature)
{
    const std::string body = DerInteger(signature.data()) + DerInteger(signature.data() + 32);
    return std::string{'\x30', static_cast<char>(body.size())} + body;
}

// r and s from DER; false when der is not the SEQUENCE of two INTEGERs.
bool ParseDerSignature(const std::string& der, P256Signature& signature)
{
    if (der.size() < 2 || der[0] != '\x30' || static_cast<std::size_t>(der[1]) != der.size() - 2)
        return false;
    std::size_t at = 2;
    for (std::size_t half = 0; half < 2; ++half) {
        if (at + 2 > der.size() || der[at] != '\x02')
            return false;
        std::size_t size = static_cast<std::uint8_t>(der[at + 1]);
        at += 2;
        if (at + size > der.size())
            return false;
        std::size_t from = at;
        while (size > 32 && der[from] == '\0') {
            ++from;
            --size;
        }
        if (size > 32)
            return false;
        std::memcpy(signature.data() + 32 * half + 32 - size, der.data() + from, size);
        at = from + size;
    }
    return at == der.size();
}

const std::string kSpkiPrefix = std::string("\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce"
                                            "\x3d\x03\x01\x07\x03\x42\x00",
                                            26);

// The openssl program on the files of dir; its exit status.
int OpenSsl(const testsupport::TempDir& dir, const std::string& arguments)
{
    return testsupport::RunTool("cd " + testsupport::ToolArgument(dir.Path()) + " && openssl " + arguments
                                + " 2>>openssl.log");
}

TEST(EcdsaP256, AgreesWithTheOpensslProgram)
{
    if (!testsupport::ToolsAvailable())
        GTEST_SKIP() << "no openssl program here";
    testsupport::TempDir dir;
    const std::string message = testsupport::PatternBytes(5000, 7);
    testsupport::WriteFile(dir / "message", message);
    testsupport::WriteFile(dir / "other", message + "!");
    const Sha256Digest digest = Sha256Of(message.data(), message.size());
    auto log = [&] { return testsupport::ReadFile(dir / "openssl.log"); };

    // ours signs, openssl verifies
    P256KeyPair pair;
    ASSERT_TRUE(GenerateP256KeyPair(pair));
    P256Signature ours{};
    ASSERT_TRUE(SignP256(pair, digest, ours));
    testsupport::WriteFile(dir / "ours.der",
                           kSpkiPrefix + '\x04' + std::string(reinterpret_cast<const char*>(pair.publicKey.data()), 64));
    testsupport::WriteFile(dir / "ours.sig", DerSignature(ours));
    ASSERT_EQ(OpenSsl(dir, "pkey -pubin -inform DER -in ours.der -out ours.pem"), 0) << log();
    EXPECT_EQ(OpenSsl(dir, "dgst -sha256 -verify ours.pem -signature ours.sig message >/dev/null"), 0) << log();
    // the check is a real one: another message fails it
    EXPECT_EQ(OpenSsl(dir, "dgst -sha256 -verify ours.pem -signature ours.sig other >/dev/null"), 1) << log();

    // openssl makes a key and signs, ours verifies
    ASSERT_EQ(OpenSsl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out theirs.pem"), 0) << log();
    ASSERT_EQ(OpenSsl(dir, "pkey -in theirs.pem -pubout -outform DER -out theirs.der"), 0) << log();
    ASSERT_EQ(OpenSsl(dir, "dgst -sha256 -sign theirs.pem -out theirs.sig message"), 0) << log();
    const std::string spki = testsupport::ReadFile(dir / "theirs.der");
    ASSERT_EQ(spki.size(), kSpkiPrefix.size() + 65);
    ASSERT_EQ(spki.substr(0, kSpkiPrefix.size() + 1), kSpkiPrefix + '\x04');
    P256PublicKey theirKey{};
    std::memcpy(theirKey.data(), spki.data() + spki.size() - 64, 64);
    P256Signature theirs{};
    ASSERT_TRUE(ParseDerSignature(testsupport::ReadFile(dir / "theirs.sig"), theirs));
    EXPECT_TRUE(IsP256PublicKey(theirKey));
    EXPECT_TRUE(VerifyP256(theirKey, digest, theirs));
    EXPECT_FALSE(VerifyP256(theirKey, DigestOf(message + "!"), theirs));
}

} // namespace
