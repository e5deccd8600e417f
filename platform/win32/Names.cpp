/*
 * Converts a UTF-16 name into the process code page with two WideCharToMultiByte calls, one
 * measuring and one filling, and reports whether every character came through exactly.
 */
#include "platform/win32/Names.h"

#include "platform/CodePage.h"
#include "platform/win32/Win32.h"

#include <climits>

namespace platform {

bool NameFromWide(std::wstring_view wide, std::string& bytes)
{
    bytes.clear();
    if (wide.empty())
        return true;
    // WideCharToMultiByte takes the length as an int, so a longer view cannot be passed.
    if (wide.size() > INT_MAX)
        return false;
    const UINT codePage = static_cast<UINT>(GetCodePage());
    const int length = static_cast<int>(wide.size());
    // The flags and the default-character report are refused for UTF-8,
    // which holds every character anyway.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int needed = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, used);
    if (needed <= 0)
        return false;
    bytes.resize(static_cast<std::size_t>(needed));
    ::WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), needed, nullptr, used);
    // For UTF-8 no report pointer is passed, so usedDefault stays FALSE.
    return !usedDefault;
}

} // namespace platform
