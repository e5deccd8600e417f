// The files of a signed patch server come from outside: the manifest, its
// signature and the operator's key files. Every reader must refuse what it
// cannot read without fault, and what it reads must be the one text its
// writer gives (the grammars have no second spelling).
#include "format/Base64.h"
#include "format/Manifest.h"
#include "format/SignatureKeys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Manifest manifest;
    std::string error;
    if (ReadManifest(text, manifest, error)) {
        Require(ManifestText(manifest) == text);
        for (const ManifestFile& file : manifest.files)
            Require(manifest.Find(file.name) == &file);
    } else {
        Require(!error.empty() && error.find('\n') == std::string::npos);
        Require(error.starts_with("line ") || error.starts_with("larger than "));
    }

    platform::P256Signature signature{};
    if (ReadSignatureDer(bytes, signature))
        Require(SignatureDer(signature) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

    platform::P256PublicKey key{};
    if (ReadPublicKeyText(text, key)) {
        const std::string written = PublicKeyText(key);
        const std::size_t at = text.find(written);
        Require(at != std::string_view::npos && text.find_first_not_of(" \t\r\n", at + written.size()) ==
                                                    std::string_view::npos &&
                text.find_first_not_of(" \t\r\n") == at);
    }

    platform::P256KeyPair pair;
    if (ReadPrivateKeyPem(text, pair)) {
        platform::P256KeyPair again;
        Require(ReadPrivateKeyPem(PrivateKeyPem(pair), again) && again.privateKey == pair.privateKey &&
                again.publicKey == pair.publicKey);
    }

    std::int64_t seconds = 0;
    if (ReadUtcText(text, seconds))
        Require(UtcText(seconds) == text);

    platform::Sha256Digest digest{};
    if (ReadDigestHex(text, digest))
        Require(DigestHex(digest) == text);

    std::vector<std::uint8_t> decoded;
    if (Base64Decode(text, decoded))
        Require(Base64Encode(decoded) == text);
    return 0;
}
