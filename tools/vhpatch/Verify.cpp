#include "tools/vhpatch/Verify.h"

#include "tools/vhpatch/Archive.h"
#include "tools/vhpatch/Arguments.h"
#include "tools/vhpatch/Commands.h"
#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ServerFolder.h"
#include "tools/vhpatch/Signing.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/TreeWalk.h"
#include "tools/vhpatch/WorkingNames.h"
#include "tools/vhpatch/ZipErrors.h"

#include "format/EntryName.h"
#include "format/Manifest.h"
#include "format/SignatureKeys.h"
#include "platform/BigFile.h"
#include "platform/Ini.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace vhpatch {

namespace {

// The self-patch handover switch, as entry paths fold.
constexpr const char* kSelfPatchFile = "release/patch/patch.ini";

// A scratch folder of the system's, for the packages taken out of an
// archive to be checked; removed with its contents.
class CScratch {
public:
    CScratch()
    {
        std::random_device random;
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path path = base / FsPath("vhpatch-verify-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(path, error))
                m_path = FsName(path);
        }
        if (m_path.empty())
            Fail(FsName(base), "no scratch folder could be made there");
    }
    ~CScratch()
    {
        std::error_code error;
        fs::remove_all(FsPath(m_path), error);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The name as the report shows it: bytes that would not print as \xNN.
std::string Shown(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

class CVerifier {
public:
    CVerifier(std::string server, const platform::P256PublicKey* key) : m_server(std::move(server)), m_key(key) {}

    VerifyReport Run();

private:
    std::optional<CRevisionList> LoadList(const char* name);
    void CheckListedRevision(const CRevisionList& list, const char* listName, std::uint32_t revision);
    void CheckArchive(std::uint32_t revision);
    void CheckPackage(CArchiveReader& archive, int index, const std::string& where);
    void CheckSelfPatch(const std::string& archive, std::uint32_t revision, const std::string& data);
    void CheckManifest(const std::optional<CRevisionList>& published, const std::optional<CRevisionList>& prepared);
    void CheckSignature(const std::string& manifestText);
    void Problem(const std::string& file, const std::string& cause) { m_report.problems.push_back(file + ": " + cause); }

    std::string m_server;
    const platform::P256PublicKey* m_key;
    VerifyReport m_report;
    std::set<std::uint32_t> m_checked; // archives read already
    CScratch m_scratch;
};

std::optional<CRevisionList> CVerifier::LoadList(const char* name)
{
    const std::string path = m_server + "/" + name;
    std::error_code error;
    if (!fs::exists(FsPath(path), error)) {
        Problem(path, "does not exist; updaters stop when they cannot download it (an empty list will do)");
        return std::nullopt;
    }
    try {
        CRevisionList list = CRevisionList::Load(path);
        if (list.HasByteOrderMark())
            Problem(path, "starts with a UTF-8 byte-order mark; older updaters read it as part of the first line, "
                          "take that line for revision 0 and skip it (players see \"up to date\"); save the "
                          "list without it");
        for (const std::string& warning : list.Warnings())
            m_report.notes.push_back(warning);
        return list;
    } catch (const CToolError& e) {
        m_report.problems.push_back(e.what());
        return std::nullopt;
    }
}

void CVerifier::CheckListedRevision(const CRevisionList& list, const char* listName, std::uint32_t revision)
{
    const std::string where = m_server + "/" + listName;
    const std::string r = std::to_string(revision);
    const std::vector<PatchVolume> volumes = list.VolumesOf(revision);
    const auto finals = std::count_if(volumes.begin(), volumes.end(), [](const PatchVolume& v) { return v.isLast; });
    std::vector<std::uint32_t> parts;
    for (const PatchVolume& volume : volumes)
        if (!volume.isLast)
            parts.push_back(volume.part);
    std::sort(parts.begin(), parts.end());

    bool complete = true;
    if (finals == 0) {
        Problem(where, "lists volumes of revision " + r + " but not " + r + ".zip; the updater never applies them");
        complete = false;
    } else if (finals > 1) {
        Problem(where, "lists " + r + ".zip " + std::to_string(finals) + " times");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != i + 1) {
            Problem(where, "the numbered volumes of revision " + r + " are not " + r + ".z01 to " +
                               VolumeFileName({false, revision, static_cast<std::uint32_t>(parts.size())}) +
                               " each once");
            complete = false;
            break;
        }
    }
    for (const PatchVolume& volume : volumes) {
        const std::string path = m_server + "/" + VolumeFileName(volume);
        std::error_code error;
        if (!fs::is_regular_file(FsPath(path), error)) {
            Problem(path, "is listed in " + std::string(listName) + " but does not exist");
            complete = false;
        }
    }
    if (!complete)
        return;
    const std::string last = m_server + "/" + r + ".zip";
    try {
        const std::uint32_t disks = ArchiveLastDisk(last);
        if (disks != parts.size()) {
            Problem(last, "spans " + std::to_string(disks) + " numbered volume(s), but " + listName + " lists " +
                              std::to_string(parts.size()));
            return;
        }
    } catch (const CToolError& e) {
        m_report.problems.push_back(e.what());
        return;
    }
    CheckArchive(revision);
}

void CVerifier::CheckArchive(std::uint32_t revision)
{
    if (!m_checked.insert(revision).second)
        return;
    ++m_report.revisions;
    const std::string r = std::to_string(revision);
    const std::string last = m_server + "/" + r + ".zip";
    try {
        CArchiveReader archive(last, false);
        std::uint64_t total = 0;
        for (int i = 0; i < archive.Count(); ++i)
            total += archive.Header(i).m_uncompressedSize;
        CProgress progress("checking " + r + ".zip", total, true);
        // The entries as the updater plans them: it refuses the whole
        // archive for one entry without a place in the installation.
        CEntryPlan plan(r);
        std::string path;
        bool outside = false;
        for (int i = 0; i < archive.Count(); ++i) {
            const std::string name = archive.Header(i).m_name;
            if (!plan.Add(name, archive.IsDirectory(i), path)) {
                Problem(last, "entry \"" + Shown(name) + "\" " + EntryFaultText(plan.Fault()) +
                                  "; the updater refuses the archive");
                continue;
            }
            if (FoldCase(name).rfind(FoldCase(r + "/"), 0) != 0)
                outside = true;
            if (const WorkingName* working = archive.IsDirectory(i) ? nullptr : WorkingNameOf(path))
                Problem(last, "entry \"" + Shown(name) + "\" is named like a working copy (\"" + working->text +
                                  "\"): the updater " + working->fate + "; rename it");
            const bool selfPatch = !archive.IsDirectory(i) && FoldCase(path) == kSelfPatchFile;
            try {
                std::string data;
                archive.Read(i, [&](const unsigned char* bytes, std::size_t size) {
                    progress.Advance(size);
                    if (selfPatch)
                        data.append(reinterpret_cast<const char*>(bytes), size);
                });
                ++m_report.entries;
                if (!archive.IsDirectory(i) && IsPackagePath(path))
                    CheckPackage(archive, i, last + ", entry " + name);
                if (selfPatch)
                    CheckSelfPatch(last, revision, data);
            } catch (const CToolError& e) {
                m_report.problems.push_back(e.what());
            }
        }
        progress.Finish();
        if (outside)
            m_report.notes.push_back(last + ": some entries do not lie under the folder " + r +
                                     "/; they are written with their stored paths");
    } catch (const CToolError& e) {
        m_report.problems.push_back(e.what());
    }
}

void CVerifier::CheckPackage(CArchiveReader& archive, int index, const std::string& where)
{
    const std::string copy = m_scratch.File("package.ipf");
    try {
        platform::CZipBigFile file;
        file.Open(copy, platform::CZipBigFile::modeCreate);
        archive.Read(index, [&file](const unsigned char* data, std::size_t size) { file.Write(data, size); });
        file.Close();
    } catch (...) {
        RethrowAsToolError(copy);
    }
    try {
        CArchiveReader package(copy, true);
        for (int i = 0; i < package.Count(); ++i) {
            if (package.IsDirectory(i))
                continue;
            package.Read(i, [](const unsigned char*, std::size_t) {});
            ++m_report.entries;
        }
    } catch (const CToolError& e) {
        // The scratch copy's name means nothing to the operator.
        std::string text = e.what();
        if (text.rfind(copy, 0) == 0)
            text = text.substr(copy.size());
        Problem(where, "the package is damaged" + text);
    }
    std::error_code error;
    fs::remove(FsPath(copy), error);
}

// The updater reads the switch after every volume it applies, and never
// resets it.
void CVerifier::CheckSelfPatch(const std::string& archive, std::uint32_t revision, const std::string& data)
{
    const std::string copy = m_scratch.File("patch.ini");
    try {
        platform::CZipBigFile file;
        file.Open(copy, platform::CZipBigFile::modeCreate);
        file.Write(data.data(), data.size());
        file.Close();
    } catch (...) {
        RethrowAsToolError(copy);
    }
    const auto run = static_cast<std::int32_t>(platform::GetPrivateProfileInt("SelfPatch", "Run", 0, copy));
    std::error_code error;
    fs::remove(FsPath(copy), error);
    const std::string r = std::to_string(revision);
    if (run == 0) {
        m_report.warnings.push_back(archive + ": revision " + r + " ships " + kSelfPatchFile +
                                    " with [SelfPatch] Run=0: the self-patch handover is off from this revision on");
        return;
    }
    m_report.warnings.push_back(
        archive + ": revision " + r + " ships " + kSelfPatchFile + " with [SelfPatch] Run=" + std::to_string(run) +
        ": from then on updaters hand over to the game after the first volume they apply on each start, and "
        "never get past the first volume of a split revision while Run stays non-zero; the game must set Run=0 "
        "again, or the next revision must ship the file with Run=0 as R.zip alone (see README.md, "
        "\"Self-patch handover\")");
}

void CVerifier::CheckSignature(const std::string& manifestText)
{
    const std::string path = m_server + "/" + std::string(kManifestSignatureName);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(FsPath(path), error))) {
        Problem(path, "does not exist: installations that check signatures refuse the folder (vhpatch sign)");
        m_report.signature = "missing";
        return;
    }
    std::string der;
    try {
        der = ReadSmallFile(path, kMaxSignatureBytes);
    } catch (const CToolError& e) {
        m_report.problems.push_back(e.what());
        m_report.signature = "unreadable";
        return;
    }
    platform::P256Signature signature{};
    if (!ReadSignatureDer({reinterpret_cast<const std::uint8_t*>(der.data()), der.size()}, signature)) {
        Problem(path, "is not a signature (DER ECDSA-Sig-Value): installations that check signatures refuse the "
                      "folder (vhpatch sign)");
        m_report.signature = "damaged";
        return;
    }
    if (!m_key) {
        m_report.notes.push_back(path + ": present and well-formed; the signature was not checked (give --key "
                                        "vhpatch.pub)");
        m_report.signature = "present, not checked (no --key)";
        return;
    }
    if (!platform::VerifyP256(*m_key, platform::Sha256Of(manifestText.data(), manifestText.size()), signature)) {
        Problem(path, "is not the signature of manifest_v2.txt under the key given: the manifest changed after "
                      "signing, or another key signed it; installations with this key refuse the folder");
        m_report.signature = "does not match the key";
        return;
    }
    m_report.signature = "good";
}

void CVerifier::CheckManifest(const std::optional<CRevisionList>& published, const std::optional<CRevisionList>& prepared)
{
    const std::string path = m_server + "/" + std::string(kManifestName);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(FsPath(path), error))) {
        const std::string text = path + ": does not exist: the folder is not signed, and installations that check "
                                        "signatures refuse it (vhpatch sign)";
        if (m_key)
            m_report.problems.push_back(text);
        else
            m_report.notes.push_back(text);
        m_report.signature = "none (no manifest_v2.txt)";
        return;
    }
    std::string text;
    try {
        text = ReadSmallFile(path, kMaxManifestBytes);
    } catch (const CToolError& e) {
        m_report.problems.push_back(e.what());
        m_report.signature = "unreadable manifest";
        return;
    }
    CheckSignature(text);
    Manifest manifest;
    std::string cause;
    if (!ReadManifest(text, manifest, cause)) {
        Problem(path, "is damaged (" + cause + "): installations that check signatures refuse the folder "
                      "(vhpatch sign)");
        return;
    }
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    if (manifest.expires <= now)
        Problem(path, "expired at " + UtcText(manifest.expires) +
                          ": installations that check signatures refuse the folder until it is signed again "
                          "(vhpatch sign)");
    else if (manifest.expires - now < kExpiryWarningSeconds)
        m_report.warnings.push_back(path + ": expires at " + UtcText(manifest.expires) +
                                    ", in less than 7 days: sign again before then (vhpatch sign)");
    m_report.signature += ", serial " + std::to_string(manifest.serial) + ", expires " + UtcText(manifest.expires);

    std::uint64_t total = 0;
    for (const ManifestFile& file : manifest.files)
        total += file.size;
    CProgress progress("checking the signed files", total, true);
    for (const ManifestFile& file : manifest.files) {
        const std::string filePath = m_server + "/" + file.name;
        if (!fs::is_regular_file(FsPath(filePath), error)) {
            Problem(filePath, "is named in manifest_v2.txt but does not exist");
            continue;
        }
        try {
            const FileDigest digest = DigestOfFile(filePath, &progress);
            if (digest.size != file.size)
                Problem(filePath, "has " + std::to_string(digest.size) + " bytes, manifest_v2.txt says " +
                                      std::to_string(file.size) +
                                      ": it changed after signing (sign again, or put the signed file back)");
            else if (digest.sha256 != file.sha256)
                Problem(filePath, "does not match its SHA-256 in manifest_v2.txt: it changed after signing (sign "
                                  "again, or put the signed file back)");
        } catch (const CToolError& e) {
            m_report.problems.push_back(e.what());
        }
    }
    progress.Finish();

    // Every file the updater fetches must be named, or it refuses it.
    std::vector<std::string> needed = {kRevisionListName, kPrepareListName};
    for (const auto* list : {&published, &prepared})
        if (*list)
            for (const PatchVolume& volume : (*list)->Volumes())
                needed.push_back(VolumeFileName(volume));
    std::set<std::string> reported;
    for (const std::string& name : needed)
        if (!manifest.Find(name) && reported.insert(name).second)
            Problem(m_server + "/" + name, "is not named in manifest_v2.txt: installations that check signatures "
                                           "refuse it (sign again: vhpatch sign)");
}

