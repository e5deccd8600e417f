#include "format/WorkingName.h"

#include "platform/CodePage.h"

bool HasWorkingSuffix(std::string_view name, std::string_view suffix)
{
    return !suffix.empty() && platform::FindNoCaseMb(name, suffix) != std::string_view::npos;
}

std::string ReplaceWorkingSuffix(std::string_view name, std::string_view suffix, std::string_view replacement)
{
    std::string result;
    std::size_t from = 0;
    while (!suffix.empty()) {
        const std::size_t at = platform::FindNoCaseMb(name, suffix, from);
        if (at == std::string_view::npos)
            break;
        result.append(name.substr(from, at - from));
        result.append(replacement);
        from = at + suffix.size();
    }
    result.append(name.substr(from));
    return result;
}
