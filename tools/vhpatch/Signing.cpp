#include "tools/vhpatch/Signing.h"

#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ServerFolder.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/ZipErrors.h"

#include "format/Manifest.h"
#include "format/SignatureKeys.h"
#include "platform/BigFile.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Sha256.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace vhpatch {

namespace {

constexpr std::size_t kReadBlock = 1u << 20;
// Key files are a few hundred bytes; anything larger is not one.
constexpr std::uint64_t kMaxKeyFileBytes = 64 * 1024;
constexpr std::uint64_t kMaxValidityDays = 3650;

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool IsPlainFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(FsPath(path), error);
}

// The key pair signs and its own public key verifies: a key file whose two
// halves do not belong together is refused before any work is done.
bool KeyPairWorks(const platform::P256KeyPair& pair)
{
    const platform::Sha256Digest digest = platform::Sha256Of("vhpatch", 7);
    platform::P256Signature signature{};
    return platform::SignP256(pair, digest, signature) && platform::VerifyP256(pair.publicKey, digest, signature);
}

// The serial a new manifest takes at least: one above the current one.
std::uint64_t NextSerial(const std::string& server)
{
    const std::string path = server + "/" + std::string(kManifestName);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(FsPath(path), error)))
        return 1;
    std::string cause;
    try {
        const std::string text = ReadSmallFile(path, kMaxManifestBytes);
        Manifest current;
        if (ReadManifest(text, current, cause)) {
            if (current.serial >= kMaxSerial)
                Fail(path, "has serial " + std::to_string(current.serial) + ", the highest there is");
            return current.serial + 1;
        }
    } catch (const CToolError& e) {
        cause = e.what();
    }
    Warn(path + ": cannot be read (" + cause +
         "); its serial is unknown, so the new one starts at 1 unless --serial names a higher one: installations "
         "that accepted a higher serial refuse it");
    return 1;
}

struct ListedFiles {
    std::vector<ManifestFile> lists;               // both lists, digested
    std::vector<std::pair<std::string, const char*>> volumes; // name, the list naming it first
};

ListedFiles ReadListedFiles(const std::string& server)
{
    ListedFiles listed;
    std::set<std::string> seen;
    for (const char* name : {kRevisionListName, kPrepareListName}) {
        const std::string path = server + "/" + name;
        if (!IsPlainFile(path))
            Fail(path, "does not exist; updaters need both lists (an empty file will do)");
        // The bytes that are signed are the bytes that are read.
        const std::string text = ReadSmallFile(path, kMaxListBytes);
        const CRevisionList list = CRevisionList::Parse(text, path);
        for (const std::string& warning : list.Warnings())
            Warn(warning);
        listed.lists.push_back({name, text.size(), platform::Sha256Of(text.data(), text.size())});
        seen.insert(name);
        for (const PatchVolume& volume : list.Volumes()) {
            std::string volumeName = VolumeFileName(volume);
            if (seen.insert(volumeName).second)
                listed.volumes.emplace_back(std::move(volumeName), name);
        }
    }
    return listed;
}

} // namespace

std::set<std::string> SigningValueOptions()
{
    return {"key", "expires-in", "expires"};
}

const char* SigningHelp()
{
    return "  --key FILE          sign the server folder afterwards with the private key\n"
           "                      FILE (vhpatch.key, see vhpatch keygen): writes\n"
           "                      manifest_v2.txt and manifest_v2.sig\n"
           "  --expires-in DAYS   the signature holds DAYS days (default 30, at most 3650)\n"
           "  --expires TIME      or until TIME, as YYYY-MM-DDTHH:MM:SSZ (UTC)\n";
}

