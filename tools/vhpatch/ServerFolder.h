// The patch server's folder: its lists, its volumes, and how new files
// enter it.
//
// Nothing half-written ever stands under a published name: new files are
// made in a staging folder inside the server folder (".vhpatch-tmp-..."),
// then moved into place only when all of them are complete, volumes first
// and lists last; a list is replaced by renaming a complete copy over it.
// A failure on the way moves back what was already moved, and the staging
// folder is removed with everything in it when its object goes.
#pragma once

#include "tools/vhpatch/RevisionList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vhpatch {

inline constexpr const char* kStagingPrefix = ".vhpatch-tmp-";
inline constexpr const char* kLockName = ".vhpatch-lock";

// Keeps other vhpatch commands from changing the same server folder at the
// same time (they would each append to the list they read, and one would
// lose the other's lines). Held while the object lives. A lock left by a
// process that died stays until the operator removes it; the refusal says so.
class CServerLock {
public:
    explicit CServerLock(const std::string& serverFolder);
    ~CServerLock();
    CServerLock(const CServerLock&) = delete;
    CServerLock& operator=(const CServerLock&) = delete;

private:
    std::string m_path;
};

class CStaging {
public:
    // Creates a fresh staging folder in serverFolder (which must exist).
    explicit CStaging(const std::string& serverFolder);
    ~CStaging();
    CStaging(const CStaging&) = delete;
    CStaging& operator=(const CStaging&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // Moves the named files of the staging folder into the server folder.
    // None of them may exist there yet. On failure the files already moved
    // go back, and CToolError names the file.
    void Publish(const std::vector<std::string>& names);
    // Takes back files Publish moved (used when a later step fails).
    void Unpublish();
    // Replaces (or creates) the server folder's file name with text, through
    // a complete, flushed copy renamed over it.
    void ReplaceFile(const std::string& name, const std::string& text);

private:
    std::string m_server;
    std::string m_path;
    std::vector<std::string> m_published;
};

// The volume files of revision that lie in folder, in list order.
std::vector<PatchVolume> VolumesOnDisk(const std::string& folder, std::uint32_t revision);

// The list lines of a revision already built in folder: its volumes must
// lie there complete (R.z01..R.zK as the archive's end record counts them,
// and R.zip). CToolError names what is missing.
std::vector<std::string> LinesOfBuiltRevision(const std::string& folder, std::uint32_t revision);

// The volume number that the end record of the archive zipPath gives itself
// (0 for a single-file archive; K for R.zip after R.z01..R.zK).
std::uint32_t ArchiveLastDisk(const std::string& zipPath);

} // namespace vhpatch
