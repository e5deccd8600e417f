/*
 * Windows versions of the test host helpers, most of which behave differently under wine. Under
 * wine, TempBase and ToolPath convert between Linux names and drive paths through wine's exported
 * functions, which are looked up at run time. RunTool starts a Linux shell and learns the
 * command's exit code from a status file, because wine hands back no process to wait on. Outside
 * wine, tools are unavailable and RunTool returns -1. QuoteArgument and CommandLine build the
 * command lines passed to CreateProcessW.
 */
#include "tests/support/Host.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"
#include "tests/support/HostWin32.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

std::string Slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string WithoutLongPrefix(std::string path)
{
    // Strips the four-character long-path prefix in either slash form, so the rest of the code
    // sees a plain drive path.
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("//?/", 0) == 0)
        path.erase(0, 4);
    return path;
}

template <class Function>
Function WineFunction(const wchar_t* module, const char* name)
{
    // GetModuleHandleW only finds modules that are already loaded, so nothing is loaded here. A
    // missing module or missing export gives nullptr.
    const HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

using UnixFileName = char*(CDECL*)(const WCHAR*);
using DosFileName = WCHAR*(CDECL*)(const char*);

std::wstring Environment(const wchar_t* name)
{
    // 32768 characters is room for the largest environment value Windows allows. A missing
    // variable returns 0, and one too long returns the size it needs, which is larger than the
    // buffer; both give an empty string.
    std::wstring value(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

} // namespace

bool UnderWine()
{
    // Decided once per process: wine's ntdll exports wine_get_version, and Windows' does not.
    static const bool wine = WineFunction<void*>(L"ntdll.dll", "wine_get_version") != nullptr;
    return wine;
}

std::string TempBase()
{
    std::string base;
    if (UnderWine()) {
        // The Linux temporary folder as wine shows it (Z:\tmp), not the
        // prefix's own C:\users\...\Temp: Linux programs find it by its
        // Linux name, and paths below it stay on the drive of the build.
        std::wstring linuxTemp = Environment(L"TMPDIR");
        if (linuxTemp.empty() || linuxTemp.front() != L'/')
            linuxTemp = L"/tmp";
        if (const auto toDos = WineFunction<DosFileName>(L"kernel32.dll", "wine_get_dos_file_name")) {
            const std::string unixName = platform::FromWide(linuxTemp, CP_UTF8);
            if (WCHAR* dos = toDos(unixName.c_str())) {
                // Wine allocates the returned name on the process heap, so it is freed with
                // HeapFree after being converted.
                base = WithoutLongPrefix(platform::FromWide(dos));
                HeapFree(GetProcessHeap(), 0, dos);
            }
        }
        // Fallback when wine gave no name: "/tmp" becomes "Z:/tmp".
        if (base.empty())
            base = "Z:" + platform::FromWide(linuxTemp);
    } else {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        // A result of 0 means failure, and one above MAX_PATH is the size the call needed; both
        // fall back to C:/Windows/Temp.
        base = n > 0 && n <= MAX_PATH ? platform::FromWide(std::wstring_view(buffer, n)) : "C:/Windows/Temp";
    }
    base = Slashes(base);
    // Trailing slashes are cut only down to three characters, so a drive root such as "C:/" stays
    // intact.
    while (base.size() > 3 && base.back() == '/')
        base.pop_back();
    return base;
}

bool ToolsAvailable()
{
    return UnderWine();
}

std::string ToolPath(const std::string& path)
{
    // Only absolute drive paths such as "C:/x" or "c:\x" are translated; any other path is
    // returned as given.
    const bool drivePath = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'
                           && (path[2] == '/' || path[2] == '\\');
    if (!UnderWine() || !drivePath)
        return path;
    std::string windowsPath = path;
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    if (const auto toUnix = WineFunction<UnixFileName>(L"kernel32.dll", "wine_get_unix_file_name")) {
        if (char* unixName = toUnix(platform::ToWide(windowsPath).c_str())) {
            std::string result = unixName;
            HeapFree(GetProcessHeap(), 0, unixName);
            return result;
        }
    }
    // Drive Z: is the Linux root in every prefix wine makes.
    if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':')
        return Slashes(path.substr(2));
    return path;
}

int RunTool(const std::string& command)
{
    if (!UnderWine())
        return -1;
    // The status file appears (renamed into place) once the command ended.
    TempDir status;
    const std::string done = ToolPath(status / "status");
    // The command runs in a subshell. Its status goes to a ".new" file that is then renamed, so
    // the polled name only appears once complete; exit 3 leaves "3" in it.
    const std::string script =
        "(\n" + command + "\n)\necho $? > '" + done + ".new' && mv '" + done + ".new' '" + done + "'";
    if (!win32::StartLinuxProgram({"/bin/sh", "-c", script}))
        return -1;
    // The pause doubles as 1, 2, 4, 8, 16 and then stays at 20 ms. After 15 minutes the result is
    // -1, even if the command is still running.
    auto pause = std::chrono::milliseconds(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (!PathExists(status / "status")) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return std::atoi(ReadFile(status / "status").c_str());
}

int CurrentProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

void SetEnvironment(const std::string& name, const char* value)
{
    // The C runtime's copy (std::getenv) and the process's own (what
    // GetEnvironmentVariableW and a started program see) both change.
    const std::wstring wideName = platform::ToWide(name);
    const std::wstring wideValue = value ? platform::ToWide(value) : std::wstring();
    // The C runtime removes a variable set to an empty string, so a null value removes it here as
    // well.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

namespace win32 {

std::wstring QuoteArgument(const std::wstring& argument)
{
    // Empty arguments are always quoted so they survive as "". Arguments without blanks or quotes
    // go through unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L'"';
}

std::wstring CommandLine(const std::vector<std::string>& argv)
{
    std::wstring line;
    for (const auto& argument : argv)
        line += (line.empty() ? L"" : L" ") + QuoteArgument(platform::ToWide(argument));
    return line;
}

bool StartLinuxProgram(const std::vector<std::string>& argv)
{
    std::wstring line = CommandLine(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Wine answers with no process for a Linux program; a Windows program
    // found under the name would come with real handles.
    if (process.hProcess) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return true;
}

} // namespace win32

} // namespace testsupport
