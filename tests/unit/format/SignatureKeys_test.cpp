#include "format/SignatureKeys.h"

#include "format/Base64.h"
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A key the openssl tool made (`openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256`), with its scalar and point as `openssl ec
// -text` shows them and its public key as `openssl pkey -pubout -outform
// DER | base64 -w0` gives it. A key for these tests only.
const char kOpensslPem[] = "-----BEGIN PRIVATE KEY-----\n"
                           "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgO+r1a8LwUuS6+Son\n"
                           "o05LXRNJETalHaXiL7zUjEi6MQuhRANCAAT4VihbltbX7SS+MMH+Foe//geBeCDF\n"
                           "K/TfonU+dhu9MIJL+iBAFvCb305b9Ztr5NNn78jBzIHROFJ4akQAYUu0\n"
                           "-----END PRIVATE KEY-----\n";
const char kScalar[] = "3beaf56bc2f052e4baf92a27a34e4b5d13491136a51da5e22fbcd48c48ba310b";
const char kPoint[] = "f856285b96d6d7ed24be30c1fe1687bffe07817820c52bf4dfa2753e761bbd30"
                      "824bfa204016f09bdf4e5bf59b6be4d367efc8c1cc81d13852786a4400614bb4";
// `openssl dgst -sha256 -sign` of "hi\n" with that key.
const char kOpensslSignature[] = "3046022100fbef000f419401952282b99c5219b3aa25c821"
                                 "0685c0755a52cd08450000c690022100f563ad3225d318a0"
                                 "3ec05b1c3dd94f1670e56b8404a0f70d30a74d0c4a429766";
const char kOpensslPublic[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+FYoW5bW1+0kvjDB/haHv/4HgXggxSv036J1PnYbvTCCS/ogQBbwm99OW/Wba+TTZ+/IwcyB0ThSeGpEAGFLtA==";

std::vector<std::uint8_t> FromHex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string HexOf(std::span<const std::uint8_t> bytes)
{
    return testsupport::Hex(std::string(bytes.begin(), bytes.end()));
}

platform::P256KeyPair OpensslPair()
{
    platform::P256KeyPair pair;
    const auto d = FromHex(kScalar);
    const auto point = FromHex(kPoint);
    std::copy(d.begin(), d.end(), pair.privateKey.begin());
    std::copy(point.begin(), point.end(), pair.publicKey.begin());
    return pair;
}

// The DER of the openssl key's PEM.
std::vector<std::uint8_t> OpensslPrivateDer()
{
    std::string body;
    for (const std::string_view line : {std::string_view(kOpensslPem + 28, 64), std::string_view(kOpensslPem + 93, 64),
                                        std::string_view(kOpensslPem + 158, 56)})
        body += line;
    std::vector<std::uint8_t> der;
    EXPECT_TRUE(Base64Decode(body, der));
    return der;
}

// A PEM "PRIVATE KEY" of der, base64 lines of lineLength, lines ending with
// lineEnd.
std::string PemOf(const std::vector<std::uint8_t>& der, std::size_t lineLength = 64, const std::string& lineEnd = "\n")
{
    const std::string body = Base64Encode(der);
    std::string pem = "-----BEGIN PRIVATE KEY-----" + lineEnd;
    for (std::size_t at = 0; at < body.size(); at += lineLength)
        pem += body.substr(at, lineLength) + lineEnd;
    return pem + "-----END PRIVATE KEY-----" + lineEnd;
}

platform::P256Signature SignatureOf(std::string_view rHex, std::string_view sHex)
{
    platform::P256Signature signature{};
    const auto r = FromHex(rHex);
    const auto s = FromHex(sHex);
    std::copy(r.begin(), r.end(), signature.begin() + 32 - static_cast<std::ptrdiff_t>(r.size()));
    std::copy(s.begin(), s.end(), signature.begin() + 64 - static_cast<std::ptrdiff_t>(s.size()));
    return signature;
}

const char kFull[] = "ff00000000000000000000000000000000000000000000000000000000000001";  // top bit set
const char kFull7f[] = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"; // top bit clear

// Signatures and their DER, as OpenSSL writes them (see the openssl test
// below, which has the tool write each).
const struct {
    const char* r;
    const char* s;
    const char* der;
} kSignatures[] = {
    {"00", "00", "3006020100020100"},
    {"01", "7f", "300602010102017f"},
    {"80", "0100", "30080202008002020100"},
    {"00000000ff", "0080", "3008020200ff02020080"},
    {kFull, kFull7f,
     "3045022100ff00000000000000000000000000000000000000000000000000000000000001"
     "02207fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {kFull, kFull,
     "3046022100ff00000000000000000000000000000000000000000000000000000000000001"
     "022100ff00000000000000000000000000000000000000000000000000000000000001"},
};

} // namespace

