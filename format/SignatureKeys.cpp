#include "format/SignatureKeys.h"

#include "format/Base64.h"

#include <algorithm>
#include <array>

namespace {

// SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, prime256v1 },
// BIT STRING { no unused bits, uncompressed point 04 } }, then X and Y.
constexpr std::array<std::uint8_t, 27> kPublicKeyPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};
constexpr std::size_t kPublicKeyDerSize = kPublicKeyPrefix.size() + 64;

// PrivateKeyInfo { version 0, AlgorithmIdentifier { id-ecPublicKey,
// prime256v1 }, OCTET STRING { ECPrivateKey { version 1, OCTET STRING d,
// [1] { BIT STRING { no unused bits, 04 X Y } } } } }: the scalar after the
// first part, the point after the second.
constexpr std::array<std::uint8_t, 36> kPrivateKeyHead = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
    0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
    0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20,
};
constexpr std::array<std::uint8_t, 6> kPrivateKeyMiddle = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t kPrivateKeyDerSize = kPrivateKeyHead.size() + 32 + kPrivateKeyMiddle.size() + 64;

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
// The PEM writers' line length (OpenSSL's too), and the longest line
// accepted, as MIME allows.
constexpr std::size_t kPemLine = 64;
constexpr std::size_t kPemMaxLine = 76;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends the DER INTEGER of a 32-byte big-endian unsigned number: leading
// zero bytes dropped (one kept for zero), a zero byte put in front when the
// first one left has its top bit set.
void AppendInteger(std::vector<std::uint8_t>& der, const std::uint8_t* value)
{
    std::size_t first = 0;
    while (first < 31 && value[first] == 0)
        ++first;
    const bool sign = (value[first] & 0x80) != 0;
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(32 - first + (sign ? 1 : 0)));
    if (sign)
        der.push_back(0);
    der.insert(der.end(), value + first, value + 32);
}

// Reads one DER INTEGER at der[at] into the 32 bytes at value (right
// aligned); at moves past it. Refuses a long-form or indefinite length, a
// non-minimal encoding, a negative number and a magnitude above 32 bytes.
bool ReadInteger(std::span<const std::uint8_t> der, std::size_t& at, std::uint8_t* value)
{
    if (der.size() - at < 2 || der[at] != 0x02)
        return false;
    const std::size_t length = der[at + 1];
    at += 2;
    // A short-form length is below 0x80; 33 covers a sign byte and 32
    // bytes.
    if (length == 0 || length > 33 || der.size() - at < length)
        return false;
    const std::uint8_t* bytes = der.data() + at;
    if ((bytes[0] & 0x80) != 0)
        return false;
    std::size_t skip = 0;
    if (bytes[0] == 0 && length > 1) {
        if ((bytes[1] & 0x80) == 0)
            return false;
        skip = 1;
    }
    if (length - skip > 32)
        return false;
    std::fill(value, value + 32, std::uint8_t{0});
    std::copy(bytes + skip, bytes + length, value + 32 - (length - skip));
    at += length;
    return true;
}

// Splits text at LF into lines; a CR before each LF is dropped when crlf
// (and then required). The last line has no line end.
bool SplitLines(std::string_view text, bool crlf, std::vector<std::string_view>& lines)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) {
            lines.push_back(line);
            return true;
        }
        if (crlf) {
            if (line.empty() || line.back() != '\r')
                return false;
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
}

} // namespace

std::string PublicKeyText(const platform::P256PublicKey& key)
{
    std::vector<std::uint8_t> der(kPublicKeyPrefix.begin(), kPublicKeyPrefix.end());
    der.insert(der.end(), key.begin(), key.end());
    return Base64Encode(der);
}

bool ReadPublicKeyText(std::string_view text, platform::P256PublicKey& key)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    std::vector<std::uint8_t> der;
    if (!Base64Decode(text, der) || der.size() != kPublicKeyDerSize ||
        !std::equal(kPublicKeyPrefix.begin(), kPublicKeyPrefix.end(), der.begin()))
        return false;
    std::copy(der.begin() + kPublicKeyPrefix.size(), der.end(), key.begin());
    return true;
}

std::string PrivateKeyPem(const platform::P256KeyPair& pair)
{
    std::vector<std::uint8_t> der(kPrivateKeyHead.begin(), kPrivateKeyHead.end());
    der.insert(der.end(), pair.privateKey.begin(), pair.privateKey.end());
    der.insert(der.end(), kPrivateKeyMiddle.begin(), kPrivateKeyMiddle.end());
    der.insert(der.end(), pair.publicKey.begin(), pair.publicKey.end());
    const std::string body = Base64Encode(der);
    std::string pem(kPemBegin);
    pem += '\n';
    for (std::size_t at = 0; at < body.size(); at += kPemLine) {
        pem.append(body, at, kPemLine);
        pem += '\n';
    }
    pem += kPemEnd;
    pem += '\n';
    return pem;
}

bool ReadPrivateKeyPem(std::string_view text, platform::P256KeyPair& pair)
{
    // The base64 of the key is 184 characters; no well-formed file comes
    // near this.
    if (text.size() > 4096)
        return false;
    // One kind of line end through the file: that of the first line.
    const std::size_t firstEnd = text.find('\n');
    const bool crlf = firstEnd != std::string_view::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
    std::vector<std::string_view> lines;
    if (!SplitLines(text, crlf, lines))
        return false;
    // After the last line end comes nothing (an empty last "line").
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    if (lines.size() < 3 || lines.front() != kPemBegin || lines.back() != kPemEnd)
        return false;
    std::string body;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].empty() || lines[i].size() > kPemMaxLine)
            return false;
        body += lines[i];
    }
    std::vector<std::uint8_t> der;
    if (!Base64Decode(body, der) || der.size() != kPrivateKeyDerSize)
        return false;
    const auto scalar = der.begin() + kPrivateKeyHead.size();
    const auto middle = scalar + 32;
    const auto point = middle + kPrivateKeyMiddle.size();
    if (!std::equal(kPrivateKeyHead.begin(), kPrivateKeyHead.end(), der.begin()) ||
        !std::equal(kPrivateKeyMiddle.begin(), kPrivateKeyMiddle.end(), middle))
        return false;
    std::copy(scalar, middle, pair.privateKey.begin());
    std::copy(point, der.end(), pair.publicKey.begin());
    return true;
}

std::vector<std::uint8_t> SignatureDer(const platform::P256Signature& signature)
{
    std::vector<std::uint8_t> der = {0x30, 0};
    AppendInteger(der, signature.data());
    AppendInteger(der, signature.data() + 32);
    // At most 2 * 35 bytes: always a short-form length.
    der[1] = static_cast<std::uint8_t>(der.size() - 2);
    return der;
}

bool ReadSignatureDer(std::span<const std::uint8_t> der, platform::P256Signature& signature)
{
    // The SEQUENCE holds at most 70 bytes: its length is one byte below
    // 0x80 in DER, and spans the rest exactly.
    if (der.size() < 2 || der.size() > kMaxSignatureBytes || der[0] != 0x30 || der[1] >= 0x80 ||
        der[1] != der.size() - 2)
        return false;
    platform::P256Signature read{};
    std::size_t at = 2;
    if (!ReadInteger(der, at, read.data()) || !ReadInteger(der, at, read.data() + 32) || at != der.size())
        return false;
    signature = read;
    return true;
}
