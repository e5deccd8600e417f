// The self-patch handover: a revision may ask, through
// release/patch/patch.ini ([SelfPatch] Run=1), that the updater start the
// game right after it has been applied and end.
#include "app/Revision.h"
#include "app/Updater.h"
#include "platform/Ini.h"
#include "ui/UpdaterDlg.h"
#include "update/Log.h"
#include "update/RevisionList.h"

void CUpdaterDlg::CheckSelfPatch()
{
    const std::uint32_t run =
        platform::GetPrivateProfileInt("SelfPatch", "Run", 0, InstallFolder() + "release/patch/patch.ini");
    if (run == 0)
        return;
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    LogPrintf("self-patch handover after revision %u", installed);
    DeleteVolumesUpTo(m_revisions, installed);
    RunGame();
    EndProcess();
}
