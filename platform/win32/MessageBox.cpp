#include "platform/MessageBox.h"

#include "platform/win32/ConsoleText.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <atomic>
#include <cstdio>
#include <mutex>

// Boxes on Windows: the router when one is installed; in console mode the
// console; else MessageBoxW, and the console when MessageBoxW cannot show a
// box (no interactive desktop: a service, a session without a display).

namespace platform {

namespace {

std::mutex g_routerMutex;
MessageBoxRouter g_router;
MessageBoxObserver g_observer;
std::atomic<bool> g_console{false};
// One console box at a time: two threads must not read the same answer.
std::mutex g_terminalMutex;

bool IsYesNo(unsigned type) { return (type & 0xF) == MB_YESNO; }

// A desktop that shows windows to a user: the process's window station is
// visible (it is not in a service's session).
bool HasVisibleDesktop()
{
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true; // nothing says otherwise: try the box
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The box of the system; 0 when it could not be shown.
int DesktopBox(const std::string& text, const std::string& title, unsigned type)
{
    if (!HasVisibleDesktop())
        return 0;
    const std::wstring wideText = ToWide(text);
    const std::wstring wideTitle = ToWide(title);
    const int answer = ::MessageBoxW(nullptr, wideText.c_str(), wideTitle.c_str(), type);
    // Windows reports a failure as 0; some implementations give -1.
    return answer > 0 ? answer : 0;
}

// Reads one line typed on the console (line input as the console is set).
std::wstring ReadConsoleLine(HANDLE input)
{
    std::wstring line;
    wchar_t buffer[256];
    for (;;) {
        DWORD read = 0;
        if (!::ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0)
            break;
        line.append(buffer, read);
        const std::size_t end = line.find_first_of(L"\r\n");
        if (end != std::wstring::npos) {
            line.resize(end);
            break;
        }
    }
    return line;
}

int TerminalBox(const std::string& text, unsigned type)
{
    const int unanswered = IsYesNo(type) ? IDNO : IDOK;
    if (!IsConsoleHandle(HandleOfDescriptor(0)))
        return unanswered;
    std::lock_guard lock(g_terminalMutex);
    // The console itself, whatever the standard handles have become.
    const CUniqueHandle input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    const CUniqueHandle output(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!IsConsoleHandle(input.Get()))
        return unanswered;
    // A line typed before the box opened was not meant as its answer.
    ::FlushConsoleInputBuffer(input.Get());
    // The text is on standard error already; repeat it where the player
    // looks when standard error goes elsewhere.
    if (!IsConsoleHandle(HandleOfDescriptor(2)))
        WriteConsoleText(output.Get(), ToWide(text) + L"\n");
    WriteConsoleText(output.Get(), IsYesNo(type) ? L"[y/N] " : L"[Enter] ");
    const std::wstring answer = ReadConsoleLine(input.Get());
    if (!IsYesNo(type))
        return IDOK;
    return !answer.empty() && (answer[0] == L'y' || answer[0] == L'Y') ? IDYES : IDNO;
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
        WriteShownText(stderr, "vhupdater: " + shownTitle + ":\n" + text + "\n");
    }

    if (router) {
        if (const int answer = router(text, shownTitle, type))
            return answer;
    }
    if (!g_console.load()) {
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
