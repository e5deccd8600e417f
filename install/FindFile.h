// The directory walker: one recursive, depth-first walk of a folder tree
// that hands every file to a visitor.
//
// CFindFile is one directory enumeration (the record of the entry last found
// and the search handle). CFileFinder adds the walk: Find makes each folder
// the current directory in turn, so that the visitor's OnFindFile and
// OnFindDirectory receive bare names that are valid where the walk stands.
//
// Order: every file of a folder, then each of its subfolders in the order
// found (files first, then its own subfolders), each subfolder reported to
// OnFindDirectory after its contents. Entries named ".svn" (any case, file or
// folder) are passed over with everything beneath them, and so is a symbolic
// link to a folder: the walk never leaves the tree it was given. A link to a
// file is reported like a file (IsLink tells it apart).
//
// Threads: the walk moves the process's current directory; only one walk may
// run at a time, on the update worker, and every other thread must use
// absolute paths meanwhile. Failures the walk cannot get past end the
// process through ReportLastError.
#pragma once

#include "platform/FileSystem.h"

#include <string>

class CFindFile {
public:
    CFindFile() = default;
    virtual ~CFindFile();
    CFindFile(const CFindFile&) = delete;
    CFindFile& operator=(const CFindFile&) = delete;

    // Ends an enumeration that is still open (for instance one a visitor
    // cut short); harmless when none is.
    void Close();
    bool IsOpen() const { return m_handle != platform::INVALID_FIND_HANDLE; }

protected:
    // Starts the enumeration of pattern in the current directory; an
    // enumeration still open is closed first. False with the platform's last
    // error set when it cannot start.
    bool FindFirst(const std::string& pattern);
    // The next entry; false with the last error set (18 at the end).
    bool FindNext();

    platform::FindData m_findData;
    platform::HFIND m_handle = platform::INVALID_FIND_HANDLE;
};

class CFileFinder : public CFindFile {
public:
    // Walks the tree under path, enumerating every folder with pattern.
    // True when the walk of path went through (the current directory is then
    // path itself); false when nothing in path matches the pattern or a
    // visitor stopped the walk at this level. The caller sets the current
    // directory back.
    bool Find(const std::string& path, const std::string& pattern);

protected:
    // Each file found; false ends the walk of the folder being walked (its
    // remaining files and all its subfolders are skipped).
    virtual bool OnFindFile(const platform::FindData& findData) = 0;
    // Each subfolder, after its contents; false ends the walk of the folder
    // that holds it.
    virtual bool OnFindDirectory(const platform::FindData& findData) = 0;
};
