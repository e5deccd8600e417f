// Interim bodies of the installation-files operations the update run calls:
// no working copies to settle, every volume applies without extracting.
// Replaced by the installation-files component.
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "ui/UpdaterDlg.h"

#include <cstdio>

bool ApplyPatchArchive(CUpdaterDlg& dlg, const PatchVolume&, ApplyResult&)
{
    dlg.m_merging = 0;
    return !dlg.m_stopRequested;
}

void RecoverWorkingFiles(CUpdaterDlg&) {}

void ArrangeWorkingFiles(CUpdaterDlg&) {}

void ReleaseBackups() {}

bool AnyWorkingFile(const char*)
{
    return false;
}

void ReportLastError(const std::string& where)
{
    const std::uint32_t code = platform::GetLastError();
    std::fprintf(stderr, "%s failed with error %u: %s\n", where.c_str(), code, platform::GetLastErrorText().c_str());
    platform::ExitProcess(code >= 1 && code <= 255 ? static_cast<int>(code) : 1);
}