VerifyReport CVerifier::Run()
{
    std::error_code error;
    if (!fs::is_directory(FsPath(m_server), error)) {
        Problem(m_server, "is not a folder");
        return m_report;
    }
    const std::optional<CRevisionList> published = LoadList(kRevisionListName);
    const std::optional<CRevisionList> prepared = LoadList(kPrepareListName);
    if (published)
        for (std::uint32_t revision : published->Revisions())
            CheckListedRevision(*published, kRevisionListName, revision);
    if (prepared) {
        for (std::uint32_t revision : prepared->Revisions())
            CheckListedRevision(*prepared, kPrepareListName, revision);
        const std::uint32_t highest = published ? published->HighestRevision() : 0;
        const auto coming = prepared->Revisions();
        if (!coming.empty() && coming.front() <= highest)
            m_report.notes.push_back(m_server + "/" + kPrepareListName + ": revision " + std::to_string(coming.front()) +
                                     " is not above the published " + std::to_string(highest) +
                                     "; updaters take the list for out of date and fetch nothing");
    }
    CheckManifest(published, prepared);
    for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(m_server), error)) {
        const std::string name = FsName(entry.path().filename());
        if (name.rfind(kStagingPrefix, 0) == 0)
            m_report.notes.push_back(FsName(entry.path()) + ": left by an interrupted vhpatch; remove it");
        if (name == kLockName)
            m_report.notes.push_back(FsName(entry.path()) +
                                     ": another vhpatch is changing the folder, or one was interrupted");
    }
    return m_report;
}

} // namespace

