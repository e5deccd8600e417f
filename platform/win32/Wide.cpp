#include "platform/win32/Wide.h"

#include "platform/CodePage.h"
#include "platform/win32/Win32.h"

#include <climits>

namespace platform {

std::wstring ToWide(std::string_view text, unsigned codePage)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string FromWide(std::wstring_view text, unsigned codePage)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

std::string NameInCodePage(const std::string& name, int from, int to)
{
    if (from == to || name.empty())
        return name;
    const std::wstring wide = ToWide(name, static_cast<unsigned>(from));
    if (wide.empty() || wide.find(L'\uFFFD') != std::wstring::npos)
        return {};
    std::string bytes = FromWide(wide, static_cast<unsigned>(to));
    // A character the new code page cannot hold would name another file.
    if (ToWide(bytes, static_cast<unsigned>(to)) != wide)
        return {};
    return bytes;
}

std::wstring ToWide(std::string_view text)
{
    return ToWide(text, static_cast<unsigned>(GetCodePage()));
}

std::string FromWide(std::wstring_view text)
{
    return FromWide(text, static_cast<unsigned>(GetCodePage()));
}

} // namespace platform
