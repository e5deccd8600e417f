#include "platform/Shell.h"

#include "platform/FileSystem.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

bool IsAddress(const std::string& file)
{
    const std::size_t colon = file.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = file[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// The shell's result for a failed start.
std::intptr_t ErrorResult(DWORD error)
{
    switch (error) {
    case 2:   // ERROR_FILE_NOT_FOUND
        return 2;
    case 3:   // ERROR_PATH_NOT_FOUND
    case 267: // ERROR_DIRECTORY: the working folder is not one
        return 3;
    case 8:   // ERROR_NOT_ENOUGH_MEMORY
    case 14:  // ERROR_OUTOFMEMORY
        return 8;
    case 11:  // ERROR_BAD_FORMAT
    case 193: // ERROR_BAD_EXE_FORMAT
    case 216: // ERROR_EXE_MACHINE_TYPE_MISMATCH
        return 11;
    default:
        return 5;
    }
}

// A path for the wide file functions: '/' as '\'.
std::wstring WidePath(const std::string& path)
{
    std::wstring wide = ToWide(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

// Starts program with the command line "program" parameters (as given) in
// directory; no handle is inherited and the call does not wait.
std::intptr_t StartProgram(const std::string& file, const std::string& parameters, const std::string& directory,
                           int show)
{
    const std::wstring program = WidePath(file);
    const DWORD attributes = ::GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ErrorResult(::GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return 5;
    std::wstring folder;
    if (!directory.empty()) {
        folder = WidePath(directory);
        const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
        if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return 3;
    }
    // The program's own name comes first, quoted as the C runtime expects
    // (a path holds no '"'); the parameters follow as the caller wrote them.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!parameters.empty())
        commandLine += L" " + ToWide(parameters);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION info{};
    // Detached: a console program does not share the updater's console,
    // so closing that console (or Ctrl+C in it) never reaches it; the game
    // and its settings tool are windowed programs and see no difference.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return ErrorResult(::GetLastError());
    const CUniqueHandle process(info.hProcess);
    const CUniqueHandle thread(info.hThread);
    return 42;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else
                    arg.append(slashes, '\\');
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(arg);
    }
    return out;
}

// A program path is started with CreateProcessW (its command line exactly
// the caller's parameters); an address goes to the shell's own "open".
std::intptr_t ShellExecute(const std::string& operation, const std::string& file, const std::string& parameters,
                           const std::string& directory, int show)
{
    if (!operation.empty() && operation != "open")
        return 31;
    if (file.empty())
        return 2;
    if (IsAddress(file)) {
        // The shell may hand the address to an extension through COM.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const std::wstring address = ToWide(file);
        HINSTANCE result = ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, show);
        if (com >= 0)
            ::CoUninitialize();
        return reinterpret_cast<std::intptr_t>(result);
    }
    return StartProgram(file, parameters, directory, show);
}

} // namespace platform
