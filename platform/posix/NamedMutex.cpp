#include "platform/NamedMutex.h"

#include "platform/Kernel.h"
#include "platform/LastError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The folder of the lock files; empty (last error set) when there is no
// private place for them.
std::string LockFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info{};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string folder = runtime;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder;
        }
    }
    const uid_t uid = getuid();
    std::string folder = "/tmp/vhupdater-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    // Another user could have made the folder first; a lock file there
    // would be theirs to delete or hold.
    struct stat info{};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 077) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return folder;
}

std::string EncodeName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '.';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

int FlockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

std::string CNamedMutex::LockFilePath(const std::string& name)
{
    const std::string folder = LockFolder();
    if (folder.empty())
        return {};
    return folder + "/vhmutex-" + EncodeName(name) + ".lock";
}

// Holders keep a shared lock on the file. A probe for an exclusive lock
// fails exactly while some process holds it; the kernel drops the locks of
// a process that has ended, so a file left behind does not count.
bool CNamedMutex::OpenExisting(const std::string& name)
{
    Close();
    const std::string path = LockFilePath(name);
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
        FlockRetrying(fd, LOCK_UN);
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (errno != EWOULDBLOCK) {
        SetLastErrorFromErrno(errno);
        close(fd);
        return false;
    }
    // Held by someone: hold it too, as an open handle keeps a mutex alive.
    FlockRetrying(fd, LOCK_SH | LOCK_NB);
    m_fd = fd;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CNamedMutex::Create(const std::string& name)
{
    Close();
    const std::string path = LockFilePath(name);
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    std::uint32_t status = ERROR_SUCCESS;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0)
        status = ERROR_ALREADY_EXISTS;
    // Another process's probe may hold the exclusive lock for a moment.
    for (int attempt = 0;; ++attempt) {
        if (FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK || attempt == 100) {
            SetLastErrorFromErrno(errno);
            close(fd);
            return false;
        }
        Sleep(10);
    }
    m_fd = fd;
    SetLastError(status);
    return true;
}

void CNamedMutex::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

} // namespace platform
