/*
 * Shell quoting and restoring the environment for the host helpers.
 */
#include "tests/support/Host.h"

#include <cstdlib>

namespace testsupport {

std::string ToolArgument(const std::string& text)
{
    std::string out = "'";
    for (const char c : ToolPath(text))
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

EnvironmentScope::~EnvironmentScope()
{
    // Values are restored in reverse, so a variable set twice ends with its value from before the
    // first Set.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        SetEnvironment(it->first, it->second ? it->second->c_str() : nullptr);
}

void EnvironmentScope::Set(const std::string& name, const char* value)
{
    const char* old = std::getenv(name.c_str());
    // A variable that was unset is saved as nullopt and is removed again on restore.
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    SetEnvironment(name, value);
}

} // namespace testsupport
