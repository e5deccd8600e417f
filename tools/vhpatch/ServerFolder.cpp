#include "tools/vhpatch/ServerFolder.h"

#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/ZipErrors.h"

#include "platform/BigFile.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipVolumeStore.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace vhpatch {

namespace {

// Moves from to to, failing when to exists. A hard link is the one standard
// move that refuses to replace; where links are not possible (some file
// systems), the test beforehand has to do.
void MoveNoReplace(const std::string& from, const std::string& to)
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(FsPath(to), error)))
        Fail(to, "exists already; nothing was replaced");
    fs::create_hard_link(FsPath(from), FsPath(to), error);
    if (!error) {
        fs::remove(FsPath(from), error);
        if (error)
            Fail(from, "cannot be removed after linking it to " + to + ": " + error.message());
        return;
    }
    if (error == std::errc::file_exists)
        Fail(to, "exists already; nothing was replaced");
    error.clear();
    fs::rename(FsPath(from), FsPath(to), error);
    if (error)
        Fail(to, "cannot be put in place: " + error.message());
}

} // namespace

CServerLock::CServerLock(const std::string& serverFolder) : m_path(serverFolder + "/" + kLockName)
{
    std::error_code error;
    if (fs::create_directory(FsPath(m_path), error))
        return;
    if (error)
        Fail(m_path, "cannot be created: " + error.message());
    Fail(m_path, "exists: another vhpatch is changing this server folder (if none runs, remove " +
                     std::string(kLockName) + ")");
}

CServerLock::~CServerLock()
{
    std::error_code error;
    fs::remove(FsPath(m_path), error);
}

CStaging::CStaging(const std::string& serverFolder) : m_server(serverFolder)
{
    std::error_code error;
    if (!fs::is_directory(FsPath(serverFolder), error))
        Fail(serverFolder, "is not a folder");
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string path = serverFolder + "/" + kStagingPrefix + suffix;
        if (fs::create_directory(FsPath(path), error)) {
            m_path = path;
            return;
        }
        if (error)
            Fail(path, "cannot be created: " + error.message());
    }
    Fail(serverFolder, "no staging folder could be created");
}

CStaging::~CStaging()
{
    std::error_code error;
    fs::remove_all(FsPath(m_path), error);
    if (error)
        Warn(m_path + ": could not be removed: " + error.message());
}

void CStaging::Publish(const std::vector<std::string>& names)
{
    try {
        for (const std::string& name : names) {
            MoveNoReplace(File(name), m_server + "/" + name);
            m_published.push_back(name);
        }
    } catch (...) {
        Unpublish();
        throw;
    }
}

void CStaging::Unpublish()
{
    for (auto it = m_published.rbegin(); it != m_published.rend(); ++it) {
        std::error_code error;
        fs::rename(FsPath(m_server + "/" + *it), FsPath(File(*it)), error);
        if (error)
            Warn(m_server + "/" + *it + ": could not be taken back: " + error.message());
    }
    m_published.clear();
}

void CStaging::ReplaceFile(const std::string& name, const std::string& text)
{
    const std::string temporary = File(name + ".new");
    try {
        platform::CZipBigFile file;
        file.Open(temporary, platform::CZipBigFile::modeCreate);
        file.Write(text.data(), text.size());
        file.Flush();
        file.Close();
    } catch (...) {
        RethrowAsToolError(temporary);
    }
    std::error_code error;
    fs::rename(FsPath(temporary), FsPath(m_server + "/" + name), error);
    if (error)
        Fail(m_server + "/" + name, "cannot be replaced: " + error.message());
}

std::vector<PatchVolume> VolumesOnDisk(const std::string& folder, std::uint32_t revision)
{
    std::vector<PatchVolume> volumes;
    const std::string prefix = std::to_string(revision) + ".z";
    std::error_code error;
    fs::directory_iterator it(FsPath(folder), error);
    if (error)
        Fail(folder, "cannot be read: " + error.message());
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            Fail(folder, "cannot be read: " + error.message());
        const std::string name = FsName(it->path().filename());
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        if (rest == "ip") {
            volumes.push_back({true, revision, 0});
        } else if (rest.size() >= 2 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   rest.size() <= 4) {
            const auto part = static_cast<std::uint32_t>(std::stoul(rest));
            char expected[16];
            std::snprintf(expected, sizeof expected, "%02u", part);
            if (rest == expected && part > 0)
                volumes.push_back({false, revision, part});
        }
    }
    std::sort(volumes.begin(), volumes.end(), VolumeLess);
    return volumes;
}

std::vector<std::string> LinesOfBuiltRevision(const std::string& folder, std::uint32_t revision)
{
    const std::vector<PatchVolume> volumes = VolumesOnDisk(folder, revision);
    const PatchVolume last{true, revision, 0};
    if (std::find(volumes.begin(), volumes.end(), last) == volumes.end())
        Fail(folder + "/" + VolumeFileName(last), "does not exist; build revision " + std::to_string(revision) + " first");
    const std::uint32_t numbered = ArchiveLastDisk(folder + "/" + VolumeFileName(last));
    for (std::uint32_t part = 1; part <= numbered; ++part) {
        const PatchVolume volume{false, revision, part};
        if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end())
            Fail(folder + "/" + VolumeFileName(volume), "does not exist, but " + VolumeFileName(last) + " needs it");
    }
    return ListLines(revision, numbered);
}

std::uint32_t ArchiveLastDisk(const std::string& zipPath)
{
    try {
        CZipVolumeStore store;
        store.Open(zipPath, platform::CZipBigFile::modeRead);
        CZipDirectory directory;
        directory.Read(store);
        store.Close();
        return directory.m_thisDisk;
    } catch (...) {
        RethrowAsToolError(zipPath);
    }
}

} // namespace vhpatch
