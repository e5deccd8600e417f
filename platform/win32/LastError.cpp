#include "platform/LastError.h"

#include "platform/win32/SystemError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The layer's own record, not the system's: a Windows call made between
// the failure and the caller's question (a log line, a conversion) must not
// change the answer.
struct LastErrorState {
    std::uint32_t code = ERROR_SUCCESS;
    std::string text; // empty: the standard text of the code
};

thread_local LastErrorState t_lastError;

std::string ErrnoText(int err)
{
    char buffer[256] = {};
    if (strerror_s(buffer, sizeof buffer, err) != 0 || buffer[0] == '\0')
        return "Unknown error";
    return buffer;
}

} // namespace

std::uint32_t GetLastError() { return t_lastError.code; }

void SetLastError(std::uint32_t code)
{
    t_lastError.code = code;
    t_lastError.text.clear();
}

void SetLastError(std::uint32_t code, std::string text)
{
    t_lastError.code = code;
    t_lastError.text = std::move(text);
}

// The C runtime's errno (a stream, a conversion); the Windows calls of this
// layer give their codes directly (SystemError.h).
std::uint32_t ErrorCodeFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EWOULDBLOCK:
    case EDEADLOCK: return ERROR_LOCK_VIOLATION;
    case ESPIPE: return ERROR_SEEK;
    case EIO: return ERROR_READ_FAULT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
    }
}

void SetLastErrorFromErrno(int err, bool pathMissing)
{
    std::uint32_t code = ErrorCodeFromErrno(err);
    if (err == ENOENT && pathMissing)
        code = ERROR_PATH_NOT_FOUND;
    t_lastError.code = code;
    t_lastError.text = ErrnoText(err);
}

std::string GetLastErrorText()
{
    if (!t_lastError.text.empty())
        return t_lastError.text;
    return ErrorText(t_lastError.code);
}

std::string ErrorText(std::uint32_t code)
{
    std::string text = SystemErrorText(code);
    if (text.empty())
        text = "Error " + std::to_string(code);
    return text;
}

} // namespace platform
