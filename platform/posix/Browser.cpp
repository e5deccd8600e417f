#include "platform/Browser.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view kProfilePrefix = "vhupdater-skin-";

std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::filesystem::path TempRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

// Profiles of earlier runs that ended without clean-up (the updater ends
// its process at once on "close"): the folder name carries the owner's
// process id, and a folder whose owner is gone is removed.
void RemoveStaleProfiles()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TempRoot(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kProfilePrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(kProfilePrefix.size());
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Starts argv[0] with its output sent to /dev/null; -1 on failure.
int Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? static_cast<int>(pid) : -1;
}

} // namespace

CBrowser::~CBrowser()
{
    End();
}

bool CBrowser::Open(const std::string& url)
{
    if (m_pid > 0)
        return true;
    // Without a desktop no window can open; the address printed is all.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return false;
    RemoveStaleProfiles();
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const std::string program = FindInPath(name);
        if (program.empty())
            continue;
        std::string pattern = (TempRoot() / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return false;
        m_profileDir = pattern;
        m_pid = Spawn({program, "--app=" + url, "--user-data-dir=" + m_profileDir, "--no-first-run",
                       "--no-default-browser-check", "--disable-sync", "--disable-background-networking",
                       "--disable-component-update", "--window-size=900,600"});
        if (m_pid > 0) {
            m_owned = true;
            return true;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_profileDir, ignored);
        m_profileDir.clear();
    }
    const std::string opener = FindInPath("xdg-open");
    if (opener.empty())
        return false;
    m_pid = Spawn({opener, url});
    m_owned = false;
    return m_pid > 0;
}

void CBrowser::End()
{
    if (m_pid > 0) {
        const pid_t pid = static_cast<pid_t>(m_pid);
        if (m_owned)
            ::kill(pid, SIGTERM);
        // The opener hands the address on and ends by itself; the app
        // window gets a moment to end cleanly before it is killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (m_owned) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                }
                break;
            }
            ::usleep(50 * 1000);
        }
        m_pid = -1;
    }
    if (!m_profileDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_profileDir, ignored);
        m_profileDir.clear();
    }
}

} // namespace platform
