#include "platform/CodePage.h"

#include "platform/win32/Win32.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

char FoldLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char FoldUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The part of a locale name before its region, script or modifier, in
// small letters ("ko" for "ko_KR.UTF-8" and for "ko-KR").
std::string LanguageOf(std::string_view locale)
{
    std::string language;
    for (const char c : locale) {
        if (c == '_' || c == '-' || c == '.' || c == '@')
            break;
        language += FoldLower(c);
    }
    return language;
}

std::atomic<int>& CurrentCodePage()
{
    // The system's ANSI code page, as the narrow Windows functions use it.
    static std::atomic<int> codePage{static_cast<int>(::GetACP())};
    return codePage;
}

template <typename Fold>
std::string FoldMb(std::string_view text, Fold fold)
{
    std::string result(text);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = CharLengthMb(text, i);
        if (length == 1)
            result[i] = fold(text[i]);
        i += length;
    }
    return result;
}

// A real code page of the system (not one of the placeholders 0-3 that
// stand for "the current ANSI/OEM/Mac/thread code page").
bool IsKnownCodePage(int codePage)
{
    return codePage > 3 && ::IsValidCodePage(static_cast<UINT>(codePage));
}

std::size_t Utf8SequenceLength(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Strict conversion of bytes to UTF-16; false when a byte sequence is not a
// character of the code page. Windows maps the holes of single-byte pages
// (0x81 in 1252) to C1 control characters without complaint; no text of
// ours holds those, so they count as invalid too.
bool StrictToWide(UINT codePage, std::string_view bytes, std::wstring& wide)
{
    wide.clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > INT_MAX)
        return false;
    const int length = static_cast<int>(bytes.size());
    const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(needed));
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), needed);
    if (codePage != CP_UTF8) {
        for (const wchar_t c : wide)
            if (c >= 0x80 && c <= 0x9F)
                return false;
    }
    return true;
}

// UTF-16 to bytes of a code page; false when a character has no exact
// counterpart (no best-fit look-alikes: 'ā' does not become 'a').
bool StrictFromWide(UINT codePage, std::wstring_view wide, std::string& bytes)
{
    bytes.clear();
    if (wide.empty())
        return true;
    if (wide.size() > INT_MAX)
        return false;
    const int length = static_cast<int>(wide.size());
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int needed = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, used);
    if (needed <= 0 || usedDefault)
        return false;
    bytes.resize(static_cast<std::size_t>(needed));
    ::WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), needed, nullptr, used);
    return !usedDefault;
}

std::string WideToUtf8(std::wstring_view wide)
{
    std::string utf8;
    StrictFromWide(CP_UTF8, wide, utf8);
    return utf8;
}

} // namespace

std::string MessageLanguage()
{
    // The POSIX variables first, where a shell or a test sets them.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string language = LanguageOf(value);
        return language == "c" || language == "posix" ? std::string() : language;
    }
    // Else the language of the user's Windows interface ("ko-KR").
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID lcid = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (::LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0) <= 0)
        return {};
    return LanguageOf(WideToUtf8(name));
}

int CodePageFromLocale(std::string_view locale)
{
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos)
        return CodePageWestern;
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    std::string key;
    for (char c : charset) {
        if (c != '-' && c != '_')
            key += FoldLower(c);
    }
    if (key == "utf8")
        return CodePageUtf8;
    if (key == "euckr" || key == "cp949" || key == "uhc")
        return 949;
    if (key == "sjis" || key == "shiftjis" || key == "cp932")
        return 932;
    if (key == "gbk" || key == "gb2312" || key == "gb18030" || key == "cp936" || key == "euccn")
        return 936;
    if (key == "big5" || key == "big5hkscs" || key == "cp950")
        return 950;
    return CodePageWestern;
}

int GetCodePage()
{
    return CurrentCodePage().load(std::memory_order_relaxed);
}

void SetCodePage(int codePage)
{
    CurrentCodePage().store(codePage, std::memory_order_relaxed);
}