TEST(SignatureKeys, OpensslKeyFilesReadAndWrittenAlike)
{
    platform::P256KeyPair pair;
    ASSERT_TRUE(ReadPrivateKeyPem(kOpensslPem, pair));
    EXPECT_EQ(HexOf(pair.privateKey), kScalar);
    EXPECT_EQ(HexOf(pair.publicKey), kPoint);
    EXPECT_EQ(PrivateKeyPem(OpensslPair()), kOpensslPem);

    platform::P256PublicKey key{};
    ASSERT_TRUE(ReadPublicKeyText(kOpensslPublic, key));
    EXPECT_EQ(HexOf(key), kPoint);
    EXPECT_EQ(PublicKeyText(key), kOpensslPublic);
    // As pasted: blanks and a line end around it.
    key = {};
    ASSERT_TRUE(ReadPublicKeyText(std::string(" \t") + kOpensslPublic + " \r\n", key));
    EXPECT_EQ(HexOf(key), kPoint);

    // The PEM's other accepted shapes: CR LF, no final line end, lines of
    // other lengths up to 76.
    const auto der = OpensslPrivateDer();
    std::string crlfUnended = PemOf(der, 64, "\r\n");
    crlfUnended.resize(crlfUnended.size() - 2);
    std::string unended = kOpensslPem;
    unended.pop_back();
    for (const std::string& pem :
         {PemOf(der, 64, "\r\n"), crlfUnended, unended, PemOf(der, 76), PemOf(der, 4), PemOf(der, 1)}) {
        platform::P256KeyPair read;
        ASSERT_TRUE(ReadPrivateKeyPem(pem, read)) << pem;
        EXPECT_EQ(read.privateKey, pair.privateKey);
        EXPECT_EQ(read.publicKey, pair.publicKey);
    }
}

TEST(SignatureKeys, HostileKeyFilesRefused)
{
    const auto der = OpensslPrivateDer();
    ASSERT_EQ(der.size(), 138u);
    // One byte of the DER changed (offset, new value).
    const struct {
        std::size_t at;
        std::uint8_t value;
        bool accepted;
        const char* what;
    } changes[] = {
        {0, 0x31, false, "a SET"},
        {2, 0x88, false, "the outer length"},
        {5, 0x01, false, "PKCS#8 version 1"},
        {16, 0x03, false, "another algorithm"},
        {26, 0x08, false, "another curve"},
        {28, 0x6e, false, "the length of the key's OCTET STRING"},
        {33, 0x02, false, "ECPrivateKey version 2"},
        {35, 0x1f, false, "a 31-byte scalar"},
        {36, 0x00, true, "another scalar"},
        {68, 0xa0, false, "[0] parameters in place of the [1] public key"},
        {72, 0x01, false, "unused bits in the public key"},
        {73, 0x02, false, "a compressed point"},
        {137, 0x00, true, "another point"},
    };
    for (const auto& c : changes) {
        auto changed = der;
        changed[c.at] = c.value;
        platform::P256KeyPair pair;
        EXPECT_EQ(ReadPrivateKeyPem(PemOf(changed), pair), c.accepted) << c.what;
    }
    const std::string good = kOpensslPem;
    auto withDer = [](std::vector<std::uint8_t> bytes) { return PemOf(bytes); };
    const std::vector<std::uint8_t> truncated(der.begin(), der.end() - 1);
    std::vector<std::uint8_t> trailing = der;
    trailing.push_back(0);
    // The public key left out ("openssl ec -no_public" writes such keys).
    std::vector<std::uint8_t> noPublic(der.begin(), der.begin() + 68);
    noPublic[2] = 0x41;
    noPublic[28] = 0x27;
    noPublic[30] = 0x25;
    const std::string hostile[] = {
        "",
        withDer(truncated),
        withDer(trailing),
        withDer(noPublic),
        std::string(good).replace(0, 27, "-----BEGIN EC PRIVATE KEY-----"),
        std::string(good).replace(0, 27, "-----BEGIN ENCRYPTED PRIVATE KEY-----"),
        std::string(good).replace(good.find("-----END"), 25, "-----END PRIVATE KEY----"),
        good.substr(0, good.find("-----END")),
        "\n" + good,
        good + "\n",
        good + "-----BEGIN PRIVATE KEY-----\n",
        "comment\n" + good,
        std::string(good).insert(28, "\n"),                  // an empty line
        std::string(good).insert(28, " "),                   // a blank
        std::string(good).insert(28 + 64, "\r"),             // CR LF in an LF file
        PemOf(der, 64, "\r\n").replace(29 + 64, 2, "\n"),    // LF in a CR LF file
        PemOf(der, 64, "\r"),                                // CR alone
        PemOf(der, 77),                                      // a line above 76
        std::string(good).replace(28, 1, "-"),               // outside the alphabet
    };
    for (const std::string& text : hostile) {
        platform::P256KeyPair pair;
        EXPECT_FALSE(ReadPrivateKeyPem(text, pair)) << text;
    }

    // Public keys: the DER changed, cut, lengthened, or the text broken.
    std::vector<std::uint8_t> publicDer;
    ASSERT_TRUE(Base64Decode(kOpensslPublic, publicDer));
    ASSERT_EQ(publicDer.size(), 91u);
    std::vector<std::string> hostilePublic = {"", "\n", std::string(kOpensslPublic).insert(40, " "),
                                              std::string(kOpensslPublic).insert(40, "\n"),
                                              std::string(kOpensslPublic, 0, sizeof kOpensslPublic - 3)};
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{22}, std::size_t{24},
                                 std::size_t{25}, std::size_t{26}}) {
        auto changed = publicDer;
        changed[at] ^= 0x01;
        hostilePublic.push_back(Base64Encode(changed));
    }
    hostilePublic.push_back(Base64Encode(std::vector<std::uint8_t>(publicDer.begin(), publicDer.end() - 1)));
    auto longer = publicDer;
    longer.push_back(0);
    hostilePublic.push_back(Base64Encode(longer));
    for (const std::string& text : hostilePublic) {
        platform::P256PublicKey key{};
        EXPECT_FALSE(ReadPublicKeyText(text, key)) << text;
    }
}

