#include "platform/Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {
std::string g_pending; // bytes read after the last complete line
}

bool StdinIsTerminal()
{
    return ::isatty(0) == 1;
}

bool StdoutIsTerminal()
{
    return ::isatty(1) == 1;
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
            return InputResult::End;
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

} // namespace platform
