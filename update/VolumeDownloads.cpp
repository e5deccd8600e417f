#include "update/VolumeDownloads.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/BigFile.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "settings/Config.h"
#include "update/DownloadProgress.h"
#include "update/DownloadValidators.h"
#include "update/Downloader.h"
#include "update/PatchServer.h"
#include "update/PlanProgress.h"
#include "update/RunFailure.h"
#include "update/StreamHasher.h"
#include "update/UpdateWindow.h"

#include <cinttypes>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t kBufferSize = 8192;
constexpr std::int32_t kMaxRetries = 5;

} // namespace

void CVolumeDownloads::CheckLocalVolume(const std::string& name)
{
    // Manual mode: the player put the volume here; it is read once for its
    // digest.
    CStreamHasher hasher;
    std::vector<char> buffer(std::size_t{1} << 20);
    try {
        platform::CZipBigFile file;
        file.Open(InstallFolder() + name, platform::CZipBigFile::modeRead);
        for (;;) {
            const std::size_t got = file.Read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            hasher.Add(buffer.data(), got);
            hasher.Drain();
        }
    } catch (const platform::CBigFileException& e) {
        // A volume that cannot be read is left to the application, which
        // reports it as it always has.
        LogPrintf("%s: %s", name.c_str(), e.ErrorText().c_str());
        return;
    }
    const std::uint64_t size = hasher.Size();
    CheckVolume(name, size, hasher.Digest());
}

void CVolumeDownloads::CheckVolume(const std::string& name, std::uint64_t size, const platform::Sha256Digest& digest)
{
    const ManifestFile* expected = m_manifest->Find(name);
    if (expected && expected->size == size && expected->sha256 == digest) {
        LogPrintf("%s: as signed", name.c_str());
        return;
    }
    LogPrintf("%s: %" PRIu64 " bytes, SHA-256 %s: not the file signed (%s): deleted", name.c_str(), size,
              DigestHex(digest).c_str(),
              expected ? (std::to_string(expected->size) + " bytes, " + DigestHex(expected->sha256)).c_str()
                       : "not listed");
    platform::DeleteFile(InstallFolder() + name);
    RecordValidator(name, {});
    FailRun(m_window, m_server, ConfigText("Downloading"),
            ConfigText("BadZipFileReDownLoad") + "\n\n" + name + "\n" + ConfigText("SignedFileMismatch"), 1008);
}

DownloadResult CVolumeDownloads::DownloadVolume(VolumeList& list, std::size_t index)
{
    if (IsManualMode()) {
        if (m_manifest && index < list.size())
            CheckLocalVolume(VolumeFileName(list[index]));
        return DownloadResult::CompletedWithoutTransfer;
    }
    if (index >= list.size() || m_window.StopRequested() || !m_server.m_connection)
        return DownloadResult::Failed;
    const std::string name = VolumeFileName(list[index]);
    m_window.SetStatus(ConfigText("Downloading"), name);

    std::optional<CStreamHasher> hasher;
    CDownloader downloader;
    downloader.SetValidatorName(name);
    if (m_manifest) {
        hasher.emplace();
        downloader.SetHasher(&*hasher);
    }
    const CDownloader::OpenResult opened =
        downloader.Open(*m_server.m_connection, m_server.ObjectPath(name), InstallFolder() + name, true, kBufferSize);
    if (opened == CDownloader::OpenResult::Failed)
        return DownloadResult::Failed;
    if (opened == CDownloader::OpenResult::TimedOut) {
        if (m_openRetries >= kMaxRetries) {
            LogPrintf("%s: time-out on opening, no retry left", name.c_str());
            downloader.Close();
            return DownloadResult::Failed;
        }
        ++m_openRetries;
        LogPrintf("%s: time-out on opening, retry %d", name.c_str(), m_openRetries);
        return DownloadResult::TimedOut;
    }
    m_openRetries = 0;

    m_window.PostFilePercent(0);
    platform::Sleep(100);
    bool fullRead = false;
    platform::Sleep(0);
    for (;;) {
        if (m_window.StopRequested()) {
            downloader.Close();
            return DownloadResult::Failed;
        }
        const CDownloader::ReadResult r = downloader.ReadChunk();
        PostDownloadProgress(m_window, downloader);
        if (r == CDownloader::ReadResult::More) {
            fullRead = true;
            platform::Sleep(0);
            continue;
        }
        downloader.Close();
        if (r == CDownloader::ReadResult::Failed)
            return DownloadResult::Failed;
        if (r == CDownloader::ReadResult::TimedOut) {
            if (m_readRetries >= kMaxRetries) {
                LogPrintf("%s: transfer cut off, no retry left", name.c_str());
                return DownloadResult::Failed;
            }
            ++m_readRetries;
            LogPrintf("%s: transfer cut off, retry %d", name.c_str(), m_readRetries);
            return DownloadResult::TimedOut;
        }
        if (hasher) {
            const std::uint64_t size = hasher->Size();
            CheckVolume(name, size, hasher->Digest());
        }
        platform::Sleep(100);
        m_readRetries = 0;
        m_plan.StepDone(m_window);
        LogPrintf("%s: complete", name.c_str());
        return fullRead ? DownloadResult::CompletedWithTransfer : DownloadResult::CompletedWithoutTransfer;
    }
}
