// Signing the patch server's folder.
//
// manifest_v2.txt (format/Manifest.h) names every file an updater fetches
// from the folder: both lists and every volume either list names, each
// with its size and SHA-256; manifest_v2.sig is the ECDSA P-256 signature
// of the manifest's exact bytes, made with the operator's private key
// vhpatch.key. An installation configured with the matching public key
// (vhpatch.pub) refuses a folder whose manifest is not signed by it, has
// expired, is older than one it accepted, or does not match the files.
// So every change of a list or a volume is followed by a new signature:
// `vhpatch sign`, or `--key` on build, prepare and publish.
#pragma once

#include "platform/EcdsaP256.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vhpatch {

class CArguments;
class CProgress;

inline constexpr const char* kPrivateKeyName = "vhpatch.key";
inline constexpr const char* kPublicKeyName = "vhpatch.pub";
// How long a signature holds when the operator does not say.
inline constexpr std::uint64_t kDefaultValidityDays = 30;
// verify warns of a manifest that expires sooner than this.
inline constexpr std::int64_t kExpiryWarningSeconds = 7 * 86400;
// The highest serial the tool writes.
inline constexpr std::uint64_t kMaxSerial = 9223372036854775807ull;

// What a signature needs: the key, the manifest's expiry and, when the
// operator names it, its serial.
struct SigningOptions {
    std::string keyFile;
    platform::P256KeyPair key;
    std::int64_t expires = 0; // seconds since 1970, UTC
    std::optional<std::uint64_t> serial;
};

// The options a command that signs knows (--key, --expires-in, --expires);
// `vhpatch sign` knows --serial as well.
std::set<std::string> SigningValueOptions();
// The help text of those options.
const char* SigningHelp();

// The signing options of a command line, with the key read and the expiry
// worked out (CToolError for a key that cannot be used, an expiry in the
// past, or expiry options without --key); nullopt without --key.
std::optional<SigningOptions> SigningFrom(const CArguments& arguments);

struct SignResult {
    std::uint64_t serial = 0;
    std::int64_t expires = 0;
    std::size_t files = 0;
};

// Writes manifest_v2.txt and manifest_v2.sig for the folder as it stands.
// The caller holds the folder's CServerLock. The serial is one above the
// serial of the folder's current manifest (1 without a readable one), or
// options.serial, which must not be lower. Both lists must exist and every
// volume they name must lie in the folder; CToolError names what is wrong.
SignResult SignServerFolder(const std::string& serverFolder, const SigningOptions& options);
// The line commands print after signing.
std::string SignedText(const SignResult& result);
// SignServerFolder at the end of a command that changed the folder: a
// failure says that the change stands but the folder is not signed.
SignResult SignAfterChange(const std::string& serverFolder, const SigningOptions& options);

// A file's size and SHA-256, read in blocks of 1 MiB; progress (optional)
// advances by each block. CToolError names the file.
struct FileDigest {
    std::uint64_t size = 0;
    platform::Sha256Digest sha256{};
};
FileDigest DigestOfFile(const std::string& path, CProgress* progress = nullptr);

// A whole file of at most limit bytes; CToolError names the file.
std::string ReadSmallFile(const std::string& path, std::uint64_t limit);

// The keys' files; CToolError names the file and says what is wrong.
platform::P256KeyPair ReadPrivateKeyFile(const std::string& path);
platform::P256PublicKey ReadPublicKeyFile(const std::string& path);

int KeygenCommand(const std::vector<std::string>& args);
int SignCommand(const std::vector<std::string>& args);

} // namespace vhpatch
