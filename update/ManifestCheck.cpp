#include "update/ManifestCheck.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "format/SignatureKeys.h"
#include "platform/BigFile.h"
#include "platform/EcdsaP256.h"
#include "settings/AcceptedSerial.h"
#include "settings/Config.h"
#include "update/RevisionLists.h"
#include "update/RunFailure.h"
#include "update/UpdateWindow.h"

#include <chrono>
#include <cinttypes>
#include <optional>

namespace {

// The whole file name of the installation folder, up to limit bytes;
// nothing when it is missing, unreadable or larger.
std::optional<std::string> ReadWhole(const std::string& name, std::uint64_t limit)
{
    try {
        platform::CZipBigFile file;
        file.Open(InstallFolder() + name, platform::CZipBigFile::modeRead);
        const std::uint64_t size = file.Size();
        if (size > limit) {
            LogPrintf("%s: %" PRIu64 " bytes, more than it may hold", name.c_str(), size);
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t got = file.Read(bytes.data() + done, bytes.size() - done);
            if (got == 0)
                break;
            done += got;
        }
        bytes.resize(done);
        return bytes;
    } catch (const platform::CBigFileException& e) {
        LogPrintf("%s: %s", name.c_str(), e.ErrorText().c_str());
        return std::nullopt;
    }
}

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool CManifestCheck::Enabled()
{
    return !ConfigText("PublicKey").empty();
}

void CManifestCheck::Refuse(const char* key, const std::string& detail, int code)
{
    LogPrintf("refused: %s", detail.c_str());
    FailRun(m_window, m_server, ConfigText("Prepairing"), ConfigText(key) + "\n\n" + detail, code);
}

bool CManifestCheck::FetchAndCheck()
{
    platform::P256PublicKey key{};
    if (!ReadPublicKeyText(ConfigText("PublicKey"), key) || !platform::IsP256PublicKey(key)) {
        LogLine("PublicKey of updater.config.xml is not a P-256 public key in base64 (as vhpatch keygen writes it)");
        FailRun(m_window, m_server, ConfigText("Prepairing"), ConfigText("UpdaterConfigXMLError") + "\n\nPublicKey",
                1001);
    }
    const std::string manifestName(kManifestName);
    const std::string signatureName(kManifestSignatureName);
    if (!m_lists.DownloadList(manifestName, kMaxManifestBytes)) {
        if (m_window.IsStopRequested())
            return false;
        Refuse("SignatureMissing", manifestName, 1002);
    }
    if (!m_lists.DownloadList(signatureName, kMaxSignatureBytes)) {
        if (m_window.IsStopRequested())
            return false;
        Refuse("SignatureMissing", signatureName, 1002);
    }
    const std::optional<std::string> text = ReadWhole(manifestName, kMaxManifestBytes);
    const std::optional<std::string> signatureBytes = ReadWhole(signatureName, kMaxSignatureBytes);
    if (!text)
        Refuse("SignatureMissing", manifestName, 1002);
    if (!signatureBytes)
        Refuse("SignatureMissing", signatureName, 1002);

    platform::P256Signature signature{};
    const auto* der = reinterpret_cast<const std::uint8_t*>(signatureBytes->data());
    if (!ReadSignatureDer({der, signatureBytes->size()}, signature))
        Refuse("SignatureInvalid", signatureName + ": not a signature", 1003);
    if (!platform::VerifyP256(key, platform::Sha256Of(text->data(), text->size()), signature))
        Refuse("SignatureInvalid", signatureName, 1003);

    // Signed by the operator; from here on its content is trusted.
    std::string error;
    if (!ReadManifest(*text, m_manifest, error))
        Refuse("SignatureInvalid", manifestName + ": " + error, 1003);
    const std::int64_t now = Now();
    if (now >= m_manifest.expires)
        Refuse("SignatureExpired", manifestName + ": " + UtcText(m_manifest.expires), 1004);
    const std::uint64_t accepted = ReadAcceptedSerial();
    LogPrintf("manifest: serial %" PRIu64 " (accepted so far %" PRIu64 "), expires %s, %zu files", m_manifest.serial,
              accepted, UtcText(m_manifest.expires).c_str(), m_manifest.files.size());
    if (m_manifest.serial < accepted)
        Refuse("SignatureReplayed",
               manifestName + ": serial " + std::to_string(m_manifest.serial) + " < " + std::to_string(accepted), 1005);
    if (m_manifest.serial > accepted && !WriteAcceptedSerial(m_manifest.serial))
        FailRun(m_window, m_server, ConfigText("Prepairing"),
                ConfigText("UpdaterRevisionTxtNotExist") + "\n\nupdater.serial.txt", 1006);
    return true;
}

void CManifestCheck::CheckList(const std::string& name)
{
    const ManifestFile* expected = m_manifest.Find(name);
    if (!expected)
        Refuse("SignedFileMismatch", name + ": not signed", 1007);
    const std::optional<std::string> bytes = ReadWhole(name, kMaxListBytes);
    if (!bytes || bytes->size() != expected->size ||
        platform::Sha256Of(bytes->data(), bytes->size()) != expected->sha256)
        Refuse("SignedFileMismatch", name, 1007);
}

void CManifestCheck::CheckListed(const VolumeList& list)
{
    for (const PatchVolume& volume : list) {
        const std::string name = VolumeFileName(volume);
        if (!m_manifest.Find(name))
            Refuse("SignedFileMismatch", name + ": not signed", 1007);
    }
}
