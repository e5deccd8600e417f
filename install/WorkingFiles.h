// The procedures that settle working copies: the recovery at start, the
// arrangement after an applied revision, and the repair of backups.
//
// The rule: while no file carries ".arrange", an interrupted revision rolls
// back to its backups; once any file carries ".arrange", it rolls forward
// and the backups are dropped. Each procedure returns with the installation
// clean of what it settles, or ends the process (FatalError with the
// PrefixError text and its code, or ReportLastError inside the walks).
//
// RecoverWorkingFiles and ArrangeWorkingFiles are declared in
// InstallFiles.h for the update run.
#pragma once

class IInstallProgress;

// Restores every ".backup" over its base file, with progress (status
// Repairing).
void RepairWorkingFiles(IInstallProgress& progress);
