// The application loop of the update run: download, apply, settle and record
// each listed volume in order; then prefetch at most one prepared volume.
#include "app/Config.h"
#include "app/FatalError.h"
#include "app/Revision.h"
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "ui/UpdaterDlg.h"
#include "update/Log.h"
#include "update/RevisionList.h"

void CUpdaterDlg::ApplyRevisions(platform::CInternetSession& session)
{
    const std::size_t n = m_revisions.size();
    std::size_t j = 0;
    while (j < n) {
        const int r = DownloadVolume(m_revisions, j);
        if (r == 0) {
            if (Stopped())
                return;
            FailDownload(m_revisions[j], 855, session);
        }
        if (r == 3)
            continue;
        ApplyVolume(j);
        if (Stopped())
            return;
        const auto installed = static_cast<std::uint32_t>(ReadRevision());
        DeleteVolumesOf(m_revisions, installed);
        CheckSelfPatch();
        ++j;
    }
}

void CUpdaterDlg::ApplyVolume(std::size_t index)
{
    if (StopRequested() || index >= m_revisions.size())
        return;
    const PatchVolume volume = m_revisions[index];
    ApplyResult result;
    if (!ApplyPatchArchive(*this, volume, result)) {
        m_merging = 0;
        if (m_stopRequested)
            return;
        SetStatus(ConfigText("Updating"), ConfigText("Fail"));
        std::string message;
        switch (result.code) {
        case 1:
            // The damaged files are fetched again by the next run.
            DeleteVolumesUpTo(m_revisions, volume.revision);
            message = ConfigText("BadZipFileReDownLoad") + "\n\n" + result.message;
            break;
        case 0:
            message = result.message;
            break;
        case 2:
            message = ConfigText("Bad_IPF_File") + "\n\n" + result.message;
            break;
        default:
            message = ConfigText("FailedUpdateFile");
            break;
        }
        LogPrintf("box: %s (987)", message.c_str());
        WaitForWindow();
        FatalError(message, 987);
    }
    ReleaseBackups();
    if (AnyWorkingFile(".arrange"))
        ArrangeWorkingFiles(*this);
    if (volume.isLast) {
        WriteRevision(static_cast<std::int32_t>(volume.revision));
        LogPrintf("revision %u recorded", volume.revision);
    }
    ++m_doneUnits;
    PostTotalPercent(m_totalUnits > 0 ? m_doneUnits * 100 / m_totalUnits : 100);
    platform::Sleep(100);
}

void CUpdaterDlg::PrefetchPrepared(platform::CInternetSession& session)
{
    if (m_prepared.empty())
        return;
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    if (installed >= m_prepared.front().revision) {
        m_doneUnits = m_totalUnits;
        return;
    }
    for (std::size_t i = 0; i < m_prepared.size();) {
        const int r = DownloadVolume(m_prepared, i);
        if (r == 0) {
            if (Stopped())
                return;
            FailDownload(m_prepared[i], 936, session);
        }
        if (r == 1)
            return;
        if (r == 2)
            ++i;
    }
}
