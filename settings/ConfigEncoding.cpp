#include "settings/ConfigEncoding.h"

#include "platform/CodePage.h"

#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Lower(std::string_view text)
{
    std::string result;
    for (const char c : text)
        if (c != '-' && c != '_')
            result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return result;
}

} // namespace

int DeclaredCodePage(std::string_view text)
{
    std::size_t pos = 0;
    // A byte-order mark of UTF-8 says the same as the declaration would.
    if (text.starts_with("\xEF\xBB\xBF"))
        return platform::CodePageUtf8;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (Lower(text.substr(pos, 5)) != "<?xml")
        return 0;
    const std::size_t end = text.find("?>", pos);
    const std::string_view declaration = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos)
        return 0;
    std::size_t at = key + 8;
    while (at < declaration.size() && IsBlank(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return 0;
    ++at;
    while (at < declaration.size() && IsBlank(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return 0;
    const char quote = declaration[at++];
    const std::size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos || close == at || close - at > 40)
        return 0;
    const std::string name(declaration.substr(at, close - at));
    const std::string key2 = Lower(name);
    if (key2 == "windows1252" || key2 == "cp1252" || key2 == "iso88591" || key2 == "latin1" ||
        key2 == "usascii" || key2 == "ascii")
        return platform::CodePageWestern;
    if (key2 == "ksc56011987")
        return 949;
    const int codePage = platform::CodePageFromLocale("." + name);
    // The facility answers 1252 for every name it does not know.
    return codePage == platform::CodePageWestern ? 0 : codePage;
}
