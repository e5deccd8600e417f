#include "platform/Browser.h"

#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "platform/win32/PrivateFiles.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <climits>
#include <map>
#include <string_view>
#include <vector>

// The web skin's window on Windows: Microsoft Edge in app mode, else Google
// Chrome, each found through the registry's App Paths (the user's, then
// the machine's) or its standard installation folder; else the default
// browser through the shell. The app window runs with a fresh profile in
// the private folder, in a job object of its own, so that End ends the
// browser with every process it started (and the job ends them too when
// the updater ends without End). The address reaches the browser only
// through the forwarding page in the private folder (PrivateFiles.h).

namespace platform {

namespace {

constexpr std::string_view kFolderPrefix = "vhupdater-skin-";
// m_pid of a browser that the shell started in a process we do not know.
constexpr int kShellStarted = INT_MAX;

// The app windows started by this process, by process id: the job and the
// process stay open (a process id is not reused while a handle to the
// process is open), so End never reaches another program.
struct Started {
    CUniqueHandle job;
    CUniqueHandle process;
};
std::mutex g_startedMutex;
std::map<int, Started> g_started;

std::string SafeAddress(const std::string& url)
{
    return PercentEncode(url, "-._~:/?#[]@!$&()*+,;=%");
}

std::string ForwardingHtml(const std::string& url)
{
    const std::string address = SafeAddress(url);
    return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Varnholt</title>"
           "<script>location.replace(\"" + address + "\");</script>\n";
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program that App Paths registers for name, for the user or the
// machine; empty when none is registered or it is not there.
std::wstring AppPath(const wchar_t* name)
{
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        // RRF_RT_REG_SZ takes a REG_EXPAND_SZ value too, expanded.
        wchar_t value[MAX_PATH * 2] = {};
        DWORD size = sizeof value;
        if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
            0)
            continue;
        std::wstring path = value;
        if (path.size() >= 2 && path.front() == L'"') {
            const std::size_t close = path.find(L'"', 1);
            path = path.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        }
        if (IsFile(path))
            return path;
    }
    return {};
}

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH + 1] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The first of the standard places below the given folders that holds it.
std::wstring Installed(std::initializer_list<const wchar_t*> folders, const wchar_t* rest)
{
    for (const wchar_t* variable : folders) {
        const std::wstring folder = Environment(variable);
        if (folder.empty())
            continue;
        const std::wstring path = folder + L"\\" + rest;
        if (IsFile(path))
            return path;
    }
    return {};
}

std::vector<std::wstring> AppBrowsers()
{
    std::vector<std::wstring> found;
    std::wstring edge = AppPath(L"msedge.exe");
    if (edge.empty())
        edge = Installed({L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}, L"Microsoft\\Edge\\Application\\msedge.exe");
    if (!edge.empty())
        found.push_back(edge);
    std::wstring chrome = AppPath(L"chrome.exe");
    if (chrome.empty())
        chrome = Installed({L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}, L"Google\\Chrome\\Application\\chrome.exe");
    if (!chrome.empty())
        found.push_back(chrome);
    return found;
}

// An argument as the C runtime reads it back: quoted, with the backslashes
// before a quote doubled.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

// Starts program with arguments in a new job that ends with its last
// handle; the process id, or -1.
int StartInJob(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    std::wstring commandLine = Quoted(program);
    for (const auto& argument : arguments)
        commandLine += L" " + Quoted(argument);

    CUniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
            job.Reset();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                          &startup, &info))
        return -1;
    CUniqueHandle process(info.hProcess);
    const CUniqueHandle thread(info.hThread);
    // A job that cannot take the browser (a job of ours that forbids
    // nesting): the browser runs without it and End ends its main process.
    if (job && !::AssignProcessToJobObject(job.Get(), process.Get()))
        job.Reset();
    ::ResumeThread(thread.Get());
    const int pid = static_cast<int>(info.dwProcessId);
    std::lock_guard lock(g_startedMutex);
    g_started[pid] = Started{std::move(job), std::move(process)};
    return pid;
}

// Ends what StartInJob started and waits a moment for it to be gone.
void EndStarted(int pid)
{
    Started started;
    {
        std::lock_guard lock(g_startedMutex);
        const auto found = g_started.find(pid);
        if (found == g_started.end())
            return;
        started = std::move(found->second);
        g_started.erase(found);
    }
    if (started.job)
        ::TerminateJobObject(started.job.Get(), 0);
    else
        ::TerminateProcess(started.process.Get(), 0);
    ::WaitForSingleObject(started.process.Get(), 3000);
    if (started.job) {
        // The browser's other processes end with it; the profile folder can
        // go once none is left.
        for (int i = 0; i < 60; ++i) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!::QueryInformationJobObject(started.job.Get(), JobObjectBasicAccountingInformation, &accounting,
                                             sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0)
                break;
            ::Sleep(50);
        }
    }
}

// The shell's default browser on the page; true when it was handed over.
bool OpenInDefaultBrowser(const std::string& page)
{
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring widePage = ToWide(page);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = widePage.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool ok = ::ShellExecuteExW(&info) != FALSE;
    if (com >= 0)
        ::CoUninitialize();
    return ok;
}

// A desktop that shows windows to a user (not a service's session).
bool HasVisibleDesktop()
{
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

CBrowser::~CBrowser()
{
    End();
}

bool CBrowser::Open(const std::string& url)
{
    if (m_pid > 0)
        return true;
    if (!HasVisibleDesktop())
        return false;
    RemoveStalePrivateFolders(kFolderPrefix);
    m_folder = MakePrivateFolder(kFolderPrefix);
    if (m_folder.empty())
        return false;
    const std::string page = m_folder + "\\open.html";
    if (!WritePrivateFile(page, ForwardingHtml(url))) {
        End();
        return false;
    }
    {
        std::lock_guard lock(m_pageMutex);
        m_page = page;
    }
    const std::wstring pageAddress = ToWide(FileAddress(page));
    const std::wstring profile = ToWide(m_folder + "\\profile");
    for (const std::wstring& program : AppBrowsers()) {
        if (!::CreateDirectoryW(profile.c_str(), nullptr) && ::GetLastError() != 183)
            break;
        m_pid = StartInJob(program, {L"--app=" + pageAddress, L"--user-data-dir=" + profile, L"--no-first-run",
                                     L"--no-default-browser-check", L"--disable-sync",
                                     L"--disable-background-networking", L"--disable-component-update",
                                     L"--window-size=900,600"});
        if (m_pid > 0) {
            m_owned = true;
            return true;
        }
    }
    m_owned = false;
    if (OpenInDefaultBrowser(page)) {
        m_pid = kShellStarted;
        return true;
    }
    End();
    return false;
}

void CBrowser::ForgetAddress()
{
    std::lock_guard lock(m_pageMutex);
    if (m_page.empty())
        return;
    ::DeleteFileW(ToWide(m_page).c_str());
    m_page.clear();
}

std::string CBrowser::ForwardingPage() const
{
    std::lock_guard lock(m_pageMutex);
    return m_page;
}

void CBrowser::End()
{
    if (m_pid > 0) {
        // The default browser is the player's: it is left alone.
        if (m_owned)
            EndStarted(m_pid);
        m_pid = -1;
        m_owned = false;
    }
    ForgetAddress();
    if (!m_folder.empty()) {
        RemovePrivateFolder(m_folder);
        m_folder.clear();
    }
}

} // namespace platform
