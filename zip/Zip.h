// The zip archive component.
//
// Offers CZipPackage (ZipPackage.h): zip archives in one file or split into
// volumes base.z01, base.z02, ..., base.zip; stored and deflated entries;
// traditional PKWARE encryption; the package-name cipher of game packages
// (.ipf) with the fixed package password (PackagePassword(), ZipCipher.h);
// extraction with progress messages posted to a platform::CMessageTarget.
// Failures of damaged archives are CZipException (ZipException.h) with the
// cause codes the callers turn into messages; file errors are
// platform::CBigFileException.
//
// Beyond reading, writing and deleting entries, a package merge uses:
// - CopyEntryRaw(source, index): an entry of one open archive copied into
//   another being written, exactly as stored (no decryption, no
//   recompression; enciphered names stay as they are), at disk speed;
//   with its check, the data deciphered, inflated and CRC-checked from the
//   same reads; CopyEntriesChecked(source, indices, observer) does the same
//   for many entries, in batches whose data are deciphered side by side
//   and checked on a thread of their own;
// - EntryHeader(index) / GetEntryInfo: entries read by number, with their
//   name text (the deciphered name of a package entry) and stored name;
// - ExtractEntryTo(index, path): one entry written to a chosen file.
//
// Split volumes are written by cutting a finished single-file archive
// (ZipSplitWriter.h: ReadZipLayout, PlanZipSplit, WriteZipSplit).
//
// Layers, bottom up: platform::CZipBigFile (one file), CZipVolumeStore
// (volumes), CZipCipher (encryption), CZipInflater / CZipDeflater (zlib raw
// streams), CZipDirectory (central directory and the name index), and
// CZipPackage on top.
#pragma once

#include "zip/ZipCipher.h"
#include "zip/ZipEntryHeader.h"
#include "zip/ZipException.h"
#include "zip/ZipPackage.h"
