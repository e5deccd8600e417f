/*
 * Keeps a per-thread last error: a Windows-style numeric code plus an optional text. A code stored
 * alone takes its text from ErrorText. A code set from an errno keeps the system's message for
 * that errno. ErrorCodeFromErrno maps errno values onto the codes, and GetLastErrorText prefers
 * the stored text over the standard one. An error set in one thread is not seen by another.
 */
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct LastErrorState {
    std::uint32_t code = ERROR_SUCCESS;
    std::string text; // empty: the standard text of the code
};

// thread_local gives each thread its own copy, starting at ERROR_SUCCESS with no text.
thread_local LastErrorState t_lastError;

std::string ErrnoText(int err)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error");
}

} // namespace

std::uint32_t GetLastError() { return t_lastError.code; }

void SetLastError(std::uint32_t code)
{
    t_lastError.code = code;
    // Clearing the text keeps a message left by an earlier errno-based error from being shown with
    // the new code.
    t_lastError.text.clear();
}

void SetLastError(std::uint32_t code, std::string text)
{
    t_lastError.code = code;
    // An empty text here behaves like the one-argument setter: GetLastErrorText falls back to
    // ErrorText(code).
    t_lastError.text = std::move(text);
}

std::uint32_t ErrorCodeFromErrno(int err)
{
    // Several errno values share a code: EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED.
    // Any errno not listed gives ERROR_INVALID_FUNCTION, "Operation failed". ENOENT maps to
    // file-not-found here; the missing-folder case is decided by SetLastErrorFromErrno's flag.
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
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
    case ESPIPE: return ERROR_SEEK;
    case EIO: return ERROR_READ_FAULT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
    }
}

void SetLastErrorFromErrno(int err, bool pathMissing)
{
    std::uint32_t code = ErrorCodeFromErrno(err);
    // The flag changes only ENOENT: a chdir to "a/b" with "a" absent reports ERROR_PATH_NOT_FOUND
    // instead of ERROR_FILE_NOT_FOUND. Other errno values ignore it.
    if (err == ENOENT && pathMissing)
        code = ERROR_PATH_NOT_FOUND;
    t_lastError.code = code;
    // The stored text is always the system message for err. For ENOENT, GetLastErrorText shows
    // that message, not ErrorText's "No such folder" or "No such file".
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
    // ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS read alike. A code not listed gives "Error " and
    // its decimal value, so 12345 gives "Error 12345".
    switch (code) {
    case ERROR_SUCCESS: return "Success";
    case ERROR_INVALID_FUNCTION: return "Operation failed";
    case ERROR_FILE_NOT_FOUND: return "No such file";
    case ERROR_PATH_NOT_FOUND: return "No such folder";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many open files";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_INVALID_HANDLE: return "Invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY: return "Out of memory";
    case ERROR_NOT_SAME_DEVICE: return "Cannot move across file systems";
    case ERROR_NO_MORE_FILES: return "No more files";
    case ERROR_WRITE_PROTECT: return "Read-only file system";
    case ERROR_SEEK: return "Illegal seek";
    case ERROR_WRITE_FAULT: return "Write error";
    case ERROR_READ_FAULT: return "Input/output error";
    case ERROR_SHARING_VIOLATION: return "File in use";
    case ERROR_LOCK_VIOLATION: return "File locked";
    case ERROR_HANDLE_EOF: return "End of file";
    case ERROR_NOT_SUPPORTED: return "Operation not supported";
    case ERROR_FILE_EXISTS: return "File exists";
    case ERROR_INVALID_PARAMETER: return "Invalid argument";
    case ERROR_BROKEN_PIPE: return "Broken pipe";
    case ERROR_DISK_FULL: return "No space left on device";
    case ERROR_INVALID_NAME: return "Invalid file name";
    case ERROR_MOD_NOT_FOUND: return "Library not found";
    case ERROR_PROC_NOT_FOUND: return "Entry point not found";
    case ERROR_DIR_NOT_EMPTY: return "Folder not empty";
    case ERROR_BUSY: return "Resource busy";
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    case ERROR_DIRECTORY: return "Not a folder";
    case ERROR_CANT_RESOLVE_FILENAME: return "Too many levels of symbolic links";
    case ERROR_TIMEOUT: return "Timed out";
    case ERROR_INTERNET_TIMEOUT: return "The request timed out";
    case ERROR_INTERNET_INTERNAL_ERROR: return "Internal error of the network library";
    case ERROR_INTERNET_INVALID_URL: return "Malformed address";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "Server name not resolved";
    case ERROR_INTERNET_OPERATION_CANCELLED: return "Request cancelled";
    case ERROR_INTERNET_CANNOT_CONNECT: return "Cannot connect to the server";
    case ERROR_INTERNET_CONNECTION_ABORTED: return "Connection aborted";
    case ERROR_INTERNET_CONNECTION_RESET: return "Connection reset by the server";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return "Invalid answer from the server";
    default: return "Error " + std::to_string(code);
    }
}

} // namespace platform
