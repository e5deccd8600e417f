/*
 * Creates, reads and writes files for the updater, mostly those an archive extracts below a target
 * folder. CreateBeneath and CreateFoldersBeneath check the relative path with CheckedParts, open
 * the target folder by path, then walk down one name at a time with openat and O_NOFOLLOW,
 * matching each name to an existing entry without regard to case through ResolveIn. A per-thread
 * RecentFolder keeps the last file's folder open so that its sibling files skip the walk.
 * CZipBigFile reads and writes at its own position and maps DOS dates, times and attribute bits
 * onto stat fields; each failure sets the last error and throws CBigFileException.
 */
#include "platform/BigFile.h"

#include "platform/CodePage.h"
#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/posix/FolderNames.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// The last error is set before throwing, so GetLastError and the exception carry the same code;
// folderMissing marks an ENOENT caused by a missing folder rather than a missing file.
[[noreturn]] void RaiseErrno(const std::string& path, int error, bool folderMissing = false)
{
    SetLastErrorFromErrno(error, folderMissing);
    throw CBigFileException(path, GetLastError(), GetLastErrorText());
}

// As RaiseErrno, for an error already given as one of the platform's own codes, such as
// ERROR_INVALID_NAME.
[[noreturn]] void RaiseCode(const std::string& path, std::uint32_t code)
{
    SetLastError(code);
    throw CBigFileException(path, code, ErrorText(code));
}

// The names of a relative path, stepping over whole characters: in a
// double-byte code page the second byte of a character may look like '\\'.
std::vector<std::string> SplitComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t length = CharLengthMb(path, i);
        if (length == 1 && IsSeparator(path[i])) {
            // Separators in a row, or at either end, give no empty names.
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current.append(path, i, length);
        }
        i += length;
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// The name of an existing entry of the folder dirFd that matches name: the
// exact name when it exists, else the first entry equal without regard to
// case, else name itself. Resolved relative to the open folder, so that no
// link on the way is followed. stamp gets the folder's state when the name
// had to be looked for (it did not exist as given), else stays invalid.
std::string ResolveIn(int dirFd, const std::string& name, FolderStamp* stamp = nullptr)
{
    struct stat st;
    // A name that exists as given, or whose lookup fails for any reason but ENOENT, comes back
    // unchanged; any error then surfaces from the open that follows.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return name;
    // Only a missing name pays for reading the folder; this stamp, taken before the search, is
    // what callers later hand to NoteFolderChange after creating the name.
    const FolderStamp folder = StampFolder(dirFd, {});
    if (stamp != nullptr)
        *stamp = folder;
    std::string found = MatchNoCase(dirFd, {}, folder, name);
    return found.empty() ? name : found;
}

bool IsUnsafeComponent(const std::string& part)
{
    // A name containing '\0' would be cut short by the system calls that take c_str(), so it is
    // refused like "." and "..".
    return part == "." || part == ".." || part.find('\0') != std::string::npos;
}

// Opens (creating when missing) every folder of parts below the folder
// dirFd, never following a symbolic link; returns the innermost folder's
// descriptor (dirFd itself is consumed).
int OpenFoldersBeneath(int dirFd, const std::vector<std::string>& parts, std::size_t count,
                       const std::string& fullPath, std::string* native = nullptr)
{
    // Each step closes the outer descriptor once the inner one is open, so at most two are held,
    // and every error path closes dirFd before raising.
    for (std::size_t i = 0; i < count; ++i) {
        FolderStamp before;
        const std::string name = ResolveIn(dirFd, parts[i], &before);
        if (native != nullptr)
            *native += "/" + name;
        int next = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Missing: it is created with 0777, narrowed by the umask, and opened again; EEXIST means
        // the name appeared in between, and the second open takes whatever is there now.
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(dirFd, name.c_str(), 0777) == 0) {
                // Only a folder this call created is reported, with the stamp ResolveIn took
                // before the lookup.
                NoteFolderChange(before, dirFd, {}, {}, name);
            } else if (errno != EEXIST) {
                const int error = errno;
                close(dirFd);
                RaiseErrno(fullPath, error, true);
            }
            next = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // ELOOP or ENOTDIR: a symbolic link or a file in a folder's place.
            const int error = errno;
            close(dirFd);
            RaiseErrno(fullPath, error, true);
        }
        close(dirFd);
        dirFd = next;
    }
    return dirFd;
}