std::optional<SigningOptions> SigningFrom(const CArguments& arguments)
{
    const auto keyFile = arguments.Value("key");
    const auto expiresIn = arguments.Value("expires-in");
    const auto expiresAt = arguments.Value("expires");
    const auto serial = arguments.Value("serial");
    if (!keyFile) {
        if (expiresIn || expiresAt || serial)
            Fail({}, "--expires-in, --expires and --serial belong to a signature: give --key FILE, the private key "
                     "to sign with");
        return std::nullopt;
    }
    if (keyFile->empty())
        Fail({}, "option --key needs a file");
    if (expiresIn && expiresAt)
        Fail({}, "give --expires-in or --expires, not both");
    SigningOptions options;
    options.keyFile = *keyFile;
    const std::int64_t now = Now();
    if (expiresAt) {
        if (!ReadUtcText(*expiresAt, options.expires))
            Fail({}, "--expires: \"" + *expiresAt + "\" is not a time YYYY-MM-DDTHH:MM:SSZ (UTC)");
        if (options.expires <= now)
            Fail({}, "--expires: " + *expiresAt + " has passed; updaters would refuse the signature at once");
    } else {
        const std::uint64_t days =
            expiresIn ? ParseNumber("--expires-in", *expiresIn, 1, kMaxValidityDays) : kDefaultValidityDays;
        options.expires = now + static_cast<std::int64_t>(days) * 86400;
    }
    if (serial)
        options.serial = ParseNumber("--serial", *serial, 1, kMaxSerial);
    options.key = ReadPrivateKeyFile(*keyFile);
    return options;
}

SignResult SignServerFolder(const std::string& server, const SigningOptions& options)
{
    const std::string manifestPath = server + "/" + std::string(kManifestName);
    const std::uint64_t lowest = NextSerial(server);
    if (options.serial && *options.serial < lowest)
        Fail(manifestPath, "has serial " + std::to_string(lowest - 1) + "; a new manifest needs at least " +
                               std::to_string(lowest) + ", not " + std::to_string(*options.serial) +
                               " (installations refuse a serial lower than one they accepted)");

    Manifest manifest;
    manifest.serial = options.serial.value_or(lowest);
    manifest.expires = options.expires;
    ListedFiles listed = ReadListedFiles(server);
    manifest.files = std::move(listed.lists);
    // Every volume is there before the long reading starts.
    std::uint64_t total = 0;
    for (const auto& [name, list] : listed.volumes) {
        const std::string path = server + "/" + name;
        if (!IsPlainFile(path))
            Fail(path, std::string("is listed in ") + list +
                           " but does not exist; the folder cannot be signed until it is there or its lines are "
                           "taken out of the list");
        std::error_code error;
        total += fs::file_size(FsPath(path), error);
    }
    CProgress progress("reading the volumes to sign", total, true);
    for (const auto& [name, list] : listed.volumes) {
        const FileDigest digest = DigestOfFile(server + "/" + name, &progress);
        manifest.files.push_back({name, digest.size, digest.sha256});
    }
    progress.Finish();

    const std::string text = ManifestText(manifest);
    Manifest check;
    std::string cause;
    if (!ReadManifest(text, check, cause))
        Fail(manifestPath, "the manifest made does not read back (" + cause + "); nothing was written");
    const platform::Sha256Digest digest = platform::Sha256Of(text.data(), text.size());
    platform::P256Signature signature{};
    if (!platform::SignP256(options.key, digest, signature) ||
        !platform::VerifyP256(options.key.publicKey, digest, signature))
        Fail(options.keyFile, "the system cannot sign with this key; nothing was written");
    const std::vector<std::uint8_t> der = SignatureDer(signature);

    // The manifest first, then its signature, each renamed over the old
    // one. A reader between the two renames sees the new manifest with the
    // old signature: that pair does not verify, so an updater refuses the
    // folder for that moment and accepts it on its next start; it never
    // takes a manifest for signed that is not.
    CStaging staging(server);
    staging.ReplaceFile(std::string(kManifestName), text);
    try {
        staging.ReplaceFile(std::string(kManifestSignatureName), std::string(der.begin(), der.end()));
    } catch (const CToolError& e) {
        Fail({}, std::string(e.what()) + "; manifest_v2.txt is new and its old signature does not match it: "
                                         "run vhpatch sign again");
    }
    return {manifest.serial, manifest.expires, manifest.files.size()};
}

std::string SignedText(const SignResult& result)
{
    return "signed: " + std::string(kManifestName) + " serial " + std::to_string(result.serial) + ", expires " +
           UtcText(result.expires) + ", " + std::to_string(result.files) + " file(s)";
}

SignResult SignAfterChange(const std::string& server, const SigningOptions& options)
{
    try {
        return SignServerFolder(server, options);
    } catch (const CToolError& e) {
        Fail({}, std::string(e.what()) +
                     "\nvhpatch: the change to the server folder stands, but it is not signed: installations that "
                     "check signatures refuse the folder until vhpatch sign succeeds");
    }
}

