#include "platform/Terminal.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_inputMutex;
std::string g_pending; // bytes read after the last complete line

// Whether standard input can be read without waiting (or has ended).
bool Readable(int timeoutMs)
{
    pollfd p{0, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

} // namespace

bool StdinIsTerminal()
{
    return ::isatty(0) == 1;
}

bool StdoutIsTerminal()
{
    return ::isatty(1) == 1;
}

bool StderrIsTerminal()
{
    return ::isatty(2) == 1;
}

int TerminalColumns()
{
    winsize ws{};
    if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

InputResult ReadInputLine(std::string& line, unsigned timeoutMs)
{
    std::lock_guard lock(g_inputMutex);
    for (;;) {
        const std::size_t nl = g_pending.find('\n');
        if (nl != std::string::npos) {
            line = g_pending.substr(0, nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            g_pending.erase(0, nl + 1);
            return InputResult::Line;
        }
        pollfd p{0, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (ready == 0)
            return InputResult::Nothing;
        if (ready < 0)
            return errno == EINTR ? InputResult::Nothing : InputResult::End;
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            return InputResult::End;
        g_pending.append(buffer, static_cast<std::size_t>(n));
        if (g_pending.size() > 4096)
            g_pending.erase(0, g_pending.size() - 4096);
        timeoutMs = 0;
    }
}

bool WaitForInput(unsigned timeoutMs)
{
    {
        std::lock_guard lock(g_inputMutex);
        if (g_pending.find('\n') != std::string::npos)
            return true;
    }
    return Readable(static_cast<int>(timeoutMs));
}

void DiscardPendingInput()
{
    std::lock_guard lock(g_inputMutex);
    g_pending.clear();
    if (::isatty(0) == 1) {
        ::tcflush(0, TCIFLUSH);
        return;
    }
    // A pipe: take what is there now, never wait for more (a writer that
    // keeps writing must not hold us here).
    char buffer[4096];
    for (int i = 0; i < 64 && Readable(0); ++i) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0)
            break;
    }
}

} // namespace platform
