#include "platform/MessageBox.h"

#include "platform/posix/Names.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

std::mutex g_routerMutex;
MessageBoxRouter g_router;
std::atomic<bool> g_console{false};
// One terminal box at a time: two threads must not read the same answer.
std::mutex g_terminalMutex;

bool IsYesNo(unsigned type) { return (type & 0xF) == MB_YESNO; }

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start);
        if (!candidate.empty()) {
            candidate += '/';
            candidate += name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool HasDesktop()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

// Runs the dialog program and returns its exit status, or -1 when it could
// not be run.
int RunDialog(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dialog tools chatter on their standard error; keep ours clean.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop dialog; 0 when none could be shown.
int DesktopBox(const std::string& text, const std::string& title, unsigned type)
{
    const std::string utf8Text = ShownText(text);
    const std::string utf8Title = ShownText(title);
    const unsigned icon = type & 0xF0;
    if (const std::string zenity = FindProgram("zenity"); !zenity.empty()) {
        const char* kind = IsYesNo(type) ? "--question"
                           : icon == MB_ICONEXCLAMATION || icon == MB_ICONERROR ? "--warning"
                                                                                : "--info";
        const int status = RunDialog(zenity, {kind, "--no-markup", "--title=" + utf8Title, "--text=" + utf8Text});
        if (status == 0)
            return IsYesNo(type) ? IDYES : IDOK;
        if (status == 1)
            return IsYesNo(type) ? IDNO : IDOK;
    }
    if (const std::string kdialog = FindProgram("kdialog"); !kdialog.empty()) {
        const char* kind = IsYesNo(type) ? "--yesno" : icon == MB_ICONEXCLAMATION ? "--sorry" : "--msgbox";
        const int status = RunDialog(kdialog, {"--title", utf8Title, kind, utf8Text});
        if (status == 0)
            return IsYesNo(type) ? IDYES : IDOK;
        if (status == 1)
            return IsYesNo(type) ? IDNO : IDOK;
    }
    return 0;
}

int TerminalBox(const std::string& text, unsigned type)
{
    if (!isatty(0))
        return IsYesNo(type) ? IDNO : IDOK;
    std::lock_guard lock(g_terminalMutex);
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return IsYesNo(type) ? IDNO : IDOK;
    // The text is on standard error already; repeat it where the player
    // looks when standard error goes elsewhere.
    if (!isatty(2))
        WriteAll(tty, ShownText(text) + "\n");
    WriteAll(tty, IsYesNo(type) ? "[y/N] " : "[Enter] ");
    std::string answer;
    char c = 0;
    for (;;) {
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n' || c == '\r')
            break;
        answer += c;
    }
    close(tty);
    if (!IsYesNo(type))
        return IDOK;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? IDYES : IDNO;
}

} // namespace

int MessageBox(const std::string& text, const std::string& title, unsigned type)
{
    const std::string shownTitle = title.empty() ? std::string(kAppTitle) : title;
    {
        static std::mutex stderrMutex;
        std::lock_guard lock(stderrMutex);
        WriteAll(2, "vhupdater: " + ShownText(shownTitle) + ":\n" + ShownText(text) + "\n");
    }

    MessageBoxRouter router;
    {
        std::lock_guard lock(g_routerMutex);
        router = g_router;
    }
    if (router) {
        if (const int answer = router(text, shownTitle, type))
            return answer;
    }
    if (!g_console.load() && HasDesktop()) {
        if (const int answer = DesktopBox(text, shownTitle, type))
            return answer;
    }
    return TerminalBox(text, type);
}

void SetMessageBoxRouter(MessageBoxRouter router)
{
    std::lock_guard lock(g_routerMutex);
    g_router = std::move(router);
}

void SetConsoleBoxes(bool on) { g_console.store(on); }

} // namespace platform
