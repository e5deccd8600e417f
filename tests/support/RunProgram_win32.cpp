#include "tests/support/RunProgram.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"
#include "tests/support/HostWin32.h"
#include "tests/support/TempDir.h"

#include <cwctype>
#include <filesystem>
#include <memory>

namespace testsupport {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const
    {
        DeleteProcThreadAttributeList(list);
        delete[] reinterpret_cast<char*>(list);
    }
};

Handle OpenInherited(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::string name = path == "/dev/null" ? "NUL" : path;
    HANDLE h = CreateFileW(platform::ToWide(name).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(static_cast<unsigned char>(a[i])) != std::towupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "NAME=" of an entry ("=C:=C:\x", the current folder of drive C, keeps its
// leading '=' in the name).
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('=', 1) + 1);
}

} // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env)
{
    std::vector<std::string> environment = env;
    const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                             &FreeEnvironmentStringsW);
    for (const wchar_t* e = block.get(); e && *e; e += std::wcslen(e) + 1) {
        const std::string entry = platform::FromWide(e);
        const std::string name = NameOf(entry);
        bool replaced = false;
        for (const auto& own : env)
            replaced = replaced || SameName(NameOf(own), name);
        if (!replaced)
            environment.push_back(entry);
    }
    return environment;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int timeoutMs,
                         const std::string& stdinPath, const std::vector<std::string>& env)
{
    ProgramResult result;
    if (argv.empty())
        return result;
    TempDir capture;
    const Handle input = OpenInherited(stdinPath, false);
    const Handle output = OpenInherited(capture / "out", true);
    const Handle errors = OpenInherited(capture / "err", true);
    if (!input || !output || !errors)
        return result;

    // The child inherits these three handles alone, whatever else of this
    // process is inheritable at the moment (sockets of a test's servers,
    // another thread's RunProgram).
    HANDLE inherited[] = {input.get(), output.get(), errors.get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter> attributes(
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]));
    if (!InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)
        || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr))
        return result;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = errors.get();
    startup.lpAttributeList = attributes.get();

    std::wstring block;
    for (const auto& entry : EnvironmentWith(env))
        block += platform::ToWide(entry) + L'\0';
    block += L'\0';
    std::wstring line = win32::CommandLine(argv);
    const std::wstring program = platform::ToWide(argv[0]);
    const std::wstring folder = platform::ToWide(workingFolder);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, block.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process))
        return result;
    if (!process.hProcess) // a Linux program under wine: nothing to wait for
        return result;
    const Handle child(process.hProcess);
    const Handle thread(process.hThread);
    if (WaitForSingleObject(child.get(), static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(child.get(), &code))
            result.exitCode = static_cast<int>(code);
    }
    result.out = ReadFile(capture / "out");
    result.err = ReadFile(capture / "err");
    return result;
}

bool CopyExecutable(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace testsupport
