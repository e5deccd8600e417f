#include "update/RevisionLists.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "platform/TextFile.h"
#include "settings/Revision.h"
#include "update/Downloader.h"
#include "update/DownloadProgress.h"
#include "update/PatchServer.h"
#include "update/UpdateWindow.h"

namespace {

constexpr std::uint32_t kBufferSize = 8192;

} // namespace

bool CRevisionLists::DownloadList(const std::string& name, std::uint64_t limit)
{
    if (IsManualMode())
        return true;
    m_window.PostFilePercent(0);
    if (!m_server.m_connection)
        return false;
    CDownloader downloader;
    // A longer list is refused before any of it is read or written.
    downloader.SetLimit(limit);
    if (downloader.Open(*m_server.m_connection, m_server.ObjectPath(name), InstallFolder() + name, false, kBufferSize) !=
        CDownloader::OpenResult::Opened) {
        downloader.Close();
        return false;
    }
    platform::Sleep(2);
    while (!m_window.StopRequested()) {
        const CDownloader::ReadResult r = downloader.ReadChunk();
        PostDownloadProgress(m_window, downloader);
        if (r == CDownloader::ReadResult::More) {
            platform::Sleep(2);
            continue;
        }
        downloader.Close();
        if (r != CDownloader::ReadResult::Finished)
            return false;
        platform::Sleep(100);
        return true;
    }
    downloader.Close();
    return false;
}

bool CRevisionLists::ReadList(const std::string& name, VolumeList& list)
{
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    const std::string path = InstallFolder() + name;
    const auto size = platform::GetFileSize(path);
    if (size && *size > kMaxListBytes) {
        LogPrintf("list %s: %llu bytes, more than a list may hold", name.c_str(), static_cast<unsigned long long>(*size));
        return false;
    }
    platform::CTextFile file;
    if (!file.Open(path, platform::CTextFile::modeRead))
        return false;
    platform::Sleep(0);
    try {
        std::string line;
        for (bool first = true;; first = false) {
            if (m_window.StopRequested())
                return false;
            if (!file.ReadString(line)) {
                file.Close();
                SortVolumes(list);
                return true;
            }
            if (first && line.size() != WithoutByteOrderMark(line).size()) {
                LogPrintf("list %s: starts with a byte-order mark, passed over", name.c_str());
                line.erase(0, kByteOrderMark.size());
            }
            if (!ParseListLine(installed, line, list)) {
                LogPrintf("list %s: line rejected: %.200s", name.c_str(), line.c_str());
                return false;
            }
            platform::Sleep(0);
        }
    } catch (const platform::CFileException& e) {
        LogPrintf("list %s: %s", name.c_str(), e.GetErrorMessage().c_str());
        return false;
    }
}

