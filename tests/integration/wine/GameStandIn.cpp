// The game's stand-in for the Windows runs: started as release/vh.exe, it
// notes the command line after its own name in ..\started.txt (written
// beside and renamed, so a reader never sees half of it). Its folder shows
// in that path: the note lands in the installation only when the updater
// started the game in release\.
//
// "vh.exe --stay SECONDS" instead only waits, under whatever name it was
// copied to: a running program that the updater must notice.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The command line after the program's own name, as CreateProcess gave it.
std::wstring ArgumentsOf(const wchar_t* line)
{
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

} // namespace

int main()
{
    const std::wstring arguments = ArgumentsOf(GetCommandLineW());
    if (arguments.rfind(L"--stay ", 0) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(arguments.c_str() + 7, nullptr, 10)) * 1000);
        return 0;
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<std::size_t>(length - 1) : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), -1, text.data(), length, nullptr, nullptr);
    text += '\n';
    HANDLE file = CreateFileW(L"..\\started.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(L"..\\started.tmp", L"..\\started.txt", MOVEFILE_REPLACE_EXISTING))
        return 3;
    return 0;
}