std::vector<std::string> CheckedParts(const std::string& folder, const std::string& relative)
{
    const std::string full = folder + "/" + relative;
    // Refused before splitting: an empty path, one starting with '/' or '\\', and one whose second
    // byte is a colon, as in "C:x".
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\' ||
        (relative.size() >= 2 && relative[1] == ':'))
        RaiseCode(full, ERROR_INVALID_NAME);
    std::vector<std::string> parts = SplitComponents(relative);
    if (parts.empty())
        RaiseCode(full, ERROR_INVALID_NAME);
    // Any "." or ".." part refuses the whole path, so no step of the walk names the current folder
    // or its parent.
    for (const std::string& part : parts)
        if (IsUnsafeComponent(part))
            RaiseCode(full, ERROR_INVALID_NAME);
    return parts;
}

// The trusted target folder, created with its missing parents.
int OpenFolder(const std::string& folder)
{
    // Unlike the walk beneath it, this folder is opened by path, and links in it are followed.
    const std::string native = ResolvePath(folder);
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Creates each prefix in turn, ignoring EEXIST: for "/a/b/c" it makes "/a", "/a/b", then
        // "/a/b/c", since find ends with npos and substr(0, npos) is the whole path.
        for (std::size_t at = native.find('/', 1); ; at = native.find('/', at + 1)) {
            const std::string prefix = native.substr(0, at);
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                RaiseErrno(folder, errno, true);
            if (at == std::string::npos)
                break;
        }
        fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        RaiseErrno(folder, errno, true);
    return fd;
}

// The folder of the last file created beneath a folder on this thread, kept
// open: an archive's files come folder by folder, and walking down from the
// top for each of them would cost a few system calls per folder of the way.
struct RecentFolder {
    std::string key;    // the trusted folder and the relative folders, as given
    std::string native; // where the walk found it
    // A duplicate descriptor owned by the cache; -1 when nothing is cached.
    int fd = -1;
    // Device and inode identify the folder, so another folder put at the same path is not taken
    // for it.
    dev_t device = 0;
    ino_t inode = 0;

    ~RecentFolder()
    {
        if (fd >= 0)
            close(fd);
    }
};

// One cache per thread, so threads extracting at once never share a descriptor; the destructor
// closes it when the thread ends.
thread_local RecentFolder t_recent;

