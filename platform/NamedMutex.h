// A named mutex that marks a running program, unique per user.
//
// Only its existence counts: it is never waited on. It exists while any
// process holds it open; the kernel releases a process's hold when that
// process ends, however it ends. It is a lock file named after the mutex in
// the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder under
// /tmp); a file left by a process that has ended does not count.
//
// Threads: one object is used by one thread at a time.
#pragma once

#include <string>

namespace platform {

class CNamedMutex {
public:
    CNamedMutex() = default;
    ~CNamedMutex() { Close(); }
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Opens the mutex if another holder has it open: true, and this object
    // holds it too. False (last error 2) when nobody holds it.
    bool OpenExisting(const std::string& name);
    // Creates the mutex, or opens it when it exists (last error 183 then).
    // False when it cannot be created.
    bool Create(const std::string& name);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The lock file that stands for the name (for diagnostics and tests).
    static std::string LockFilePath(const std::string& name);

private:
    int m_fd = -1;
};

} // namespace platform