TEST(SignatureKeys, SignaturesWrittenAsOpensslAndReadBack)
{
    for (const auto& c : kSignatures) {
        const platform::P256Signature signature = SignatureOf(c.r, c.s);
        const std::vector<std::uint8_t> der = SignatureDer(signature);
        EXPECT_EQ(HexOf(der), c.der) << c.r << ' ' << c.s;
        platform::P256Signature read{};
        ASSERT_TRUE(ReadSignatureDer(der, read)) << c.der;
        EXPECT_EQ(read, signature);
    }
}

TEST(SignatureKeys, HostileSignaturesRefused)
{
    const std::string r32 = std::string("022100") + kFull;
    const std::string s32 = std::string("0220") + kFull7f;
    const struct {
        std::string der;
        const char* what;
    } hostile[] = {
        {"", "empty"},
        {"30", "no length"},
        {"3000", "no integers"},
        {"30030201", "truncated integer"},
        {"300502010102", "truncated second integer"},
        {"3005020101020101", "sequence shorter than its integers"},
        {"30060201010201010000", "trailing bytes"},
        {"3106020101020101", "a SET"},
        {"3008020101020101", "length beyond the end"},
        {"308106020101020101", "BER long-form sequence length"},
        {"30800201010201010000", "indefinite length"},
        {"30070281010102010101", "long-form integer length"},
        {"3006040101020101", "an OCTET STRING"},
        {"30050200020101", "an empty integer"},
        {"300702020001020101", "zero put before a small r"},
        {"300702010102020001", "zero put before a small s"},
        {"30070202000002 0101", "two zero bytes"},
        {"300602018002 0101", "negative r"},
        {"3006020101020180", "negative s"},
        {"30070202ff01020101", "negative, two bytes"},
        {"3026022101" + std::string(kFull) + "020101", "33-byte r"},
        {"3027022200ff" + std::string(kFull) + "020101", "34-byte r with its sign byte"},
        {"30260221ff" + std::string(kFull) + "020101", "33-byte negative r"},
        {"3009020101020101020101", "three integers"},
        {"3045" + r32 + s32 + "00", "trailing byte after a full signature"},
    };
    for (const auto& c : hostile) {
        std::string hex;
        for (const char ch : c.der)
            if (ch != ' ')
                hex += ch;
        platform::P256Signature signature{};
        EXPECT_FALSE(ReadSignatureDer(FromHex(hex), signature)) << c.what;
    }
    std::vector<std::uint8_t> tooLong = FromHex("3045" + r32 + s32);
    tooLong.resize(kMaxSignatureBytes + 1);
    platform::P256Signature signature{};
    EXPECT_FALSE(ReadSignatureDer(tooLong, signature));
}

