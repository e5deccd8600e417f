// What the update run needs of the installation-files component.
//
// Every operation runs on the update worker thread. The directory walks
// move the process's current folder and set it back to the installation
// folder when they are done. Every failure that cannot be passed over ends
// the process (FatalError or ReportLastError); these operations return only
// when the installation is in the state they promise.
#pragma once

#include <string>

class IInstallProgress;
struct PatchVolume;
struct ApplyResult;

// Applies one volume of the plan. A numbered volume does nothing and gives
// true; the final volume (R.zip) extracts the revision's split archive over
// the installation folder and merges changed packages, posting status and
// progress through progress. False: the application stopped (also on a stop
// request, which is polled between entries and between the blocks of each
// entry), with result filled as far as the cause is known. Clears the
// merging flag on every path.
bool ApplyPatchArchive(IInstallProgress& progress, const PatchVolume& volume, ApplyResult& result);

// Settles what an interrupted earlier run left behind (".copying",
// ".arrange", ".backup" and ".source" working copies), before anything is
// downloaded.
void RecoverWorkingFiles(IInstallProgress& progress);

// Settles released backups (".arrange" copies) after an applied volume.
void ArrangeWorkingFiles(IInstallProgress& progress);

// Renames every ".backup" file of the installation to ".arrange"
// (CRenamer::Init).
void ReleaseBackups();

// True when the name of any file of the installation contains the suffix,
// found without regard to case (CFinder::Init).
bool AnyWorkingFile(const char* suffix);

// The last-error report: box "%s failed with error %d: %s" with where, the
// platform's last error and its text; the process ends with that code.
[[noreturn]] void ReportLastError(const std::string& where);
