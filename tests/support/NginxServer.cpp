/*
 * Runs a throwaway nginx that serves a folder on a loopback port. Its configuration, logs, pid
 * file and temporary folders all live in the object's own temporary folder m_dir. The constructor
 * finds the binary and, for TLS, makes a self-signed certificate with openssl. It then writes
 * nginx.conf and starts nginx, retrying on a new port up to five times until the port answers. The
 * access log uses a tab-separated format, which ReadAccessLog splits back into entries and
 * AccessLog polls until enough lines appear.
 */
#include "tests/support/NginxServer.h"

#include "tests/support/FreePort.h"
#include "tests/support/Host.h"
#include "tests/support/NginxProcess.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

NginxServer::NginxServer(const std::string& root) : NginxServer(root, false) {}

NginxServer::NginxServer(const std::string& root, bool tls) : m_tls(tls)
{
    const std::string nginx = NginxProcess::Binary();
    // Without an nginx, m_process stays empty.
    if (nginx.empty())
        return;
    // dir is m_dir as nginx names it, which under wine is the Linux path; every path written into
    // the configuration uses it.
    const std::string dir = NginxProcess::PathFor(m_dir.Path());
    if (tls) {
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '"
                                    + ToolPath(m_dir / "key.pem") + "' -out '" + ToolPath(m_dir / "cert.pem")
                                    + "' >/dev/null 2>&1";
        if (RunTool(command) != 0)
            return;
    }
    std::string docroot = NginxProcess::PathFor(root);
    // The root is given to nginx with a trailing slash.
    if (docroot.empty() || docroot.back() != '/')
        docroot += '/';

    // At most five attempts, ending early once a started nginx answers on its port.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        m_port = FreeLoopbackPort();
        std::ofstream conf(m_dir / "nginx.conf", std::ios::trunc);
        // master_process off and daemon off keep nginx as one foreground process, so NginxProcess
        // can watch and stop it. Every temporary path points inside dir, so nothing is written
        // outside it.
        conf << "master_process off;\ndaemon off;\nworker_processes 1;\n"
             << "error_log " << dir << "error.log warn;\npid " << dir << "nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format vh '$request\\t$http_range\\t$status\\t$body_bytes_sent\\t$connection';\n"
             << "  access_log " << dir << "access.log vh;\n"
             << "  client_body_temp_path " << dir << "body;\n"
             << "  proxy_temp_path " << dir << "proxy;\n"
             << "  fastcgi_temp_path " << dir << "fastcgi;\n"
             << "  uwsgi_temp_path " << dir << "uwsgi;\n"
             << "  scgi_temp_path " << dir << "scgi;\n"
             << "  sendfile on;\n  keepalive_requests 10000;\n  keepalive_timeout 60s;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << (tls ? " ssl" : "") << ";\n    root " << docroot << ";\n"
             << (tls ? "    ssl_certificate " + dir + "cert.pem;\n    ssl_certificate_key " + dir + "key.pem;\n" : std::string())
             << "  }\n"
             << "}\n";
        conf.close();

        // NginxProcess receives the test's own path and converts it itself.
        auto process = std::make_unique<NginxProcess>(nginx, m_dir.Path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        // Polls every 10 ms for up to 10 s. The wait stops early once nginx has ended, for example
        // when the port could not be bound.
        while (std::chrono::steady_clock::now() < deadline && process->Running()) {
            if (LoopbackPortAnswers(m_port)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not up: the port was taken meanwhile (nginx ended), try another.
        if (up)
            m_process = std::move(process);
    }
}

NginxServer::~NginxServer()
{
    // nginx ends before its folder goes.
    m_process.reset();
}

std::string NginxServer::Url(const std::string& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<NginxServer::LogEntry> NginxServer::AccessLog(std::size_t atLeast) const
{
    std::vector<LogEntry> out;
    // Up to 200 reads about 10 ms apart. If atLeast is never reached, the last read is returned.
    for (int i = 0; i < 200; ++i) {
        out = ReadAccessLog(m_dir / "access.log");
        if (out.size() >= atLeast)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

std::vector<NginxServer::LogEntry> NginxServer::ReadAccessLog(const std::string& path)
{
    std::vector<LogEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LogEntry e;
        std::string status, bytes, connection;
        // Fields follow the log_format order: request, Range header, status, bytes sent,
        // connection. "GET /a HTTP/1.1\t-\t200\t512\t3" gives status 200, 512 bytes and connection
        // 3.
        std::getline(fields, e.request, '\t');
        std::getline(fields, e.range, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, connection, '\t');
        // A missing or non-numeric field becomes 0.
        e.status = std::atoi(status.c_str());
        e.bytes = std::atoll(bytes.c_str());
        e.connection = std::atoll(connection.c_str());
        out.push_back(e);
    }
    return out;
}

} // namespace testsupport