TEST(SignatureKeys, SystemKeysAndSignaturesThroughTheFiles)
{
    // The tool's signature, read, is good to the system.
    platform::P256PublicKey opensslKey{};
    ASSERT_TRUE(ReadPublicKeyText(kOpensslPublic, opensslKey));
    platform::P256Signature opensslSignature{};
    ASSERT_TRUE(ReadSignatureDer(FromHex(kOpensslSignature), opensslSignature));
    EXPECT_TRUE(platform::VerifyP256(opensslKey, platform::Sha256Of("hi\n", 3), opensslSignature));
    EXPECT_FALSE(platform::VerifyP256(opensslKey, platform::Sha256Of("hi!", 3), opensslSignature));

    const std::string message = "Varnholt patch manifest 1\n";
    const platform::Sha256Digest digest = platform::Sha256Of(message.data(), message.size());
    for (int round = 0; round < 4; ++round) {
        platform::P256KeyPair pair;
        ASSERT_TRUE(platform::GenerateP256KeyPair(pair));
        platform::P256KeyPair read;
        ASSERT_TRUE(ReadPrivateKeyPem(PrivateKeyPem(pair), read));
        EXPECT_EQ(read.privateKey, pair.privateKey);
        EXPECT_EQ(read.publicKey, pair.publicKey);
        platform::P256PublicKey key{};
        ASSERT_TRUE(ReadPublicKeyText(PublicKeyText(pair.publicKey) + "\n", key));
        EXPECT_EQ(key, pair.publicKey);

        platform::P256Signature signature{};
        ASSERT_TRUE(platform::SignP256(read, digest, signature));
        platform::P256Signature again{};
        ASSERT_TRUE(ReadSignatureDer(SignatureDer(signature), again));
        EXPECT_EQ(again, signature);
        EXPECT_TRUE(platform::VerifyP256(key, digest, again));
    }
}

// The openssl tool as the other side. Linux only: the Windows build runs
// under wine, where no openssl tool is at hand.
#ifndef _WIN32

namespace {

const char kOpenssl[] = "/usr/bin/openssl";

testsupport::ProgramResult Openssl(const testsupport::TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), kOpenssl);
    return testsupport::RunProgram(args, dir.Path(), 60000);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    const std::string bytes = testsupport::ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes)
{
    testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

} // namespace

TEST(SignatureKeysOpenssl, FreshKeysAndSignaturesBothWays)
{
    ASSERT_TRUE(testsupport::PathExists(kOpenssl));
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "message", "Varnholt patch manifest 1\n");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"})
                      .exitCode,
                  0);
        const std::string theirPem = testsupport::ReadFile(dir / "key.pem");
        platform::P256KeyPair pair;
        ASSERT_TRUE(ReadPrivateKeyPem(theirPem, pair)) << theirPem;
        EXPECT_EQ(PrivateKeyPem(pair), theirPem);
        // The tool takes our PEM and finds its key pair consistent.
        testsupport::WriteFile(dir / "ours.pem", PrivateKeyPem(pair));
        const auto check = Openssl(dir, {"pkey", "-in", "ours.pem", "-check", "-noout"});
        EXPECT_EQ(check.exitCode, 0) << check.err;

        // Its public key is ours; ours it reads as a public key on the curve
        // and writes back unchanged.
        const auto pub = Openssl(dir, {"pkey", "-in", "key.pem", "-pubout", "-outform", "DER"});
        ASSERT_EQ(pub.exitCode, 0) << pub.err;
        EXPECT_EQ(PublicKeyText(pair.publicKey), Base64Encode(std::vector<std::uint8_t>(pub.out.begin(), pub.out.end())));
        std::vector<std::uint8_t> ourPublicDer;
        ASSERT_TRUE(Base64Decode(PublicKeyText(pair.publicKey), ourPublicDer));
        WriteBytes(dir / "ours.der", ourPublicDer);
        const auto onCurve = Openssl(dir, {"pkey", "-pubin", "-inform", "DER", "-in", "ours.der", "-pubcheck", "-noout"});
        EXPECT_EQ(onCurve.exitCode, 0) << onCurve.err;
        const auto back =
            Openssl(dir, {"pkey", "-pubin", "-inform", "DER", "-in", "ours.der", "-outform", "DER", "-out", "back.der"});
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(ReadBytes(dir / "back.der"), ourPublicDer);
        platform::P256PublicKey key{};
        ASSERT_TRUE(ReadPublicKeyText(PublicKeyText(pair.publicKey) + "\n", key));
        EXPECT_EQ(key, pair.publicKey);

        // Its signatures read and written back byte for byte; what we write
        // it verifies (it refuses anything but DER).
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(Openssl(dir, {"dgst", "-sha256", "-sign", "key.pem", "-out", "their.sig", "message"}).exitCode, 0);
            const auto theirs = ReadBytes(dir / "their.sig");
            platform::P256Signature signature{};
            ASSERT_TRUE(ReadSignatureDer(theirs, signature)) << HexOf(theirs);
            const auto ours = SignatureDer(signature);
            EXPECT_EQ(ours, theirs);
            WriteBytes(dir / "ours.sig", ours);
            const auto verify =
                Openssl(dir, {"dgst", "-sha256", "-prverify", "ours.pem", "-signature", "ours.sig", "message"});
            EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
            EXPECT_NE(verify.out.find("Verified OK"), std::string::npos) << verify.out;
        }
    }
}

