// The visitors that find, count, delete, rename and restore working copies
// anywhere under the installation folder.
//
// Each Init walks the whole installation folder once with a fresh visitor
// (CFileFinder), sets the current directory back to the installation folder
// and closes an enumeration a visitor left open. A file matches a suffix when
// its name contains it anywhere, without regard to case (WorkingName.h).
// Every file operation that fails ends the process through ReportLastError
// with the visitor's own text; nothing here returns a failure.
//
// Threads: the update worker only (the walks move the current directory).
#pragma once

#include "install/FindFile.h"

#include <string>

class IInstallProgress;

// Finds whether any file matches; stops at the first.
class CFinder : public CFileFinder {
public:
    explicit CFinder(std::string suffix) : m_suffix(std::move(suffix)) {}
    static bool Init(const std::string& suffix);
    bool Found() const { return m_found; }

protected:
    bool OnFindFile(const platform::FindData& findData) override;
    bool OnFindDirectory(const platform::FindData&) override { return true; }

private:
    std::string m_suffix;
    bool m_found = false;
};

// Counts the matching files.
class CCounter : public CFileFinder {
public:
    explicit CCounter(std::string suffix) : m_suffix(std::move(suffix)) {}
    // The number of matching files (the walk reports "CFinder::Init()").
    static unsigned Init(const std::string& suffix);
    unsigned Count() const { return m_count; }

protected:
    bool OnFindFile(const platform::FindData& findData) override;
    bool OnFindDirectory(const platform::FindData&) override { return true; }

private:
    std::string m_suffix;
    unsigned m_count = 0;
};

// Deletes every matching file (read-only ones too).
class CDeleter : public CFileFinder {
public:
    explicit CDeleter(std::string suffix) : m_suffix(std::move(suffix)) {}
    static void Init(const std::string& suffix);

protected:
    bool OnFindFile(const platform::FindData& findData) override;
    bool OnFindDirectory(const platform::FindData&) override { return true; }

private:
    std::string m_suffix;
};

// Releases every backup: X.backup is renamed to X.arrange. An existing
// X.arrange is not replaced: the process ends.
class CRenamer : public CFileFinder {
public:
    static void Init();

protected:
    bool OnFindFile(const platform::FindData& findData) override;
    bool OnFindDirectory(const platform::FindData&) override { return true; }
};

// Restores every backup over its base file (X.backup replaces X, which keeps
// its installed letter case), posting the share done to the window.
class CRepairer : public CFileFinder {
public:
    explicit CRepairer(IInstallProgress& progress) : m_progress(progress) {}
    static void Init(IInstallProgress& progress);

protected:
    bool OnFindFile(const platform::FindData& findData) override;
    bool OnFindDirectory(const platform::FindData&) override { return true; }

private:
    IInstallProgress& m_progress;
    unsigned m_total = 0;
    unsigned m_done = 0;
};
