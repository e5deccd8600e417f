/*
 * Keeps the process's code page, read once from the locale variables and changeable with
 * SetCodePage, and offers string helpers that step over double-byte characters so that a trail
 * byte is never taken for an ASCII one. Case folding touches ASCII letters only. ToUtf8 and
 * FromUtf8 convert through iconv for the pages IconvName knows and put a replacement for each
 * damaged sequence; with no converter they keep ASCII and replace every other byte or sequence.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

int CodePageFromEnvironment()
{
    // The POSIX precedence of the locale variables for the character type.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return CodePageFromLocale(value);
    }
    return CodePageWestern;
}

} // namespace

std::string MessageLanguage()
{
    // The POSIX precedence of the locale variables for messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string language;
        // Takes the lower-cased language before any '_', '.' or '@': "de_DE.UTF-8" gives "de",
        // while "C", "POSIX" or no variable at all give an empty string.
        for (const char* c = value; *c && *c != '_' && *c != '.' && *c != '@'; ++c)
            language += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
        return language == "c" || language == "posix" ? std::string() : language;
    }
    return {};
}

namespace {

std::atomic<int>& CurrentCodePage()
{
    // Set from the environment on first use; relaxed order gives readers the value but no ordering
    // with any other data.
    static std::atomic<int> codePage{CodePageFromEnvironment()};
    return codePage;
}

char FoldLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char FoldUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

template <typename Fold>
std::string FoldMb(std::string_view text, Fold fold)
{
    std::string result(text);
    // Only one-byte characters are folded; both bytes of a double-byte character are copied
    // unchanged.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = CharLengthMb(text, i);
        if (length == 1)
            result[i] = fold(text[i]);
        i += length;
    }
    return result;
}

const char* IconvName(int codePage)
{
    switch (codePage) {
    case CodePageUtf8: return "UTF-8";
    case 949: return "CP949";
    case 932: return "CP932";
    case 936: return "CP936";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    default: return nullptr;
    }
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from)
{
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(handle);
}

// Length of the UTF-8 sequence announced by a lead byte; 1 for a byte that
// cannot start one, so a damaged sequence is passed one byte at a time.
std::size_t Utf8SequenceLength(unsigned char c)
{
    // 0xC0, 0xC1, bytes above 0xF4 and continuation bytes 0x80 to 0xBF all count as 1.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Converts text with iconv; at a byte sequence the source cannot hold, adds
// `substitute` and passes `skip(position)` bytes.
template <typename Skip>
std::string Convert(iconv_t handle, const std::string& text, std::string_view substitute, Skip skip)
{
    std::string result;
    std::vector<char> buffer(4096);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = iconv(handle, &in, &inLeft, &out, &outLeft);
        // Whatever iconv wrote is appended before its result is checked, so nothing converted is
        // lost on an error.
        result.append(buffer.data(), buffer.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1))
            continue;
        // E2BIG only means the 4096-byte buffer filled; the loop goes on with an empty one.
        if (errno == E2BIG)
            continue;
        result.append(substitute);
        // A character cut off by the end of the text is one damaged
        // character, not several.
        if (errno == EINVAL)
            break;
        // EILSEQ: skip decides how many bytes the bad sequence takes, capped at what is left, and
        // the call with null input then resets the converter's shift state.
        const std::size_t pass = std::min(inLeft, skip(static_cast<std::size_t>(in - text.data())));
        in += pass;
        inLeft -= pass;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    // A last call with no input lets a stateful encoding write its closing bytes.
    if (iconv(handle, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1))
        result.append(buffer.data(), buffer.size() - outLeft);
    return result;
}

} // namespace

std::string NameInCodePage(const std::string& name, int /*from*/, int /*to*/)
{
    // The file system keeps names as bytes: the same bytes name the same file
    // whatever code page the texts are in.
    return name;
}

int CodePageFromLocale(std::string_view locale)
{
    const std::size_t dot = locale.find('.');
    // Without a charset, as in "C" or "en_US", the Western page is assumed.
    if (dot == std::string_view::npos)
        return CodePageWestern;
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    // Dashes and underscores are dropped and letters lower-cased after cutting any '@' modifier:
    // "ko_KR.EUC-KR" gives "euckr" and so 949.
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
    // Under UTF-8, the Western page and any other page no byte leads, so every character counts as
    // one byte.
    switch (GetCodePage()) {
    case 932:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
        return c >= 0x81 && c <= 0xFE;
    default:
        return false;
    }
}

std::size_t CharLengthMb(std::string_view text, std::size_t pos)
{
    // Two bytes only when a byte follows and it is not '\0': a lead byte at the end, or before a
    // terminator, counts alone.
    if (pos + 1 < text.size() && IsLeadByte(static_cast<unsigned char>(text[pos])) && text[pos + 1] != '\0')
        return 2;
    return 1;
}

std::size_t FindCharMb(std::string_view text, char c, std::size_t from)
{
    // Steps by characters, so a c equal to a trail byte is never reported.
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
    // A match may start only at a character boundary; an empty needle is found at from.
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
    // Byte lengths must match, and a double-byte character, judged by a, must match byte for byte.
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
    const char* name = IconvName(GetCodePage());
    IconvHandle handle = name != nullptr ? OpenIconv("UTF-8", name) : nullptr;
    if (!handle) {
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
    // One byte at a time past damage: a lead byte followed by an ASCII
    // character must not take that character with it.
    return Convert(static_cast<iconv_t>(handle.get()), bytes, kReplacement, [](std::size_t) {
        return std::size_t{1};
    });
}

std::string FromUtf8(const std::string& utf8)
{
    const char* name = IconvName(GetCodePage());
    IconvHandle handle = name != nullptr ? OpenIconv(name, "UTF-8") : nullptr;
    if (!handle) {
        // Each non-ASCII sequence becomes one '?', skipping the length its lead byte announces,
        // capped at the end of the text.
        std::string result;
        for (std::size_t i = 0; i < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            result += c < 0x80 ? static_cast<char>(c) : '?';
            i += std::min(utf8.size() - i, Utf8SequenceLength(c));
        }
        return result;
    }
    // Past damaged UTF-8 the whole announced sequence is skipped, giving one '?' for it.
    return Convert(static_cast<iconv_t>(handle.get()), utf8, "?", [&](std::size_t pos) {
        return Utf8SequenceLength(static_cast<unsigned char>(utf8[pos]));
    });
}

} // namespace platform