TEST(SignatureKeysOpenssl, ToolTakesTheSystemsKeysAndSignatures)
{
    ASSERT_TRUE(testsupport::PathExists(kOpenssl));
    testsupport::TempDir dir;
    const std::string message = "Varnholt patch manifest 1\nserial 1\n";
    testsupport::WriteFile(dir / "message", message);
    const platform::Sha256Digest digest = platform::Sha256Of(message.data(), message.size());
    for (int round = 0; round < 4; ++round) {
        platform::P256KeyPair pair;
        ASSERT_TRUE(platform::GenerateP256KeyPair(pair));
        testsupport::WriteFile(dir / "key.pem", PrivateKeyPem(pair));
        std::vector<std::uint8_t> publicDer;
        ASSERT_TRUE(Base64Decode(PublicKeyText(pair.publicKey), publicDer));
        WriteBytes(dir / "public.der", publicDer);
        const auto publicPem =
            Openssl(dir, {"pkey", "-pubin", "-inform", "DER", "-in", "public.der", "-out", "public.pem"});
        ASSERT_EQ(publicPem.exitCode, 0) << publicPem.err;
        platform::P256Signature signature{};
        ASSERT_TRUE(platform::SignP256(pair, digest, signature));
        WriteBytes(dir / "ours.sig", SignatureDer(signature));
        const auto verify =
            Openssl(dir, {"dgst", "-sha256", "-verify", "public.pem", "-signature", "ours.sig", "message"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("Verified OK"), std::string::npos) << verify.out;
        // The tool signs with our key file; we verify its signature.
        ASSERT_EQ(Openssl(dir, {"dgst", "-sha256", "-sign", "key.pem", "-out", "their.sig", "message"}).exitCode, 0);
        platform::P256Signature theirs{};
        ASSERT_TRUE(ReadSignatureDer(ReadBytes(dir / "their.sig"), theirs));
        EXPECT_TRUE(platform::VerifyP256(pair.publicKey, digest, theirs));
    }
}

TEST(SignatureKeysOpenssl, ToolWritesTheSignaturesOfTheTable)
{
    ASSERT_TRUE(testsupport::PathExists(kOpenssl));
    testsupport::TempDir dir;
    for (const auto& c : kSignatures) {
        // The tool's own DER encoder, given the two numbers.
        testsupport::WriteFile(dir / "sig.cnf", std::string("asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x") + c.r +
                                                    "\ns=INTEGER:0x" + c.s + "\n");
        const auto made = Openssl(dir, {"asn1parse", "-genconf", "sig.cnf", "-out", "sig.der", "-noout"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(HexOf(ReadBytes(dir / "sig.der")), c.der) << c.r << ' ' << c.s;
        // And parses ours.
        WriteBytes(dir / "ours.der", SignatureDer(SignatureOf(c.r, c.s)));
        const auto parsed = Openssl(dir, {"asn1parse", "-inform", "DER", "-in", "ours.der"});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
        EXPECT_NE(parsed.out.find("INTEGER"), std::string::npos) << parsed.out;
    }
}

#endif
