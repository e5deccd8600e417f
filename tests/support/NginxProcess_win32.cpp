#include "tests/support/NginxProcess.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"
#include "tests/support/Host.h"
#include "tests/support/HostWin32.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

// Under wine the nginx is the Linux one, which wine starts for
// CreateProcessW but does not hand back: no process handle to wait on or to
// terminate. A shell started with it (wine-nginx below) therefore
//  - writes nginx's Linux process id to "process" once nginx runs,
//  - writes "ended" once nginx has ended, and
//  - ends nginx when the test stops touching "alive" (a test killed from
//    outside cannot stop its server; its nginx then ends within a minute).
// The test stops nginx with /bin/kill and waits for "ended".
//
// On Windows the nginx is an nginx for Windows, an ordinary process.

namespace testsupport {

namespace {

constexpr int kAliveSeconds = 60;

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Waits (a bounded time) until path exists.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!PathExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

} // namespace

struct NginxProcess::State {
    std::string folder;
    // Under wine.
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::thread alive;
    // On Windows.
    Handle process;
};

std::string NginxProcess::Binary()
{
    if (UnderWine()) {
        for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
            if (PathExists("Z:" + std::string(p)))
                return p;
        return {};
    }
    if (const char* own = std::getenv("VH_NGINX"); own && *own)
        return own;
    wchar_t found[MAX_PATH];
    const DWORD n = SearchPathW(nullptr, L"nginx.exe", nullptr, MAX_PATH, found, nullptr);
    return n > 0 && n < MAX_PATH ? platform::FromWide(std::wstring_view(found, n)) : std::string();
}

std::string NginxProcess::PathFor(const std::string& path)
{
    // ToolPath gives the Linux name under wine; nginx for Windows takes
    // "C:/x/y" as it is.
    return ToolPath(path);
}

NginxProcess::NginxProcess(const std::string& binary, const std::string& folder) : m_state(std::make_unique<State>())
{
    m_state->folder = folder;
    if (UnderWine()) {
        const std::string dir = ToolPath(folder);
        const std::string errors = Quoted(dir + "error.log");
        WriteFile(folder + "alive", "");
        m_state->alive = std::thread([state = m_state.get()] {
            std::unique_lock lock(state->mutex);
            while (!state->stopping.wait_for(lock, std::chrono::seconds(2), [&] { return state->stop; }))
                WriteFile(state->folder + "alive", std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        });
        // The shell keeps none of the descriptors wine leaves open (the
        // output of the test run among them).
        const std::string script =
            "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done 2>/dev/null\n"
            "exec </dev/null >/dev/null 2>>" + errors + "\n" +
            Quoted(binary) + " -p " + Quoted(dir) + " -e " + errors + " -c " + Quoted(dir + "nginx.conf") + " &\n"
            "n=$!\n"
            "echo $n > " + Quoted(dir + "process.new") + " && mv " + Quoted(dir + "process.new") + " " + Quoted(dir + "process") + "\n"
            "( while sleep 2; do\n"
            "    age=$(( $(date +%s) - $(stat -c %Y " + Quoted(dir + "alive") + " || echo 0) ))\n"
            "    [ $age -gt " + std::to_string(kAliveSeconds) + " ] && kill -KILL $n\n"
            "  done ) &\n"
            "w=$!\n"
            "wait $n\n"
            "echo $? > " + Quoted(dir + "ended.new") + "\n"
            "kill $w\n"
            "mv " + Quoted(dir + "ended.new") + " " + Quoted(dir + "ended") + "\n";
        if (!win32::StartLinuxProgram({"/bin/bash", "-c", script}))
            WriteFile(folder + "ended", "-1");
        return;
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    Handle errors(CreateFileW(platform::ToWide(folder + "error.log").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS, 0, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE || errors.get() == INVALID_HANDLE_VALUE)
        return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = errors.get();
    startup.hStdError = errors.get();
    std::wstring line = win32::CommandLine(
        {binary, "-p", folder, "-e", folder + "error.log", "-c", folder + "nginx.conf"});
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        m_state->process.reset(process.hProcess);
    }
}

NginxProcess::~NginxProcess()
{
    if (UnderWine()) {
        const std::string& folder = m_state->folder;
        if (!PathExists(folder + "ended") && WaitForFile(folder + "process", std::chrono::seconds(10))) {
            const std::string pid = ReadFile(folder + "process");
            const std::string id = pid.substr(0, pid.find_first_not_of("0123456789"));
            win32::StartLinuxProgram({"/bin/kill", "-TERM", id});
            if (!WaitForFile(folder + "ended", std::chrono::seconds(10))) {
                win32::StartLinuxProgram({"/bin/kill", "-KILL", id});
                WaitForFile(folder + "ended", std::chrono::seconds(10));
            }
        }
        if (m_state->alive.joinable()) {
            {
                std::lock_guard lock(m_state->mutex);
                m_state->stop = true;
            }
            m_state->stopping.notify_all();
            m_state->alive.join();
        }
        return;
    }
    if (m_state->process) {
        TerminateProcess(m_state->process.get(), 1);
        WaitForSingleObject(m_state->process.get(), 10000);
    }
}

bool NginxProcess::Running()
{
    if (UnderWine())
        return !PathExists(m_state->folder + "ended");
    return m_state->process && WaitForSingleObject(m_state->process.get(), 0) == WAIT_TIMEOUT;
}

} // namespace testsupport
