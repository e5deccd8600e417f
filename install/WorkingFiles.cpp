#include "install/WorkingFiles.h"

#include "app/Config.h"
#include "app/FatalError.h"
#include "install/InstallFiles.h"
#include "install/Visitors.h"
#include "install/WorkingName.h"
#include "platform/Kernel.h"
#include "ui/UpdaterDlg.h"

namespace {

[[noreturn]] void Fail(int code)
{
    FatalError(ConfigText("PrefixError"), code);
}

} // namespace

bool AnyWorkingFile(const char* suffix)
{
    return CFinder::Init(suffix);
}

void ReleaseBackups()
{
    CRenamer::Init();
}

void RecoverWorkingFiles(CUpdaterDlg& dlg)
{
    bool rollForward = false;
    if (CFinder::Init(kCopyingSuffix)) {
        if (CFinder::Init(kArrangeSuffix))
            Fail(587);
        CDeleter::Init(kCopyingSuffix);
        if (CFinder::Init(kCopyingSuffix))
            Fail(593);
    } else if (CFinder::Init(kArrangeSuffix)) {
        ArrangeWorkingFiles(dlg);
        rollForward = true;
    }
    if (!rollForward && CFinder::Init(kBackupSuffix))
        RepairWorkingFiles(dlg);

    CDeleter::Init(kSourceSuffix);

    if (CFinder::Init(kCopyingSuffix))
        Fail(611);
    if (CFinder::Init(kBackupSuffix))
        Fail(612);
    if (CFinder::Init(kArrangeSuffix))
        Fail(613);
    if (CFinder::Init(kSourceSuffix))
        Fail(614);

    dlg.PostFilePercent(100);
    platform::Sleep(100);
}

void ArrangeWorkingFiles(CUpdaterDlg&)
{
    if (!CFinder::Init(kArrangeSuffix))
        Fail(287);
    CRenamer::Init();
    if (CFinder::Init(kBackupSuffix))
        Fail(295);
    CDeleter::Init(kArrangeSuffix);
    if (CFinder::Init(kArrangeSuffix))
        Fail(303);
    CDeleter::Init(kSourceSuffix);
}

void RepairWorkingFiles(CUpdaterDlg& dlg)
{
    dlg.SetStatus(ConfigText("Repairing"), "");
    dlg.PostFilePercent(0);
    platform::Sleep(100);

    if (!CFinder::Init(kBackupSuffix))
        Fail(267);
    if (CFinder::Init(kArrangeSuffix))
        Fail(270);
    CRepairer::Init(dlg);
    if (CFinder::Init(kBackupSuffix))
        Fail(278);

    dlg.PostFilePercent(100);
    platform::Sleep(100);
}
