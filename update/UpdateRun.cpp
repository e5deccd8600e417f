#include "update/UpdateRun.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "settings/Revision.h"
#include "update/DownloadValidators.h"
#include "update/RunFailure.h"
#include "update/UpdateWindow.h"

#include <algorithm>

#ifndef VH_VERSION
#define VH_VERSION "0"
#endif

CUpdateRun::CUpdateRun(IUpdateWindow& window)
    : m_lists(window, m_server), m_manifest(window, m_server, m_lists), m_downloads(window, m_server, m_plan), m_selfPatch(window),
      m_applier({window, m_server, m_downloads, m_selfPatch, m_plan}, m_revisions, m_prepared), m_window(window)
{
}

bool CUpdateRun::Stopped()
{
    if (!m_window.IsStopRequested())
        return false;
    m_window.SetMerging(false);
    return true;
}

bool CUpdateRun::Quit()
{
    if (!Stopped())
        return false;
    m_server.Close();
    LogLine("run stopped by the player");
    return true;
}

void CUpdateRun::FailList(const char* key, const char* fileName, int code)
{
    FailRun(m_window, m_server, ConfigText("Prepairing"), ConfigText(key) + "\n\n" + fileName, code);
}

void CUpdateRun::Run()
{
    // A run after a cancelled one works from its own lists only.
    m_revisions.clear();
    m_prepared.clear();
    m_window.SetMerging(false);
    LogPrintf("start: vhupdater %s, manual mode %d, DirectlyRun %d, WindowMode %d, installed revision %d, address %s",
              VH_VERSION, IsManualMode() ? 1 : 0, Options().DirectlyRun ? 1 : 0, Options().WindowMode ? 1 : 0,
              static_cast<int>(ReadRevision()), ConfigText("Revisions").c_str());

    m_window.SetStatus(ConfigText("Checking"));
    m_window.PostTotalPercent(0);
    m_window.PostFilePercent(0);
    m_plan = CPlanProgress{0, 0};
    for (int slept = 0; slept < 3000; slept += 50) {
        if (m_window.StopRequested() || Stopped()) {
            LogLine("run stopped by the player");
            return;
        }
        platform::Sleep(50);
    }
    RecoverWorkingFiles(m_window);

    if (!m_server.Connect(ConfigText("Revisions"))) {
        const std::uint32_t error = platform::GetLastError();
        m_server.Close();
        platform::SetLastError(error);
        LogPrintf("no connection to %s (error %u)", ConfigText("Revisions").c_str(), error);
        // The report names the step of the run the way players have always
        // quoted it.
        ReportLastError("CUpdaterDlg::Run()");
    }

    m_window.SetStatus(ConfigText("Prepairing"));
    // A signed server: nothing of it is taken before its manifest is.
    const bool signedServer = CManifestCheck::Enabled();
    m_downloads.CheckAgainst(signedServer ? &m_manifest.Accepted() : nullptr);
    if (signedServer && !m_manifest.FetchAndCheck()) {
        Quit();
        return;
    }
    if (!m_lists.DownloadList("revisions_v2.txt")) {
        if (Quit())
            return;
        FailList("FailedDownLoadList", "revisions_v2.txt", 669);
    }
    if (!m_lists.DownloadList("prepare_revision_v2.txt")) {
        if (Quit())
            return;
        FailList("FailedDownLoadPrepareList", "prepare_revision_v2.txt", 684);
    }
    if (signedServer) {
        m_manifest.CheckList("revisions_v2.txt");
        m_manifest.CheckList("prepare_revision_v2.txt");
    }
    if (!m_lists.ReadList("revisions_v2.txt", m_revisions)) {
        if (Quit())
            return;
        FailList("FailedAnalysisDownLoadList", "revisions_v2.txt", 699);
    }
    if (!m_lists.ReadList("prepare_revision_v2.txt", m_prepared)) {
        if (Quit())
            return;
        FailList("FailedAnalyDnLoadPrepareList", "prepare_revision_v2.txt", 714);
    }

    // A volume listed twice is one file: fetched and applied once (applied
    // again it would be fetched again, its file being deleted with its
    // revision).
    for (VolumeList* list : {&m_revisions, &m_prepared})
        list->erase(std::unique(list->begin(), list->end()), list->end());
    if (signedServer) {
        m_manifest.CheckListed(m_revisions);
        m_manifest.CheckListed(m_prepared);
    }
    m_plan.m_totalUnits = static_cast<std::int32_t>(2 * m_revisions.size());
    if (!m_prepared.empty())
        m_plan.m_totalUnits += static_cast<std::int32_t>(m_prepared.size());
    if (IsManualMode())
        m_plan.m_totalUnits = static_cast<std::int32_t>(m_revisions.size());
    LogPrintf("plan: %zu volumes to apply, %zu prepared, %d units", m_revisions.size(), m_prepared.size(),
              m_plan.m_totalUnits);

    m_applier.ApplyRevisions();
    if (Quit())
        return;
    m_applier.PrefetchPrepared();
    if (Quit())
        return;
    DeleteAllVolumes(m_revisions);
    ForgetGoneValidators();
    m_server.Close();

    m_window.PostTotalPercent(100);
    m_window.PostFilePercent(100);
    platform::Sleep(100);
    m_window.SetStatus(ConfigText("Complete"));
    m_window.PostButtonText(ConfigText("Start"));
    LogLine("end: complete");
    if (Options().DirectlyRun) {
        m_window.RunGame();
        m_window.EndProcess();
    }
}
