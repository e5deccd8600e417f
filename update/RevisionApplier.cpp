#include "update/RevisionApplier.h"

#include "core/FatalError.h"
#include "core/Log.h"
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "settings/Config.h"
#include "settings/Revision.h"
#include "update/PlanProgress.h"
#include "update/RunFailure.h"
#include "update/SelfPatch.h"
#include "update/UpdateWindow.h"
#include "update/VolumeDownloads.h"

bool CRevisionApplier::Stopped()
{
    if (!m_parts.window.IsStopRequested())
        return false;
    m_parts.window.SetMerging(false);
    return true;
}

void CRevisionApplier::FailDownload(const PatchVolume& volume, int code)
{
    FailRun(m_parts.window, m_parts.server, ConfigText("Downloading"),
            VolumeFileName(volume) + " " + ConfigText("FailedDownLoadFile"), code);
}

void CRevisionApplier::ApplyRevisions()
{
    const std::size_t n = m_revisions.size();
    std::size_t j = 0;
    while (j < n) {
        const DownloadResult r = m_parts.downloads.DownloadVolume(m_revisions, j);
        if (r == DownloadResult::Failed) {
            if (Stopped())
                return;
            FailDownload(m_revisions[j], 855);
        }
        if (r == DownloadResult::TimedOut)
            continue;
        ApplyVolume(j);
        if (Stopped())
            return;
        const auto installed = static_cast<std::uint32_t>(ReadRevision());
        DeleteVolumesOf(m_revisions, installed);
        m_parts.selfPatch.CheckSelfPatch(m_revisions);
        ++j;
    }
}

void CRevisionApplier::ApplyVolume(std::size_t index)
{
    IUpdateWindow& window = m_parts.window;
    if (window.StopRequested() || index >= m_revisions.size())
        return;
    const PatchVolume volume = m_revisions[index];
    ApplyResult result;
    if (!ApplyPatchArchive(window, volume, result)) {
        window.SetMerging(false);
        if (window.IsStopRequested())
            return;
        window.SetStatus(ConfigText("Updating"), ConfigText("Fail"));
        std::string message;
        switch (result.code) {
        case ApplyFailure::DamagedPatch:
            // The damaged files are fetched again by the next run.
            DeleteVolumesUpTo(m_revisions, volume.revision);
            message = ConfigText("BadZipFileReDownLoad") + "\n\n" + result.message;
            break;
        case ApplyFailure::FileError:
            message = result.message;
            break;
        case ApplyFailure::DamagedPackage:
            message = ConfigText("Bad_IPF_File") + "\n\n" + result.message;
            break;
        case ApplyFailure::Other:
            message = ConfigText("FailedUpdateFile");
            break;
        }
        window.WaitForWindow(1000);
        FatalError(message, 987);
    }
    ReleaseBackups();
    if (AnyWorkingFile(".arrange"))
        ArrangeWorkingFiles(window);
    if (volume.isLast) {
        WriteRevision(static_cast<std::int32_t>(volume.revision));
        LogPrintf("revision %u recorded", volume.revision);
    }
    m_parts.plan.StepDone(window);
    platform::Sleep(100);
}

void CRevisionApplier::PrefetchPrepared()
{
    if (m_prepared.empty())
        return;
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    if (installed >= m_prepared.front().revision) {
        m_parts.plan.m_doneUnits = m_parts.plan.m_totalUnits;
        return;
    }
    for (std::size_t i = 0; i < m_prepared.size();) {
        const DownloadResult r = m_parts.downloads.DownloadVolume(m_prepared, i);
        if (r == DownloadResult::Failed) {
            if (Stopped())
                return;
            FailDownload(m_prepared[i], 936);
        }
        if (r == DownloadResult::CompletedWithTransfer)
            return;
        if (r == DownloadResult::CompletedWithoutTransfer)
            ++i;
    }
}
