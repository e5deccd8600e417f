#include "platform/Terminal.h"

#include "platform/win32/ConsoleText.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

// The Windows console, as the console skin needs it.
//
// Input: a console is read in the mode it has (line input and echo as the
// user's console sets them), but only once a whole line waits in its input
// buffer (an Enter key among its events), so that no read ever blocks past
// the caller's time-out; a pipe is read as far as PeekNamedPipe says it
// holds bytes; a file is always ready. A discard empties the console's
// input buffer (FlushConsoleInputBuffer) or drains what a pipe holds now.
//
// Output: the console skin writes UTF-8 through the C runtime. When standard
// output or error is a console, the console's output code page is set to
// UTF-8 (65001) for the life of the process, and set back to what it was
// when the process ends (normally or through ExitProcess; a process killed
// from outside leaves the console in UTF-8, which shows every text the
// same). The system's msvcrt.dll hands such writes to WriteFile, which the
// console decodes in that code page; wine's msvcrt converts console writes
// from the ANSI code page itself, so under wine only text written with
// WriteConsoleW (the boxes, ConsoleText.h) shows Korean right.

namespace platform {

namespace {

std::mutex g_inputMutex;
std::string g_pending; // bytes read after the last complete line
bool g_afterCr = false; // the last console read ended with '\r'

// The console output code page before we changed it; 0 while unchanged.
std::atomic<unsigned> g_savedOutputCodePage{0};

void UseUtf8ConsoleOutput()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const UINT current = ::GetConsoleOutputCP();
        if (current == 0 || current == CP_UTF8)
            return;
        if (::SetConsoleOutputCP(CP_UTF8))
            g_savedOutputCodePage.store(current);
    });
}

bool IsConsoleOutput(int fd)
{
    if (!IsConsoleHandle(HandleOfDescriptor(fd)))
        return false;
    UseUtf8ConsoleOutput();
    return true;
}

HANDLE Input()
{
    return HandleOfDescriptor(0);
}

// Whether the console's input buffer holds a finished line: an Enter key
// pressed among the events not yet read.
bool ConsoleLineWaiting(HANDLE console)
{
    DWORD count = 0;
    if (!::GetNumberOfConsoleInputEvents(console, &count) || count == 0)
        return false;
    std::vector<INPUT_RECORD> records(count);
    DWORD peeked = 0;
    if (!::PeekConsoleInputW(console, records.data(), count, &peeked))
        return false;
    for (DWORD i = 0; i < peeked; ++i) {
        const INPUT_RECORD& record = records[i];
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            (record.Event.KeyEvent.uChar.UnicodeChar == L'\r' || record.Event.KeyEvent.uChar.UnicodeChar == L'\n'))
            return true;
    }
    return false;
}

enum class Ready { Yes, No, Ended };

// Whether standard input can be read now without waiting.
Ready ReadyNow(HANDLE input)
{
    if (!input)
        return Ready::Ended;
    if (IsConsoleHandle(input))
        return ConsoleLineWaiting(input) ? Ready::Yes : Ready::No;
    switch (::GetFileType(input)) {
    case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
            return Ready::Ended; // the writer has gone (ERROR_BROKEN_PIPE) or the pipe failed
        return available > 0 ? Ready::Yes : Ready::No;
    }
    case FILE_TYPE_UNKNOWN:
        return ::GetLastError() == 0 ? Ready::Yes : Ready::Ended;
    default: // a file, a device such as NUL: a read never waits
        return Ready::Yes;
    }
}

// Waits at most timeoutMs until standard input can be read (or has ended).
bool Readable(unsigned timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE input = Input();
    for (;;) {
        if (ReadyNow(input) != Ready::No)
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        DWORD step = static_cast<DWORD>(std::min<long long>(left, 20));
        if (IsConsoleHandle(input)) {
            // An empty buffer: sleep until an event comes. Events that do
            // not finish a line (keys typed so far, focus, the mouse) keep
            // the handle signalled; then look again every few milliseconds.
            DWORD count = 0;
            if (::GetNumberOfConsoleInputEvents(input, &count) && count == 0) {
                ::WaitForSingleObject(input, static_cast<DWORD>(left));
                continue;
            }
        }
        // A pipe cannot be waited on: look again shortly.
        ::Sleep(step == 0 ? 1 : step);
    }
}

// Reads what standard input holds now into g_pending; false at its end.
bool ReadAvailable(HANDLE input)
{
    if (IsConsoleHandle(input)) {
        wchar_t buffer[512];
        DWORD read = 0;
        if (!::ReadConsoleW(input, buffer, 512, &read, nullptr) || read == 0)
            return false;
        std::wstring text(buffer, read);
        // Ctrl+Z at the start of a line ends console input.
        if (text[0] == 0x1A)
            return false;
        // Line ends as '\n': "\r\n" in line input, a lone '\r' without it.
        std::wstring lines;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The '\n' of a "\r\n" that the last read ended inside.
            if (i == 0 && text[0] == L'\n' && g_afterCr)
                continue;
            if (text[i] == L'\r') {
                lines += L'\n';
                if (i + 1 < text.size() && text[i + 1] == L'\n')
                    ++i;
            } else
                lines += text[i];
        }
        g_afterCr = text.back() == L'\r';
        g_pending += FromWide(lines, CP_UTF8);
        return true;
    }
    DWORD want = 4096;
    if (::GetFileType(input) == FILE_TYPE_PIPE) {
        DWORD available = 0;
        if (::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) && available > 0 && available < want)
            want = available;
    }
    char buffer[4096];
    DWORD read = 0;
    if (!::ReadFile(input, buffer, want, &read, nullptr) || read == 0)
        return false;
    g_pending.append(buffer, read);
    return true;
}

} // namespace

bool StdinIsTerminal()
{
    return IsConsoleHandle(HandleOfDescriptor(0));
}

bool StdoutIsTerminal()
{
    return IsConsoleOutput(1);
}

bool StderrIsTerminal()
{
    return IsConsoleOutput(2);
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE output = HandleOfDescriptor(1);
    if (output && ::GetConsoleScreenBufferInfo(output, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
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
        if (!Readable(timeoutMs))
            return InputResult::Nothing;
        if (!ReadAvailable(Input()))
            return InputResult::End;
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
    return Readable(timeoutMs);
}

void DiscardPendingInput()
{
    std::lock_guard lock(g_inputMutex);
    g_pending.clear();
    HANDLE input = Input();
    if (IsConsoleHandle(input)) {
        ::FlushConsoleInputBuffer(input);
        return;
    }
    // A pipe or a file: take what is there now, never wait for more (a
    // writer that keeps writing must not hold us here).
    for (int i = 0; i < 64 && ReadyNow(input) == Ready::Yes; ++i) {
        if (!ReadAvailable(input))
            break;
    }
    g_pending.clear();
}

// Sets the console's output code page back as the process ends, however it
// ends short of being killed: a TLS callback runs for the process's end
// after ExitProcess as well as after a return from main.
void NTAPI RestoreConsoleOutput(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_PROCESS_DETACH)
        return;
    if (const unsigned saved = g_savedOutputCodePage.exchange(0))
        ::SetConsoleOutputCP(saved);
}

extern "C" {
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK vhRestoreConsoleOutput = RestoreConsoleOutput;
}

} // namespace platform
