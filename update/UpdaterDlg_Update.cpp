// CUpdaterDlg::Run: the update run of one start of the worker thread.
//
// A stop request of the player ends the run quietly: each step that sees it
// returns at once, the run closes its connection and returns without a box,
// and the window may start a fresh run (which begins with empty lists).
#include "app/Config.h"
#include "app/FatalError.h"
#include "app/Option.h"
#include "app/Revision.h"
#include "app/Updater.h"
#include "install/InstallFiles.h"
#include "platform/Http.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "ui/UpdaterDlg.h"
#include "update/Log.h"
#include "update/RevisionList.h"

#ifndef VH_VERSION
#define VH_VERSION "0"
#endif

namespace {

constexpr std::uint32_t kTimeoutMs = 5000;

} // namespace

void CUpdaterDlg::CloseConnection(platform::CInternetSession& session)
{
    if (m_connection) {
        m_connection->Close();
        m_connection.reset();
    }
    session.Close();
}

bool CUpdaterDlg::Stopped()
{
    if (!m_stopRequested)
        return false;
    m_merging = 0;
    return true;
}

void CUpdaterDlg::FailList(const char* key, const char* fileName, int code, platform::CInternetSession& session)
{
    CloseConnection(session);
    SetStatus(ConfigText("Prepairing"), ConfigText("Fail"));
    const std::string message = ConfigText(key) + "\n\n" + fileName;
    LogPrintf("box: %s (%d)", message.c_str(), code);
    WaitForWindow();
    FatalError(message, code);
}

void CUpdaterDlg::FailDownload(const PatchVolume& volume, int code, platform::CInternetSession& session)
{
    CloseConnection(session);
    SetStatus(ConfigText("Downloading"), ConfigText("Fail"));
    const std::string message = VolumeFileName(volume) + " " + ConfigText("FailedDownLoadFile");
    LogPrintf("box: %s (%d)", message.c_str(), code);
    WaitForWindow();
    FatalError(message, code);
}

void CUpdaterDlg::Run()
{
    // A run after a cancelled one works from its own lists only.
    m_revisions.clear();
    m_prepared.clear();
    m_merging = 0;
    LogPrintf("start: vhupdater %s, manual mode %d, DirectlyRun %d, WindowMode %d, installed revision %d, address %s",
              VH_VERSION, IsManualMode() ? 1 : 0, Options().DirectlyRun ? 1 : 0, Options().WindowMode ? 1 : 0,
              static_cast<int>(ReadRevision()), ConfigText("Revisions").c_str());

    SetStatus(ConfigText("Checking"));
    PostTotalPercent(0);
    PostFilePercent(0);
    m_doneUnits = 0;
    m_totalUnits = 0;
    for (int slept = 0; slept < 3000; slept += 50) {
        if (StopRequested() || Stopped()) {
            LogLine("run stopped by the player");
            return;
        }
        platform::Sleep(50);
    }
    RecoverWorkingFiles(*this);

    platform::CInternetSession session;
    platform::UrlParts url;
    if (ParseUrl(ConfigText("Revisions"), url))
        m_connection = session.GetHttpConnection(url.server, url.port, url.secure);
    else
        platform::SetLastError(platform::ERROR_INTERNET_INVALID_URL);
    if (!m_connection) {
        session.Close();
        LogPrintf("box: no connection to %s (error %u)", ConfigText("Revisions").c_str(), platform::GetLastError());
        ReportLastError("CUpdaterDlg::Run()");
    }
    m_objectPath = url.object;
    m_connection->SetOption(platform::CHttpConnection::OptionConnectTimeout, kTimeoutMs);
    m_connection->SetOption(platform::CHttpConnection::OptionSendTimeout, kTimeoutMs);
    m_connection->SetOption(platform::CHttpConnection::OptionReceiveTimeout, kTimeoutMs);

    auto quit = [&] {
        if (!Stopped())
            return false;
        CloseConnection(session);
        LogLine("run stopped by the player");
        return true;
    };

    SetStatus(ConfigText("Prepairing"));
    if (!DownloadList("revisions_v2.txt")) {
        if (quit())
            return;
        FailList("FailedDownLoadList", "revisions_v2.txt", 669, session);
    }
    if (!DownloadList("prepare_revision_v2.txt")) {
        if (quit())
            return;
        FailList("FailedDownLoadPrepareList", "prepare_revision_v2.txt", 684, session);
    }
    if (!ReadList("revisions_v2.txt", m_revisions)) {
        if (quit())
            return;
        FailList("FailedAnalysisDownLoadList", "revisions_v2.txt", 699, session);
    }
    if (!ReadList("prepare_revision_v2.txt", m_prepared)) {
        if (quit())
            return;
        FailList("FailedAnalyDnLoadPrepareList", "prepare_revision_v2.txt", 714, session);
    }

    m_totalUnits = static_cast<std::int32_t>(2 * m_revisions.size());
    if (!m_prepared.empty())
        m_totalUnits += static_cast<std::int32_t>(m_prepared.size());
    if (IsManualMode())
        m_totalUnits = static_cast<std::int32_t>(m_revisions.size());
    LogPrintf("plan: %zu volumes to apply, %zu prepared, %d units", m_revisions.size(), m_prepared.size(), m_totalUnits);

    ApplyRevisions(session);
    if (quit())
        return;
    PrefetchPrepared(session);
    if (quit())
        return;
    DeleteAllVolumes(m_revisions);
    CloseConnection(session);

    PostTotalPercent(100);
    PostFilePercent(100);
    platform::Sleep(100);
    SetStatus(ConfigText("Complete"));
    PostButtonText(ConfigText("Start"));
    LogLine("end: complete");
    if (Options().DirectlyRun) {
        RunGame();
        EndProcess();
    }
}