// The folder that holds parts.back() below folder, created where missing,
// opened without following a link; the caller closes it. The recent folder
// is used again while the same path still leads to the same folder.
int OpenFileFolder(const std::string& folder, const std::vector<std::string>& parts, const std::string& fullPath)
{
    // The key is folder, a '\0', then each folder part followed by '/': the '\0' keeps folder
    // "a/b" with part "c" apart from folder "a" with parts "b" and "c".
    std::string key = folder;
    key += '\0';
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        key += parts[i] + "/";
    if (t_recent.fd >= 0 && t_recent.key == key) {
        // Reuse needs lstat of the recorded path to still show a folder, not a link, with the same
        // device and inode; a folder renamed, removed or replaced by a link sends the call down
        // the full walk.
        struct stat now{};
        if (lstat(t_recent.native.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && now.st_dev == t_recent.device &&
            now.st_ino == t_recent.inode) {
            // The caller gets its own duplicate to close, so the cached descriptor stays open.
            const int fd = fcntl(t_recent.fd, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0)
                return fd;
        }
    }
    std::string native = ResolvePath(folder);
    // parts.size() - 1 stops before the file's own name; parts come from CheckedParts, which never
    // returns an empty list.
    const int dirFd = OpenFoldersBeneath(OpenFolder(folder), parts, parts.size() - 1, fullPath, &native);
    struct stat info{};
    // When fstat or the duplicate fails, kept is -1 and the next call walks again; the walk's own
    // descriptor is still returned.
    const int kept = fstat(dirFd, &info) == 0 ? fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (t_recent.fd >= 0)
        close(t_recent.fd);
    t_recent.fd = kept;
    t_recent.key = std::move(key);
    t_recent.native = std::move(native);
    t_recent.device = info.st_dev;
    t_recent.inode = info.st_ino;
    return dirFd;
}

std::uint16_t DosDate(const std::tm& t)
{
    // DOS dates hold years since 1980 in 7 bits, then month from 1 and day in 5 bits each; a year
    // before 1980 becomes 0.
    const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    return static_cast<std::uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

std::uint16_t DosTime(const std::tm& t)
{
    // Two-second resolution: 13:45:31 packs as (13 << 11) | (45 << 5) | 15 = 28079.
    return static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

} // namespace

CBigFileException::CBigFileException(std::string fileName, unsigned long errorCode, std::string errorText)
    : CFileException(CauseFromError(static_cast<std::uint32_t>(errorCode)), static_cast<std::uint32_t>(errorCode),
                     std::move(fileName)),
      m_errorText(std::move(errorText))
{
    // m_text joins the file name and the error text as "name: text".
    m_text = m_strFileName + ": " + m_errorText;
}

CZipBigFile::~CZipBigFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

// The moved-from object is left with -1, so its destructor closes nothing.
CZipBigFile::CZipBigFile(CZipBigFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_position(other.m_position)
{
}

CZipBigFile& CZipBigFile::operator=(CZipBigFile&& other) noexcept
{
    if (this != &other) {
        // This file is closed before taking over other's descriptor; moving an object into itself
        // changes nothing.
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_position = other.m_position;
    }
    return *this;
}

void CZipBigFile::Raise() const
{
    RaiseErrno(m_path, errno);
}

void CZipBigFile::Open(const std::string& path, OpenMode mode)
{
    // Opening again closes the previous file first, which may raise.
    if (m_fd >= 0)
        Close();
    const std::string native = ResolvePath(path);
    struct stat existing;
    // For a write mode, an existing file that is not a folder and lacks the owner write bit is
    // refused with EACCES before open, even where the process's rights would let open succeed.
    if (mode != modeRead && stat(native.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode) &&
        (existing.st_mode & S_IWUSR) == 0)
        RaiseErrno(path, EACCES);
    int flags = O_CLOEXEC;
    switch (mode) {
    case modeRead: flags |= O_RDONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    case modeCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    const int fd = open(native.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        bool folderMissing = false;
        // ENOENT counts as a missing folder when the part before the last '/' does not exist; a
        // path with no '/', or only a leading one, leaves it false.
        if (error == ENOENT) {
            const std::size_t slash = native.rfind('/');
            folderMissing = slash != std::string::npos && slash > 0 &&
                            access(native.substr(0, slash).c_str(), F_OK) != 0;
        }
        RaiseErrno(path, error, folderMissing);
    }
    struct stat st;
    // open with O_RDONLY succeeds on a folder, so a folder is caught here and refused with EISDIR.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        RaiseErrno(path, EISDIR);
    }
    m_fd = fd;
    m_path = path;
    m_position = 0;
}

CZipBigFile CZipBigFile::CreateBeneath(const std::string& folder, const std::string& relativePath)
{
    const std::string full = folder + "/" + relativePath;
    const std::vector<std::string> parts = CheckedParts(folder, relativePath);
    const int dirFd = OpenFileFolder(folder, parts, full);
    FolderStamp before;
    const std::string name = ResolveIn(dirFd, parts.back(), &before);
    struct stat st;
    // Known missing when it was looked for and no other case matched.
    const bool missing = before.valid && name == parts.back();
    const bool exists = !missing && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A read-only regular file is refused as in Open; a folder or other entry in the name's place
    // goes on to openat, which reports its own error.
    if (exists && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        close(dirFd);
        RaiseErrno(full, EACCES);
    }
    if (exists && S_ISLNK(st.st_mode)) {
        // A link in the file's place is replaced, so that writing cannot
        // reach whatever it points to.
        if (unlinkat(dirFd, name.c_str(), 0) != 0) {
            const int error = errno;
            close(dirFd);
            RaiseErrno(full, error);
        }
    }
    // O_NOFOLLOW makes the open fail should a link appear at the name after the unlink.
    const int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // errno is kept now because NoteFolderChange and close may change it before it is raised.
    const int error = errno;
    // A name that was missing is reported, with the stamp from before the lookup, only once the
    // file exists.
    if (fd >= 0 && missing)
        NoteFolderChange(before, dirFd, {}, {}, name);
    close(dirFd);
    if (fd < 0)
        RaiseErrno(full, error);
    return CZipBigFile(fd, full);
}

void CZipBigFile::CreateFoldersBeneath(const std::string& folder, const std::string& relativePath)
{
    const std::string full = folder + "/" + relativePath;
    const std::vector<std::string> parts = CheckedParts(folder, relativePath);
    // Here every part is a folder, so all of them are walked and created; the innermost descriptor
    // is closed at once.
    close(OpenFoldersBeneath(OpenFolder(folder), parts, parts.size(), full));
}

bool CZipBigFile::Exists(const std::string& path)
{
    struct stat st;
    // stat follows links and succeeds for any kind of entry, a folder included.
    return stat(ResolvePath(path).c_str(), &st) == 0;
}

void CZipBigFile::Close()
{
    if (m_fd < 0)
        return;
    // m_fd is cleared before close, so even when close raises the object counts as closed and the
    // destructor closes nothing; EINTR is not raised.
    const int fd = std::exchange(m_fd, -1);
    if (close(fd) != 0 && errno != EINTR)
        RaiseErrno(m_path, errno);
}

std::uint64_t CZipBigFile::Size() const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        Raise();
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t CZipBigFile::Read(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // pread reads at m_position without moving the descriptor's offset; the loop repeats after
        // EINTR and short reads and stops early only at end of file, so a result below size means
        // the file ended.
        const ssize_t n = pread(m_fd, out + done, size - done, static_cast<off_t>(m_position));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise();
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        m_position += static_cast<std::uint64_t>(n);
    }
    return done;
}

void CZipBigFile::Write(const void* buffer, std::size_t size)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // Returns only once every byte is written, advancing m_position as it goes.
        const ssize_t n = pwrite(m_fd, in + done, size - done, static_cast<off_t>(m_position));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise();
        }
        done += static_cast<std::size_t>(n);
        m_position += static_cast<std::uint64_t>(n);
    }
}

