#include "update/VolumeDownloads.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/Kernel.h"
#include "settings/Config.h"
#include "update/Downloader.h"
#include "update/DownloadProgress.h"
#include "update/PatchServer.h"
#include "update/PlanProgress.h"
#include "update/UpdateWindow.h"

namespace {

constexpr std::uint32_t kBufferSize = 8192;
constexpr std::int32_t kMaxRetries = 5;

} // namespace

DownloadResult CVolumeDownloads::DownloadVolume(VolumeList& list, std::size_t index)
{
    if (IsManualMode())
        return DownloadResult::CompletedWithoutTransfer;
    if (index >= list.size() || m_window.StopRequested() || !m_server.m_connection)
        return DownloadResult::Failed;
    const std::string name = VolumeFileName(list[index]);
    m_window.SetStatus(ConfigText("Downloading"), name);

    CDownloader downloader;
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
        platform::Sleep(100);
        m_readRetries = 0;
        m_plan.StepDone(m_window);
        LogPrintf("%s: complete", name.c_str());
        return fullRead ? DownloadResult::CompletedWithTransfer : DownloadResult::CompletedWithoutTransfer;
    }
}
