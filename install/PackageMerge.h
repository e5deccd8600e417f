// The merge of a patch's package source into an installed game package.
//
// A patch delivers, for an installed name.ipf, the package name.ipf.source
// that holds only the changed entries. The merge builds the new package as
// name.ipf.copying: the bytes in front of the installed package's first
// entry and its archive comment, as they are; every installed entry whose
// name (deciphered, without regard to case) the source does not carry,
// copied exactly as stored; then every file entry of the source (directory
// entries are skipped; of several source entries of one name the last one
// counts): an encrypted one copied exactly as stored too, its data
// deciphered, inflated and CRC-checked on the way (a damaged one refuses the
// merge as damaged patch data); one stored without encryption deciphered
// (no password), inflated, deflated and enciphered anew, so that every
// entry of the package stays enciphered with the package password. The
// result has the entries, names and data of the installed package after
// each source entry replaced all entries of its name. It then takes the installed package's place through
// CWorkingCopy (the installed file kept as name.ipf.backup), so the
// installed package is never half-written.
//
// Sets the merging flag (the caller clears it). Threads: the update worker;
// two helpers of its own while it runs (the check of copied entries, the
// flush of the new package behind the merge).
#pragma once

#include <string>

class IInstallProgress;
struct ApplyResult;

// packagePath: the installed package's full path; the source is
// packagePath + ".source". statusPrefix: "R.zip " of the revision. True:
// the package holds every source entry. False: stopped by the player
// (result untouched, package untouched) or failed, with result filled:
// 1 the source is damaged (message: installation folder + statusPrefix),
// 2 the installed package is damaged (its path), 0 a file error (the
// platform's text), 3 anything else.
bool MergePackage(IInstallProgress& progress, const std::string& packagePath, const std::string& statusPrefix,
                  ApplyResult& result);