void CZipBigFile::SetLength(std::uint64_t length)
{
    // The position stays where it is and may lie past the new end.
    if (ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        Raise();
}

void CZipBigFile::Flush()
{
    // EINVAL means the descriptor cannot be synced and is not raised.
    if (fsync(m_fd) != 0 && errno != EINVAL)
        Raise();
}

void CZipBigFile::GetStamp(std::uint16_t& dosDate, std::uint16_t& dosTime, std::uint32_t& attributes) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        Raise();
    std::tm local{};
    const std::time_t when = st.st_mtime;
    // The stamp is given in local time; DOS stamps carry no zone.
    localtime_r(&when, &local);
    dosDate = DosDate(local);
    dosTime = DosTime(local);
    // DOS attribute bits: 0x10 for a folder, 0x20 (archive) for anything else, plus 0x01
    // (read-only) when the owner may not write.
    attributes = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= 0x01u;
}

void CZipBigFile::SetModificationTime(std::uint16_t dosDate, std::uint16_t dosTime)
{
    std::tm local{};
    // The reverse of DosDate and DosTime: tm_year counts from 1900, so a stored year of 44 gives
    // 124; seconds are doubled back.
    local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = (dosTime >> 11) & 0x1F;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    // -1 lets mktime decide whether daylight saving time applied at that moment.
    local.tm_isdst = -1;
    const std::time_t when = mktime(&local);
    if (when == static_cast<std::time_t>(-1))
        RaiseCode(m_path, ERROR_INVALID_PARAMETER);
    timespec times[2];
    // UTIME_OMIT leaves the access time unchanged; only the modification time is set.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    if (futimens(m_fd, times) != 0)
        Raise();
}

void CZipBigFile::SetAttributes(std::uint32_t attributes)
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        Raise();
    // Set-user-ID and set-group-ID bits are dropped, so a file that had either is always passed to
    // fchmod.
    mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // Read-only clears write for everyone; otherwise only the owner's write bit is added, leaving
    // group and others as they were.
    if (attributes & 0x01u)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && fchmod(m_fd, mode) != 0)
        Raise();
}

std::uint32_t CZipBigFile::PermissionBits() const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        Raise();
    return static_cast<std::uint32_t>(st.st_mode & 0777);
}

void CZipBigFile::AddExecuteBits(std::uint32_t mode)
{
    if ((mode & 0111u) == 0)
        return;
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        Raise();
    const mode_t current = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    // Shifting the read bits right by two puts them in the execute places, so execute is granted
    // only where reading already is: current 0640 and mode 0755 give 0640 | (0111 & 0110) = 0750.
    const mode_t readable = (current & 0444) >> 2;
    const mode_t wanted = current | (static_cast<mode_t>(mode) & 0111 & readable);
    if (wanted != current && fchmod(m_fd, wanted) != 0)
        Raise();
}

} // namespace platform
