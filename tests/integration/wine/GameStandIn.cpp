// The game's stand-in for the Windows runs: started as release/vh.exe, it
// notes the command line after its own name in ..\started.txt (written
// beside and renamed, so a reader never sees half of it). Its folder shows
// in that path: the note lands in the installation only when the updater
// started the game in release\.
//
// With a file "<its own path>.mark" beside it, it appends that line to the
// file the mark names, in its own folder, instead (the skin's tests tell the
// game from the settings tool that way).
//
// "vh.exe --stay SECONDS" instead only waits, under whatever name it was
// copied to: a running program that the updater must notice. Once running it
// creates "<its own path>.up", so that a test knows it is there.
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
        wchar_t self[MAX_PATH * 4] = {};
        const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        if (selfLength > 0 && selfLength < MAX_PATH * 4) {
            HANDLE up = CreateFileW((std::wstring(self) + L".up").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
            if (up != INVALID_HANDLE_VALUE)
                CloseHandle(up);
        }
        Sleep(static_cast<DWORD>(std::wcstoul(arguments.c_str() + 7, nullptr, 10)) * 1000);
        return 0;
    }
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring mark;
    if (selfLength > 0 && selfLength < MAX_PATH * 4) {
        HANDLE file = CreateFileW((std::wstring(self) + L".mark").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char name[256] = {};
            DWORD got = 0;
            ReadFile(file, name, sizeof name - 1, &got, nullptr);
            CloseHandle(file);
            for (DWORD i = 0; i < got && name[i] != '\r' && name[i] != '\n'; ++i)
                mark += static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
        }
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<std::size_t>(length - 1) : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), -1, text.data(), length, nullptr, nullptr);
    text += '\n';
    if (!mark.empty()) {
        std::wstring folder(self);
        folder.erase(folder.find_last_of(L'\\') + 1);
        HANDLE file = CreateFileW((folder + mark).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 2;
        DWORD written = 0;
        const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return ok ? 0 : 3;
    }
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
