/*
 * Runs child programs with CreateProcessW. The child gets inheritable handles for its standard
 * streams and, through an attribute list, no other handle. RunProgram captures output and error in
 * files of a temporary folder, waits up to the time-out and reads the files back.
 * BackgroundProgram points its streams at NUL and keeps the process handle until Stop terminates
 * it. EnvironmentWith merges names without regard to case, and RunProgram passes its result as a
 * wide block.
 */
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

// Null and INVALID_HANDLE_VALUE are both skipped, so a Handle may hold either.
struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The memory of an attribute list, and the list made in it.
class CAttributeList {
public:
    explicit CAttributeList(DWORD count)
    {
        // The first call only reports the size the list needs; the second makes the list in memory
        // of that size.
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        m_memory.resize(size);
        // The destructor deletes only a list that was made.
        if (InitializeProcThreadAttributeList(Get(), count, 0, &size))
            m_made = true;
    }
    ~CAttributeList()
    {
        if (m_made)
            DeleteProcThreadAttributeList(Get());
    }
    CAttributeList(const CAttributeList&) = delete;
    CAttributeList& operator=(const CAttributeList&) = delete;

    bool Made() const { return m_made; }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_memory.data()); }

private:
    std::vector<char> m_memory;
    bool m_made = false;
};

Handle OpenInherited(const std::string& path, bool write)
{
    // bInheritHandle is TRUE because a handle the child is to get must be inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // "/dev/null" becomes "NUL", so callers may pass either name. The device is opened as it is,
    // while a file opened for writing is created or emptied.
    const std::string name = path == "/dev/null" ? "NUL" : path;
    const bool device = name == "NUL";
    // The sharing flags let ReadFile open the capture files while RunProgram still holds these
    // handles.
    HANDLE h = CreateFileW(platform::ToWide(name).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           write && !device ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

bool SameName(const std::string& a, const std::string& b)
{
    // Compares byte by byte, ignoring case: "Path" and "PATH" match, while "PATH" and "PATHS" do
    // not.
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
    // Searching from index 1 keeps a leading '=': "=C:=C:\x" gives "=C:=", and "PATH=x" gives
    // "PATH=".
    return entry.substr(0, entry.find('=', 1) + 1);
}

// Starts argv[0] with the three standard handles, which the child inherits
// alone, whatever else of this process is inheritable at the moment
// (sockets of a test's servers, another thread's RunProgram). The
// process's handle; null when it could not be started, or when it was a
// Linux program under wine (nothing to wait for).
HANDLE StartProcess(const std::vector<std::string>& argv, const std::string& workingFolder, std::wstring* environment,
                    HANDLE input, HANDLE output, HANDLE errors)
{
    HANDLE inherited[] = {input, output, errors};
    // When output and errors are the same handle, as BackgroundProgram passes them, the list holds
    // it once and inherited[2] is left out.
    const std::size_t count = output == errors ? 2 : 3;
    CAttributeList attributes(1);
    // A list that cannot be made or filled starts nothing, so the child never gets more than the
    // listed handles.
    if (!attributes.Made()
        || !UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      count * sizeof(HANDLE), nullptr, nullptr))
        return nullptr;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = attributes.Get();
    std::wstring line = win32::CommandLine(argv);
    // With the program named, CreateProcessW does no PATH search. An empty folder keeps this
    // process's current folder.
    const std::wstring program = platform::ToWide(argv[0]);
    const std::wstring folder = platform::ToWide(workingFolder);
    PROCESS_INFORMATION process{};
    // The block is wide, hence CREATE_UNICODE_ENVIRONMENT. With no block, the child takes this
    // process's environment.
    const DWORD flags = (environment ? CREATE_UNICODE_ENVIRONMENT : 0) | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment ? environment->data() : nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &process)
        || !process.hProcess)
        return nullptr;
    // Only the process handle is kept; the thread handle is closed here.
    CloseHandle(process.hThread);
    return process.hProcess;
}

} // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env)
{
    std::vector<std::string> environment = env;
    const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                             &FreeEnvironmentStringsW);
    // The block holds NUL-ended wide entries and ends with an empty one, where the loop stops.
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
    // With no argv, or with a stream that cannot be opened, the result keeps exitCode -1 and empty
    // output.
    if (argv.empty())
        return result;
    TempDir capture;
    const Handle input = OpenInherited(stdinPath, false);
    const Handle output = OpenInherited(capture / "out", true);
    const Handle errors = OpenInherited(capture / "err", true);
    if (!input || !output || !errors)
        return result;

    std::wstring block;
    for (const auto& entry : EnvironmentWith(env))
        block += platform::ToWide(entry) + L'\0';
    // Each entry ends with a NUL and one more NUL ends the block: {"A=1","B=2"} gives
    // A=1\0B=2\0\0.
    block += L'\0';
    const Handle child(StartProcess(argv, workingFolder, &block, input.get(), output.get(), errors.get()));
    if (!child)
        return result;
    // After a time-out the child is terminated and waited for, so it has ended before its files
    // are read; exitCode then stays -1.
    if (WaitForSingleObject(child.get(), static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(child.get(), &code))
            result.exitCode = static_cast<int>(code);
    }
    // The handles still hold the files open here. They close on return, before capture removes its
    // folder.
    result.out = ReadFile(capture / "out");
    result.err = ReadFile(capture / "err");
    return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return;
    // Standard output and error share one NUL handle; the environment and folder are this
    // process's.
    const Handle input = OpenInherited("NUL", false);
    const Handle output = OpenInherited("NUL", true);
    if (!input || !output)
        return;
    const HANDLE process = StartProcess(argv, {}, nullptr, input.get(), output.get(), output.get());
    if (process)
        m_handle = reinterpret_cast<std::intptr_t>(process);
}

BackgroundProgram::~BackgroundProgram()
{
    Stop();
}

void BackgroundProgram::Stop()
{
    if (m_handle == 0)
        return;
    // The handle goes into a Handle and m_handle is cleared first, so the handle is closed once
    // and a second Stop returns at once. The wait below is bounded at 10 s.
    const Handle process(reinterpret_cast<HANDLE>(m_handle));
    m_handle = 0;
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
}

bool CopyExecutable(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace testsupport
