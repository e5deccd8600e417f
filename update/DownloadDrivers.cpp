// The two download drivers of the update run: the lists (no resume, no
// retry) and the patch volumes (resume, bounded retries, progress).
#include "app/Config.h"
#include "app/Updater.h"
#include "platform/Http.h"
#include "platform/Kernel.h"
#include "ui/UpdaterDlg.h"
#include "update/Downloader.h"
#include "update/Log.h"
#include "update/RevisionList.h"

namespace {

constexpr std::uint32_t kBufferSize = 8192;
constexpr std::int32_t kMaxRetries = 5;

void PostProgress(CUpdaterDlg& dlg, const CDownloader& downloader)
{
    const std::uint64_t position = downloader.GetPosition();
    const std::uint64_t total = downloader.GetTotal();
    dlg.PostFilePercentOf(static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(total));
    dlg.PostFileProgress(static_cast<std::int32_t>(static_cast<std::uint32_t>(position)),
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(total)), 0);
}

} // namespace

bool CUpdaterDlg::DownloadList(const std::string& name)
{
    if (IsManualMode())
        return true;
    PostFilePercent(0);
    if (!m_connection)
        return false;
    CDownloader downloader;
    if (downloader.Open(*m_connection, m_objectPath + name, InstallFolder() + name, false, kBufferSize) != 1) {
        downloader.Close();
        return false;
    }
    if (downloader.GetTotal() > kMaxListBytes) {
        LogPrintf("list %s: %llu bytes announced, more than a list may hold", name.c_str(),
                  static_cast<unsigned long long>(downloader.GetTotal()));
        downloader.Close();
        return false;
    }
    platform::Sleep(2);
    while (!StopRequested()) {
        const int r = downloader.ReadChunk();
        PostProgress(*this, downloader);
        if (r == 2) {
            platform::Sleep(2);
            continue;
        }
        downloader.Close();
        if (r != 1)
            return false;
        platform::Sleep(100);
        return true;
    }
    downloader.Close();
    return false;
}

int CUpdaterDlg::DownloadVolume(VolumeList& list, std::size_t index)
{
    if (IsManualMode())
        return 2;
    if (index >= list.size() || StopRequested() || !m_connection)
        return 0;
    const std::string name = VolumeFileName(list[index]);
    SetStatus(ConfigText("Downloading"), name);

    CDownloader downloader;
    int r = downloader.Open(*m_connection, m_objectPath + name, InstallFolder() + name, true, kBufferSize);
    if (r == 0)
        return 0;
    if (r == 3) {
        if (m_openRetries >= kMaxRetries) {
            LogPrintf("%s: time-out on opening, no retry left", name.c_str());
            downloader.Close();
            return 0;
        }
        ++m_openRetries;
        LogPrintf("%s: time-out on opening, retry %d", name.c_str(), m_openRetries);
        return 3;
    }
    m_openRetries = 0;

    PostFilePercent(0);
    platform::Sleep(100);
    bool fullRead = false;
    platform::Sleep(0);
    for (;;) {
        if (StopRequested()) {
            downloader.Close();
            return 0;
        }
        r = downloader.ReadChunk();
        PostProgress(*this, downloader);
        if (r == 2) {
            fullRead = true;
            platform::Sleep(0);
            continue;
        }
        downloader.Close();
        if (r == 0)
            return 0;
        if (r == 3) {
            if (m_readRetries >= kMaxRetries) {
                LogPrintf("%s: transfer cut off, no retry left", name.c_str());
                return 0;
            }
            ++m_readRetries;
            LogPrintf("%s: transfer cut off, retry %d", name.c_str(), m_readRetries);
            return 3;
        }
        platform::Sleep(100);
        m_readRetries = 0;
        ++m_doneUnits;
        PostTotalPercent(m_totalUnits > 0 ? m_doneUnits * 100 / m_totalUnits : 100);
        LogPrintf("%s: complete", name.c_str());
        return fullRead ? 1 : 2;
    }
}