FileDigest DigestOfFile(const std::string& path, CProgress* progress)
{
    FileDigest digest;
    try {
        platform::CZipBigFile file;
        file.Open(path, platform::CZipBigFile::modeRead);
        platform::CSha256 sha;
        std::vector<unsigned char> block(kReadBlock);
        for (;;) {
            const std::size_t got = file.Read(block.data(), block.size());
            if (got == 0)
                break;
            sha.Update(block.data(), got);
            digest.size += got;
            if (progress)
                progress->Advance(got);
        }
        file.Close();
        digest.sha256 = sha.Final();
    } catch (...) {
        RethrowAsToolError(path);
    }
    return digest;
}

std::string ReadSmallFile(const std::string& path, std::uint64_t limit)
{
    std::string text;
    try {
        platform::CZipBigFile file;
        file.Open(path, platform::CZipBigFile::modeRead);
        const std::uint64_t size = file.Size();
        if (size > limit)
            Fail(path, "is larger than the " + std::to_string(limit) + " bytes such a file has at most");
        text.resize(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < text.size()) {
            const std::size_t got = file.Read(text.data() + done, text.size() - done);
            if (got == 0)
                break;
            done += got;
        }
        // A file that grew while it was read is read to the limit and no further.
        char more = 0;
        if (done != text.size() || file.Read(&more, 1) != 0)
            Fail(path, "changed while it was read");
        file.Close();
    } catch (...) {
        RethrowAsToolError(path);
    }
    return text;
}

platform::P256KeyPair ReadPrivateKeyFile(const std::string& path)
{
    const std::string text = ReadSmallFile(path, kMaxKeyFileBytes);
    platform::P256KeyPair pair;
    if (!ReadPrivateKeyPem(text, pair)) {
        if (ReadPublicKeyText(text, pair.publicKey))
            Fail(path, "is a public key; sign with the private key vhpatch.key");
        Fail(path, "is not a P-256 private key in PEM (\"BEGIN PRIVATE KEY\", as vhpatch keygen writes it)");
    }
    if (!KeyPairWorks(pair))
        Fail(path, "holds a key the system cannot sign with (its two halves do not belong together)");
    return pair;
}

platform::P256PublicKey ReadPublicKeyFile(const std::string& path)
{
    const std::string text = ReadSmallFile(path, kMaxKeyFileBytes);
    platform::P256PublicKey key{};
    if (!ReadPublicKeyText(text, key)) {
        if (text.find("PRIVATE KEY") != std::string::npos)
            Fail(path, "is a private key; check with the public key vhpatch.pub (and keep the private key to "
                       "yourself)");
        Fail(path, "is not a public key line as vhpatch keygen writes into vhpatch.pub");
    }
    if (!platform::IsP256PublicKey(key))
        Fail(path, "holds no point of the curve P-256: the key is damaged");
    return key;
}

