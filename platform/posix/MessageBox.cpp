#include "platform/MessageBox.h"

#include "platform/posix/Names.h"
#include "platform/posix/PrivateFiles.h"
#include "platform/posix/Spawn.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex g_routerMutex;
MessageBoxRouter g_router;
MessageBoxObserver g_observer;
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

bool HasDesktop()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

int WaitFor(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the dialog program and returns its exit status, or -1 when it could
// not be run. input, when given, is the program's standard input.
int RunDialog(const std::string& program, const std::vector<std::string>& args, const std::string* input = nullptr)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    // The dialog tools chatter on their standard error; keep ours clean.
    options.quietErrors = true;
    int pipeFds[2] = {-1, -1};
    if (input) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -1;
        options.input = pipeFds[0];
    }
    const int pid = SpawnProgram(argv, options);
    if (input) {
        close(pipeFds[0]);
        if (pid > 0)
            WriteAll(pipeFds[1], *input);
        close(pipeFds[1]);
    }
    return pid > 0 ? WaitFor(pid) : -1;
}

// The answer for a dialog tool's exit status: 0 the first button (OK, Yes),
// 1 the second (No; a closed OK box); 0 for anything else (not shown).
int AnswerOf(int status, unsigned type)
{
    if (status == 0)
        return IsYesNo(type) ? IDYES : IDOK;
    if (status == 1)
        return IsYesNo(type) ? IDNO : IDOK;
    return 0;
}

std::string HtmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// An OK box as a page in the browser, for a desktop without a dialog tool;
// IDOK once a browser was started with it, else 0. The page stays for the
// browser to read after we have gone; the next such page clears away those
// of processes that have ended.
int BrowserBox(const std::string& utf8Text, const std::string& utf8Title)
{
    constexpr std::string_view kPrefix = "vhupdater-box-";
    RemoveStalePrivateFolders(kPrefix);
    const std::string folder = MakePrivateFolder(kPrefix);
    if (folder.empty())
        return 0;
    const std::string page = folder + "/box.html";
    const std::string html =
        "<!doctype html><meta charset=\"utf-8\"><title>" + HtmlEscaped(utf8Title) +
        "</title><body style=\"font:15px sans-serif;margin:24px;max-width:40em\"><h3>" + HtmlEscaped(utf8Title) +
        "</h3><p style=\"white-space:pre-wrap\">" + HtmlEscaped(utf8Text) + "</p></body>\n";
    if (!WritePrivateFile(page, html)) {
        rmdir(folder.c_str());
        return 0;
    }
    SpawnOptions options;
    options.quiet = true;
    options.ownSession = true;
    for (const char* name : {"xdg-open", "chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        const std::string program = FindProgram(name);
        if (program.empty())
            continue;
        const int pid = SpawnProgram({program, FileAddress(page)}, options);
        if (pid > 0) {
            std::thread([pid] { WaitFor(pid); }).detach();
            return IDOK;
        }
    }
    unlink(page.c_str());
    rmdir(folder.c_str());
    return 0;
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
        if (const int answer = AnswerOf(RunDialog(zenity, {kind, "--no-markup", "--title=" + utf8Title, "--text=" + utf8Text}), type))
            return answer;
    }
    if (const std::string kdialog = FindProgram("kdialog"); !kdialog.empty()) {
        const char* kind = IsYesNo(type) ? "--yesno" : icon == MB_ICONEXCLAMATION ? "--sorry" : "--msgbox";
        if (const int answer = AnswerOf(RunDialog(kdialog, {"--title", utf8Title, kind, utf8Text}), type))
            return answer;
    }
    if (const std::string xmessage = FindProgram("xmessage"); !xmessage.empty()) {
        // The text comes on standard input: a text that starts with '-'
        // must not be taken for an option.
        const std::vector<std::string> args{"-center", "-title", utf8Title, "-xrm", "*international: true",
                                            "-buttons", IsYesNo(type) ? "Yes:0,No:1" : "OK:0",
                                            "-default", IsYesNo(type) ? "Yes" : "OK", "-file", "-"};
        if (const int answer = AnswerOf(RunDialog(xmessage, args, &utf8Text), type))
            return answer;
    }
    // A page cannot answer a question: that goes on to the terminal.
    if (!IsYesNo(type))
        return BrowserBox(utf8Text, utf8Title);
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
    // A line typed before the box opened was not meant as its answer.
    tcflush(tty, TCIFLUSH);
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

    MessageBoxRouter router;
    MessageBoxObserver observer;
    {
        std::lock_guard lock(g_routerMutex);
        router = g_router;
        observer = g_observer;
    }
    if (observer)
        observer(text, shownTitle, type);
    {
        static std::mutex stderrMutex;
        std::lock_guard lock(stderrMutex);
        WriteAll(2, "vhupdater: " + ShownText(shownTitle) + ":\n" + ShownText(text) + "\n");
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

void SetMessageBoxObserver(MessageBoxObserver observer)
{
    std::lock_guard lock(g_routerMutex);
    g_observer = std::move(observer);
}

void SetConsoleBoxes(bool on) { g_console.store(on); }

} // namespace platform
