/*
 * Reads one integer from an INI-style file, in the manner of the Windows profile call. Each line
 * is trimmed, and a section header sets a flag that says whether the keys after it belong to the
 * wanted section. The first matching key's value is parsed with Atoi. Section and key names
 * compare without regard to ASCII case. A missing file, section or key, or an empty value, yields
 * the default.
 */
#include "platform/Ini.h"

#include "platform/Path.h"

#include <fstream>

namespace platform {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so a CRLF line from getline loses its CR; an
// all-blank string gives "".
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Reads an optional sign and then leading digits, stopping at the first non-digit: "42abc" gives
// 42 and "abc" gives 0. A minus wraps in unsigned arithmetic, so "-1" gives 0xFFFFFFFF, and too
// many digits wrap modulo 2^32 without error.
std::uint32_t Atoi(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

} // namespace

std::uint32_t GetPrivateProfileInt(const std::string& section, const std::string& key, std::int32_t defaultValue,
                                   const std::string& fileName)
{
    // A default of -1 becomes 0xFFFFFFFF, the same bits Atoi gives for "-1".
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    std::ifstream in(ResolvePath(fileName), std::ios::binary);
    if (!in)
        return fallback;
    std::string line;
    bool inSection = false;
    // An INI file is small; a huge one is not ours to read to the end.
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        // "[ Main ]" matches section "main". A header without ']' ends the current section without
        // opening one, so the keys after it are skipped. A later header with the wanted name turns
        // the search back on.
        if (t[0] == '[') {
            const std::size_t close = t.find(']');
            inSection = close != std::string::npos && EqualNoCase(Trim(t.substr(1, close - 1)), Trim(section));
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos || !EqualNoCase(Trim(t.substr(0, eq)), Trim(key)))
            continue;
        const std::string value = Trim(t.substr(eq + 1));
        // The first matching key wins, even when its value is empty: that returns the default and
        // never reaches a later duplicate.
        return value.empty() ? fallback : Atoi(value);
    }
    return fallback;
}

} // namespace platform
