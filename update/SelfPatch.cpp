// The self-patch handover: a revision may ask, through
// release/patch/patch.ini ([SelfPatch] Run=1), that the updater start the
// game right after it has been applied and end.
#include "update/SelfPatch.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/Ini.h"
#include "settings/Revision.h"
#include "update/UpdateWindow.h"

void CSelfPatch::CheckSelfPatch(const VolumeList& revisions)
{
    const std::uint32_t run =
        platform::GetPrivateProfileInt("SelfPatch", "Run", 0, InstallFolder() + "release/patch/patch.ini");
    if (run == 0)
        return;
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    LogPrintf("self-patch handover after revision %u", installed);
    DeleteVolumesUpTo(revisions, installed);
    m_window.RunGame();
    m_window.EndProcess();
}
