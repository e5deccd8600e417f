/*
 * Runs recovery, arrangement and repair as sequences of whole-folder walks. After each step,
 * CFinder checks that no file with the settled suffix is left, and the process ends with a
 * distinct code when one is. FatalError receives the PrefixError text.
 */
#include "install/WorkingFiles.h"

#include "core/FatalError.h"
#include "install/InstallFiles.h"
#include "install/InstallProgress.h"
#include "install/Visitors.h"
#include "format/WorkingName.h"
#include "platform/Kernel.h"
#include "settings/Config.h"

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

void RecoverWorkingFiles(IInstallProgress& progress)
{
    bool rollForward = false;
    // Copies are deleted only while no file carries .arrange; when both are present the process
    // ends.
    if (CFinder::Init(kCopyingSuffix)) {
        if (CFinder::Init(kArrangeSuffix))
            Fail(587);
        CDeleter::Init(kCopyingSuffix);
        if (CFinder::Init(kCopyingSuffix))
            Fail(593);
    } else if (CFinder::Init(kArrangeSuffix)) {
        ArrangeWorkingFiles(progress);
        rollForward = true;
    }
    // After a roll-forward the backups have already been renamed, so the repair runs only when the
    // revision rolls back.
    if (!rollForward && CFinder::Init(kBackupSuffix))
        RepairWorkingFiles(progress);

    // Source files left by a merge are dropped in every case.
    CDeleter::Init(kSourceSuffix);

    if (CFinder::Init(kCopyingSuffix))
        Fail(611);
    if (CFinder::Init(kBackupSuffix))
        Fail(612);
    if (CFinder::Init(kArrangeSuffix))
        Fail(613);
    if (CFinder::Init(kSourceSuffix))
        Fail(614);

    progress.PostFilePercent(100);
    platform::Sleep(100);
}

void ArrangeWorkingFiles(IInstallProgress&)
{
    if (!CFinder::Init(kArrangeSuffix))
        Fail(287);
    // Renaming comes before any deletion, so an interruption after the first rename leaves
    // .arrange files, which the next start rolls forward.
    CRenamer::Init();
    if (CFinder::Init(kBackupSuffix))
        Fail(295);
    CDeleter::Init(kArrangeSuffix);
    if (CFinder::Init(kArrangeSuffix))
        Fail(303);
    CDeleter::Init(kSourceSuffix);
}

void RepairWorkingFiles(IInstallProgress& progress)
{
    progress.SetStatus(ConfigText("Repairing"), "");
    progress.PostFilePercent(0);
    platform::Sleep(100);

    if (!CFinder::Init(kBackupSuffix))
        Fail(267);
    if (CFinder::Init(kArrangeSuffix))
        Fail(270);
    CRepairer::Init(progress);
    if (CFinder::Init(kBackupSuffix))
        Fail(278);

    progress.PostFilePercent(100);
    platform::Sleep(100);
}