VerifyReport VerifyServerFolder(const std::string& serverFolder, const platform::P256PublicKey* key)
{
    return CVerifier(serverFolder, key).Run();
}

int VerifyCommand(const std::vector<std::string>& args)
{
    const CArguments arguments(args, {"key"}, {"quiet"});
    if (arguments.Help()) {
        std::printf(
            "usage: vhpatch verify SERVERDIR [--key FILE] [--quiet]\n"
            "\n"
            "Checks the server folder: revisions_v2.txt and prepare_revision_v2.txt read\n"
            "as the updater reads them; every listed volume exists; each revision lists\n"
            "R.zip and exactly the numbered volumes its archive spans; every archive\n"
            "opens across its volumes, and every entry (and every entry of the packages\n"
            "inside) reads with a matching CRC-32; no file is named like the updater's\n"
            "working copies (.copying, .backup, .arrange, .source anywhere in the name).\n"
            "A revision that ships release/patch/patch.ini (the self-patch handover)\n"
            "is a warning.\n"
            "\n"
            "A signed folder (vhpatch sign): every file manifest_v2.txt names has the\n"
            "size and SHA-256 it gives; both lists and every volume they list are named;\n"
            "the manifest has not expired (a warning when it expires within 7 days);\n"
            "manifest_v2.sig is present and well-formed.\n"
            "  --key FILE   the public key (vhpatch.pub): also checks that manifest_v2.sig\n"
            "               is the manifest's signature under it; a folder without a\n"
            "               manifest is then a problem. Without --key the signature\n"
            "               itself is not checked.\n"
            "  --quiet      no progress\n"
            "Exit status 0 when everything is sound, 1 when a problem was found.\n");
        return 0;
    }
    if (arguments.Positionals().size() != 1)
        Fail({}, "name one server folder (see vhpatch verify --help)");
    CProgress::SetQuiet(arguments.Flag("quiet"));
    std::optional<platform::P256PublicKey> key;
    if (const auto keyFile = arguments.Value("key"))
        key = ReadPublicKeyFile(*keyFile);
    const VerifyReport report = VerifyServerFolder(arguments.Positionals()[0], key ? &*key : nullptr);
    for (const std::string& note : report.notes)
        std::printf("note: %s\n", note.c_str());
    for (const std::string& warning : report.warnings)
        std::printf("WARNING: %s\n", warning.c_str());
    for (const std::string& problem : report.problems)
        std::printf("PROBLEM: %s\n", problem.c_str());
    std::printf("signature: %s\n", report.signature.c_str());
    std::printf("%zu archive(s), %zu entries read, %zu problem(s)\n", report.revisions, report.entries,
                report.problems.size());
    return report.problems.empty() ? 0 : 1;
}

} // namespace vhpatch
