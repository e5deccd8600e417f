#include "platform/FileSystem.h"

#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/posix/FolderNames.h"
#include "platform/posix/Names.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

struct FindContext {
    DIR* dir = nullptr;
    std::string pattern;
    // Set for a search of one plain name: the single result was delivered.
    bool single = false;

    ~FindContext()
    {
        if (dir)
            closedir(dir);
    }
};

namespace {

std::uint32_t AttributesOf(const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    std::uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    if ((info.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

void Fill(FindData& data, const struct stat& info, std::string name)
{
    data.attributes = AttributesOf(info);
    data.size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    data.creationTime = info.st_ctime;
    data.lastAccessTime = info.st_atime;
    data.lastWriteTime = info.st_mtime;
    data.name = std::move(name);
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// stat that falls back to the link itself for a dangling symbolic link;
// link tells whether the entry is a symbolic link.
bool StatEntry(int dirFd, const char* name, struct stat& info, bool& link)
{
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    link = S_ISLNK(info.st_mode);
    if (link) {
        struct stat target{};
        if (fstatat(dirFd, name, &target, 0) == 0)
            info = target;
    }
    return true;
}

// The folder holding a resolved path, and the path's last component.
std::string FolderOf(const std::string& resolved)
{
    const std::size_t slash = resolved.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : resolved.substr(0, slash);
}

std::string_view LeafOf(const std::string& resolved)
{
    const std::size_t slash = resolved.rfind('/');
    return slash == std::string::npos ? std::string_view(resolved) : std::string_view(resolved).substr(slash + 1);
}

// One of our own renames or deletions, told to the remembered listings of
// the folders it changes (FolderNames.h).
class CFolderEdit {
public:
    CFolderEdit(const std::string& from, const std::string& to)
        : m_from(from), m_to(to), m_fromFolder(FolderOf(from)), m_toFolder(to.empty() ? m_fromFolder : FolderOf(to)),
          m_fromBefore(StampFolder(-1, m_fromFolder)),
          m_toBefore(m_toFolder == m_fromFolder ? m_fromBefore : StampFolder(-1, m_toFolder))
    {
    }

    void Done()
    {
        const std::string_view added = m_to.empty() ? std::string_view() : LeafOf(m_to);
        if (m_toFolder == m_fromFolder) {
            NoteFolderChange(m_fromBefore, -1, m_fromFolder, LeafOf(m_from), added);
        } else {
            NoteFolderChange(m_fromBefore, -1, m_fromFolder, LeafOf(m_from), {});
            NoteFolderChange(m_toBefore, -1, m_toFolder, {}, added);
        }
    }

private:
    const std::string& m_from;
    const std::string& m_to;
    std::string m_fromFolder;
    std::string m_toFolder;
    FolderStamp m_fromBefore;
    FolderStamp m_toBefore;
};

bool NextMatch(FindContext& context, FindData& data)
{
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(context.dir);
        if (!entry) {
            if (errno != 0)
                SetLastErrorFromErrno(errno);
            else
                SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        if (!NameMatchesPattern(entry->d_name, context.pattern))
            continue;
        struct stat info{};
        bool link = false;
        if (!StatEntry(dirfd(context.dir), entry->d_name, info, link))
            continue; // gone since readdir
        Fill(data, info, entry->d_name);
        if (link)
            data.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return true;
    }
}

} // namespace

HFIND FindFirstFile(const std::string& pattern, FindData& data)
{
    const PathParts parts = SplitPath(pattern);
    const std::string folderPart = parts.drive + parts.dir;
    const std::string namePart = parts.name + parts.ext;
    const std::string folder = folderPart.empty() ? std::string(".") : ResolvePath(folderPart);

    if (namePart.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FIND_HANDLE;
    }

    if (!HasWildcard(namePart)) {
        const std::string path = ResolvePath(JoinPath(folderPart, namePart));
        struct stat info{};
        bool link = false;
        if (!StatEntry(AT_FDCWD, path.c_str(), info, link)) {
            SetLastErrorForPath(errno, path);
            return INVALID_FIND_HANDLE;
        }
        auto* context = new FindContext;
        context->single = true;
        Fill(data, info, std::string(BaseName(path)));
        if (link)
            data.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return context;
    }

    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        const int err = errno;
        SetLastErrorFromErrno(err, err == ENOENT || err == ENOTDIR);
        return INVALID_FIND_HANDLE;
    }
    auto* context = new FindContext;
    context->dir = dir;
    context->pattern = namePart;
    if (!NextMatch(*context, data)) {
        delete context;
        if (GetLastError() == ERROR_NO_MORE_FILES)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FIND_HANDLE;
    }
    return context;
}

bool FindNextFile(HFIND handle, FindData& data)
{
    if (handle == INVALID_FIND_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (handle->single) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    return NextMatch(*handle, data);
}

void FindClose(HFIND handle) { delete handle; }

CFindHandle& CFindHandle::operator=(CFindHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = INVALID_FIND_HANDLE;
    }
    return *this;
}

bool CFindHandle::First(const std::string& pattern, FindData& data)
{
    Close();
    m_handle = FindFirstFile(pattern, data);
    return IsOpen();
}

bool CFindHandle::Next(FindData& data) { return FindNextFile(m_handle, data); }

void CFindHandle::Close()
{
    FindClose(m_handle);
    m_handle = INVALID_FIND_HANDLE;
}

std::uint32_t GetFileAttributes(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    struct stat info{};
    if (stat(resolved.c_str(), &info) != 0) {
        SetLastErrorForPath(errno, resolved);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(info);
}

bool SetFileAttributes(const std::string& path, std::uint32_t attributes)
{
    const std::string resolved = ResolvePath(path);
    struct stat info{};
    if (lstat(resolved.c_str(), &info) != 0) {
        SetLastErrorForPath(errno, resolved);
        return false;
    }
    if (S_ISLNK(info.st_mode))
        return true;
    // A folder's read-only mark does not stop Windows from changing its
    // content; never take the write permission from a folder.
    if (S_ISDIR(info.st_mode))
        return true;
    mode_t mode = info.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode != (info.st_mode & 07777) && chmod(resolved.c_str(), mode) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    struct stat info{};
    if (lstat(resolved.c_str(), &info) != 0) {
        SetLastErrorForPath(errno, resolved);
        return false;
    }
    if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::string none;
    CFolderEdit edit(resolved, none);
    if (unlink(resolved.c_str()) != 0) {
        SetLastErrorForPath(errno, resolved);
        return false;
    }
    edit.Done();
    return true;
}

bool MoveFile(const std::string& from, const std::string& to)
{
    const std::string source = ResolvePath(from);
    struct stat sourceInfo{};
    if (lstat(source.c_str(), &sourceInfo) != 0) {
        SetLastErrorForPath(errno, source);
        return false;
    }
    std::string target = ResolvePath(to);
    struct stat targetInfo{};
    if (lstat(target.c_str(), &targetInfo) == 0) {
        if (targetInfo.st_dev != sourceInfo.st_dev || targetInfo.st_ino != sourceInfo.st_ino) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        // The same file under another letter case: rename to the name given.
        const std::string_view given = BaseName(to);
        target = target.substr(0, target.size() - BaseName(target).size()) + std::string(given);
        if (target == source)
            return true;
        CFolderEdit edit(source, target);
        if (rename(source.c_str(), target.c_str()) != 0) {
            SetLastErrorForPath(errno, target);
            return false;
        }
        edit.Done();
        return true;
    }
    CFolderEdit edit(source, target);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        edit.Done();
        return true;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // The file system cannot rename without replacing: a hard link
        // fails on an existing target, which is the test we need.
        if (!S_ISDIR(sourceInfo.st_mode)) {
            if (link(source.c_str(), target.c_str()) == 0) {
                unlink(source.c_str());
                return true;
            }
            err = errno;
        } else if (lstat(target.c_str(), &targetInfo) == 0) {
            err = EEXIST;
        } else if (rename(source.c_str(), target.c_str()) == 0) {
            return true;
        } else {
            err = errno;
        }
    }
    SetLastErrorForPath(err, target);
    return false;
}

bool MoveFileEx(const std::string& from, const std::string& to, std::uint32_t flags)
{
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0)
        return MoveFile(from, to);
    const std::string source = ResolvePath(from);
    const std::string target = ResolvePath(to);
    struct stat targetInfo{};
    if (lstat(target.c_str(), &targetInfo) == 0 && (S_ISDIR(targetInfo.st_mode) || (targetInfo.st_mode & S_IWUSR) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    CFolderEdit edit(source, target);
    if (rename(source.c_str(), target.c_str()) != 0) {
        SetLastErrorForPath(errno, target);
        return false;
    }
    edit.Done();
    return true;
}

bool CreateDirectory(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    if (mkdir(resolved.c_str(), 0777) != 0) {
        const int err = errno;
        SetLastErrorFromErrno(err, err == ENOENT);
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    if (rmdir(resolved.c_str()) != 0) {
        const int err = errno;
        if (err == ENOTEMPTY || err == EEXIST)
            SetLastError(ERROR_DIR_NOT_EMPTY);
        else if (err == ENOTDIR)
            SetLastError(ERROR_DIRECTORY);
        else
            SetLastErrorForPath(err, resolved);
        return false;
    }
    return true;
}

bool CarryPermissions(const std::string& installed, const std::string& replacement)
{
    const std::string from = ResolvePath(installed);
    const std::string to = ResolvePath(replacement);
    struct stat fromInfo{};
    struct stat toInfo{};
    if (stat(from.c_str(), &fromInfo) != 0) {
        SetLastErrorForPath(errno, from);
        return false;
    }
    if (lstat(to.c_str(), &toInfo) != 0) {
        SetLastErrorForPath(errno, to);
        return false;
    }
    if (!S_ISREG(toInfo.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    mode_t mode = (fromInfo.st_mode & 0777) | (toInfo.st_mode & 0111);
    if ((toInfo.st_mode & S_IWUSR) == 0)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    if (mode != (toInfo.st_mode & 07777) && chmod(to.c_str(), mode) != 0) {
        SetLastErrorForPath(errno, to);
        return false;
    }
    return true;
}

bool CreateOwnerOnlyFile(const std::string& path, const std::string& bytes)
{
    const std::string resolved = ResolvePath(path);
    // The mode is the file's from the start: there is no moment in which
    // another user could open it.
    const int fd = open(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        // O_NOFOLLOW refuses a symbolic link with ELOOP: something stands there.
        if (err == ELOOP)
            SetLastError(ERROR_ALREADY_EXISTS);
        else
            SetLastErrorFromErrno(err, err == ENOENT);
        return false;
    }
    int err = 0;
    for (std::size_t done = 0; err == 0 && done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno != EINTR)
            err = errno;
        else if (written == 0)
            err = EIO;
    }
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlink(resolved.c_str());
        SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> GetFileSize(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    struct stat info{};
    if (stat(resolved.c_str(), &info) != 0) {
        SetLastErrorForPath(errno, resolved);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

namespace {

bool Sync(const std::string& path, int flags)
{
    const std::string resolved = ResolvePath(path);
    const int fd = open(resolved.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorForPath(errno, resolved);
        return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok)
        SetLastErrorFromErrno(errno);
    close(fd);
    return ok;
}

} // namespace

bool FlushFile(const std::string& path) { return Sync(path, O_RDONLY); }

bool FlushDirectory(const std::string& path) { return Sync(path, O_RDONLY | O_DIRECTORY); }

bool FlushFiles(const std::vector<std::string>& paths)
{
    // One file of each file system the paths lie on.
    std::vector<std::pair<dev_t, std::string>> systems;
    for (const std::string& path : paths) {
        const std::string resolved = ResolvePath(path);
        struct stat info{};
        if (stat(resolved.c_str(), &info) != 0) {
            SetLastErrorForPath(errno, resolved);
            return false;
        }
        bool known = false;
        for (const auto& system : systems)
            known = known || system.first == info.st_dev;
        if (!known)
            systems.emplace_back(info.st_dev, resolved);
    }
    for (const auto& system : systems) {
        const int fd = open(system.second.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            SetLastErrorForPath(errno, system.second);
            return false;
        }
        const bool ok = syncfs(fd) == 0;
        const int err = errno;
        close(fd);
        if (!ok) {
            if (err != ENOSYS) {
                SetLastErrorFromErrno(err);
                return false;
            }
            // No syncfs: each file of that file system on its own.
            for (const std::string& path : paths)
                if (!FlushFile(path))
                    return false;
            return true;
        }
    }
    return true;
}

} // namespace platform
