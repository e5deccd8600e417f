// A real nginx serving a folder on a free loopback port, for the duration of
// a test.
//
// The server runs in the foreground (no daemon, no master process) with a
// configuration, logs and temporary folders of its own in a temporary
// folder. Its access log records, one line per request: the request line,
// the Range header, the status, the bytes sent and the connection number.
//
// Which nginx, and how it is started and stopped, is NginxProcess's
// (NginxProcess_posix.cpp, NginxProcess_win32.cpp): on Linux the system's
// nginx; for a Windows test under wine the same Linux nginx, which takes the
// Linux names of the folders (Z:/tmp/x is /tmp/x); on Windows an nginx for
// Windows (VH_NGINX, else nginx.exe on the PATH).
#pragma once

#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class NginxProcess;

class NginxServer {
public:
    // Serves root (a folder, with or without a trailing '/'). Fails the
    // test (GTest fatal failure via Started()) when nginx cannot start.
    explicit NginxServer(const std::string& root);
    // With tls, the server speaks HTTPS with a fresh self-signed certificate
    // for 127.0.0.1 (made with the openssl tool), which a client that
    // verifies certificates must refuse.
    NginxServer(const std::string& root, bool tls);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Started() const { return m_process != nullptr; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT/" + path ("https://" with tls).
    std::string Url(const std::string& path = "") const;

    struct LogEntry {
        std::string request;    // "GET /a.zip HTTP/1.1"
        std::string range;      // "-" when there was none
        int status = 0;
        long long bytes = 0;
        long long connection = 0;
    };
    // Every request handled so far, in order. nginx writes a line once the
    // answer is out: waits (a bounded time) until at least atLeast are there.
    std::vector<LogEntry> AccessLog(std::size_t atLeast = 0) const;

private:
    static std::vector<LogEntry> ReadAccessLog(const std::string& path);
    TempDir m_dir;
    int m_port = 0;
    bool m_tls = false;
    std::unique_ptr<NginxProcess> m_process;
};

} // namespace testsupport
