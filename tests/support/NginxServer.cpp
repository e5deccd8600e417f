#include "tests/support/NginxServer.h"

#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

const char* NginxBinary()
{
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return nullptr;
}

bool Reachable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

NginxServer::NginxServer(const std::string& root) : NginxServer(root, false) {}

NginxServer::NginxServer(const std::string& root, bool tls) : m_tls(tls)
{
    const char* nginx = NginxBinary();
    if (!nginx)
        return;
    char pattern[] = "/tmp/vhnginx.XXXXXX";
    if (!::mkdtemp(pattern))
        return;
    m_dir = std::string(pattern) + "/";
    if (tls) {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout "
                                + m_dir + "key.pem -out " + m_dir + "cert.pem >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
    }
    std::string docroot = root;
    if (docroot.empty() || docroot.back() != '/')
        docroot += '/';

    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = FreeLoopbackPort();
        std::ofstream conf(m_dir + "nginx.conf", std::ios::trunc);
        conf << "master_process off;\ndaemon off;\nworker_processes 1;\n"
             << "error_log " << m_dir << "error.log warn;\npid " << m_dir << "nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format vh '$request\\t$http_range\\t$status\\t$body_bytes_sent\\t$connection';\n"
             << "  access_log " << m_dir << "access.log vh;\n"
             << "  client_body_temp_path " << m_dir << "body;\n"
             << "  proxy_temp_path " << m_dir << "proxy;\n"
             << "  fastcgi_temp_path " << m_dir << "fastcgi;\n"
             << "  uwsgi_temp_path " << m_dir << "uwsgi;\n"
             << "  scgi_temp_path " << m_dir << "scgi;\n"
             << "  sendfile on;\n  keepalive_requests 10000;\n  keepalive_timeout 60s;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << (tls ? " ssl" : "") << ";\n    root " << docroot << ";\n"
             << (tls ? "    ssl_certificate " + m_dir + "cert.pem;\n    ssl_certificate_key " + m_dir + "key.pem;\n" : std::string())
             << "  }\n"
             << "}\n";
        conf.close();

        const std::string confPath = m_dir + "nginx.conf";
        const std::string errPath = m_dir + "error.log";
        std::vector<std::string> args = {nginx, "-p", m_dir, "-e", errPath, "-c", confPath};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        const int rc = posix_spawn(&pid, nginx, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break; // exited: the port was taken, try another
            if (Reachable(m_port)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up)
            m_pid = pid;
        else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

NginxServer::~NginxServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::string NginxServer::Url(const std::string& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<NginxServer::LogEntry> NginxServer::AccessLog(std::size_t atLeast) const
{
    std::vector<LogEntry> out;
    for (int i = 0; i < 200; ++i) {
        out = ReadAccessLog(m_dir + "access.log");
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
        std::getline(fields, e.request, '\t');
        std::getline(fields, e.range, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, bytes, '\t');
        std::getline(fields, connection, '\t');
        e.status = std::atoi(status.c_str());
        e.bytes = std::atoll(bytes.c_str());
        e.connection = std::atoll(connection.c_str());
        out.push_back(e);
    }
    return out;
}

} // namespace testsupport