int KeygenCommand(const std::vector<std::string>& args)
{
    const CArguments arguments(args, {"out"}, {});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch keygen --out DIR\n"
            "\n"
            "Makes the key pair that signs the patch server (ECDSA on the curve P-256):\n"
            "  DIR/vhpatch.key  the private key (PEM), for vhpatch sign --key. Keep it\n"
            "                   off the patch server, and keep a backup: without it no\n"
            "                   new signature can be made, and every installation needs\n"
            "                   a new updater.config.xml. On Linux and macOS only you\n"
            "                   may read it (mode 0600 from its creation on); on Windows\n"
            "                   it takes the permissions of DIR: choose a folder only\n"
            "                   you can open.\n"
            "  DIR/vhpatch.pub  the public key, one line, for vhpatch verify --key and\n"
            "                   for updater.config.xml:\n"
            "                   <String Key=\"PublicKey\" Value=\"...\"/>\n"
            "An existing key is never replaced. DIR is made when missing.\n");
        return 0;
    }
    if (!arguments.Positionals().empty())
        Fail({}, "unexpected argument \"" + arguments.Positionals().front() + "\" (see vhpatch keygen --help)");
    const std::string folder = arguments.Required("out");
    const std::string keyPath = folder + "/" + kPrivateKeyName;
    const std::string publicPath = folder + "/" + kPublicKeyName;
    const auto refuse = [](const std::string& path) {
        Fail(path, "exists already; vhpatch keygen never replaces a key (installations that hold its public key "
                   "would refuse every folder signed with a new one): choose another folder");
    };
    std::error_code error;
    for (const std::string& path : {keyPath, publicPath})
        if (fs::exists(fs::symlink_status(FsPath(path), error)))
            refuse(path);
    fs::create_directories(FsPath(folder), error);
    if (error)
        Fail(folder, "cannot be made: " + error.message());

    platform::P256KeyPair pair;
    if (!platform::GenerateP256KeyPair(pair))
        Fail({}, "the system cannot make a key pair");
    const std::string pem = PrivateKeyPem(pair);
    const std::string line = PublicKeyText(pair.publicKey);
    // Read back before anything is written: what is written is what sign
    // and verify read.
    platform::P256KeyPair readPair;
    platform::P256PublicKey readKey{};
    if (!ReadPrivateKeyPem(pem, readPair) || readPair.privateKey != pair.privateKey ||
        readPair.publicKey != pair.publicKey || !ReadPublicKeyText(line, readKey) || readKey != pair.publicKey ||
        !KeyPairWorks(pair))
        Fail({}, "the key pair made does not read back; nothing was written");

    if (!platform::CreateOwnerOnlyFile(keyPath, pem)) {
        if (platform::GetLastError() == platform::ERROR_ALREADY_EXISTS)
            refuse(keyPath);
        Fail(keyPath, "cannot be written: " + platform::GetLastErrorText());
    }
    try {
        platform::CZipBigFile file;
        file.Open(publicPath, platform::CZipBigFile::modeCreate);
        const std::string text = line + "\n";
        file.Write(text.data(), text.size());
        file.Flush();
        file.Close();
    } catch (...) {
        fs::remove(FsPath(keyPath), error);
        fs::remove(FsPath(publicPath), error);
        RethrowAsToolError(publicPath);
    }
    std::printf("private key: %s\n"
                "  Keep it off the patch server and keep a backup of it: without it no new\n"
                "  signature can be made, and every installation needs a new\n"
                "  updater.config.xml.\n"
                "public key:  %s\n"
                "  %s\n"
                "Paste it into updater.config.xml, which you ship with the game:\n"
                "  <String Key=\"PublicKey\" Value=\"%s\"/>\n"
                "Then sign the server folder: vhpatch sign SERVERDIR --key %s\n",
                keyPath.c_str(), publicPath.c_str(), line.c_str(), line.c_str(), keyPath.c_str());
    return 0;
}

int SignCommand(const std::vector<std::string>& args)
{
    std::set<std::string> valueOptions = SigningValueOptions();
    valueOptions.insert("serial");
    const CArguments arguments(args, valueOptions, {"quiet"});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch sign SERVERDIR --key FILE [--expires-in DAYS | --expires TIME]\n"
            "                    [--serial N] [--quiet]\n"
            "\n"
            "Signs the server folder as it stands: writes manifest_v2.txt, which names\n"
            "revisions_v2.txt, prepare_revision_v2.txt and every volume they list, each\n"
            "with its size and SHA-256, and manifest_v2.sig, its signature made with the\n"
            "private key FILE (vhpatch.key, see vhpatch keygen). Installations whose\n"
            "updater.config.xml holds the public key refuse a folder that is not signed,\n"
            "whose signature has expired, or whose files differ from the manifest.\n"
            "Sign again after every change (or give --key to build, prepare and\n"
            "publish) and before the expiry, for example daily from cron.\n"
            "\n"
            "  --key FILE          the private key\n"
            "  --expires-in DAYS   the signature holds DAYS days (default 30, at most 3650)\n"
            "  --expires TIME      or until TIME, as YYYY-MM-DDTHH:MM:SSZ (UTC)\n"
            "  --serial N          the manifest's serial (default: one above the current\n"
            "                      manifest's, 1 for the first); never lower than that, as\n"
            "                      installations refuse a serial below one they accepted\n"
            "  --quiet             no progress\n");
        return 0;
    }
    if (arguments.Positionals().size() != 1)
        Fail({}, "name one server folder (see vhpatch sign --help)");
    CProgress::SetQuiet(arguments.Flag("quiet"));
    const std::string server = arguments.Positionals()[0];
    const std::optional<SigningOptions> options = SigningFrom(arguments);
    if (!options)
        Fail({}, "option --key is required (see vhpatch sign --help)");
    std::error_code error;
    if (!fs::is_directory(FsPath(server), error))
        Fail(server, "is not a folder");
    const CServerLock lock(server);
    const SignResult result = SignServerFolder(server, *options);
    std::printf("%s\n", SignedText(result).c_str());
    return 0;
}

} // namespace vhpatch