bool IsLeadByte(unsigned char c)
{
    const int codePage = GetCodePage();
    switch (codePage) {
    case 932:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
        return c >= 0x81 && c <= 0xFE;
    case CodePageUtf8:
    case CodePageWestern:
        return false;
    default:
        // Any other double-byte page the system knows (1361 Johab...).
        return c >= 0x80 && IsKnownCodePage(codePage) &&
               ::IsDBCSLeadByteEx(static_cast<UINT>(codePage), static_cast<BYTE>(c));
    }
}

std::size_t CharLengthMb(std::string_view text, std::size_t pos)
{
    if (pos + 1 < text.size() && IsLeadByte(static_cast<unsigned char>(text[pos])) && text[pos + 1] != '\0')
        return 2;
    return 1;
}

std::size_t FindCharMb(std::string_view text, char c, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); i += CharLengthMb(text, i)) {
        if (text[i] == c)
            return i;
    }
    return std::string_view::npos;
}

std::size_t FindAnyOfMb(std::string_view text, std::string_view set, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); i += CharLengthMb(text, i)) {
        if (set.find(text[i]) != std::string_view::npos)
            return i;
    }
    return std::string_view::npos;
}

std::size_t FindMb(std::string_view text, std::string_view needle, std::size_t from)
{
    if (from > text.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); i += CharLengthMb(text, i)) {
        if (text.compare(i, needle.size(), needle) == 0)
            return i;
        if (i == text.size())
            break;
    }
    return std::string_view::npos;
}

std::string ToLowerMb(std::string_view text)
{
    return FoldMb(text, FoldLower);
}

std::string ToUpperMb(std::string_view text)
{
    return FoldMb(text, FoldUpper);
}

bool EqualNoCaseMb(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t length = CharLengthMb(a, i);
        if (length == 1) {
            if (FoldLower(a[i]) != FoldLower(b[i]))
                return false;
        } else if (a.compare(i, length, b.substr(i, length)) != 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::size_t FindNoCaseMb(std::string_view text, std::string_view needle, std::size_t from)
{
    if (from > text.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); i += CharLengthMb(text, i)) {
        if (EqualNoCaseMb(text.substr(i, needle.size()), needle))
            return i;
        if (i == text.size())
            break;
    }
    return std::string_view::npos;
}

std::string ToUtf8(const std::string& bytes)
{
    const int codePage = GetCodePage();
    if (codePage != CodePageUtf8 && !IsKnownCodePage(codePage)) {
        // Unknown code page: ASCII is common to all of them.
        std::string result;
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                result += c;
            else
                result.append(kReplacement);
        }
        return result;
    }
    const UINT page = static_cast<UINT>(codePage);
    std::wstring wide;
    if (StrictToWide(page, bytes, wide))
        return WideToUtf8(wide);
    // Damaged text: one character at a time, and past a bad byte one byte
    // at a time, so that a lead byte followed by an ASCII character does
    // not take that character with it.
    std::string result;
    const std::string_view text(bytes);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (codePage == CodePageUtf8) {
            length = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
            if (i + length > text.size()) {
                // A character cut off by the end is one damaged character.
                result.append(kReplacement);
                break;
            }
        } else if (i + 1 < text.size() && ::IsDBCSLeadByteEx(page, static_cast<BYTE>(text[i]))) {
            length = 2;
        }
        if (StrictToWide(page, text.substr(i, length), wide)) {
            result += WideToUtf8(wide);
            i += length;
        } else {
            result.append(kReplacement);
            ++i;
        }
    }
    return result;
}

std::string FromUtf8(const std::string& utf8)
{
    const int codePage = GetCodePage();
    const bool known = codePage == CodePageUtf8 || IsKnownCodePage(codePage);
    const UINT page = static_cast<UINT>(codePage);
    std::wstring wide;
    std::string result;
    if (known && StrictToWide(CP_UTF8, utf8, wide) && StrictFromWide(page, wide, result))
        return result;
    // One UTF-8 character at a time: each one that is damaged or that the
    // code page cannot hold becomes one '?'.
    result.clear();
    const std::string_view text(utf8);
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            result += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = std::min(text.size() - i, Utf8SequenceLength(c));
        if (known && StrictToWide(CP_UTF8, text.substr(i, length), wide) && StrictFromWide(page, wide, bytes))
            result += bytes;
        else
            result += '?';
        i += length;
    }
    return result;
}

} // namespace platform
