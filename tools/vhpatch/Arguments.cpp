#include "tools/vhpatch/Arguments.h"

#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"

#include <cstdint>
#include <limits>

namespace vhpatch {

CArguments::CArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                       const std::set<std::string>& flags)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            m_positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            m_help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            Fail({}, "unknown option " + arg + " (see --help)");
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (valueOptions.count(name)) {
            if (!value) {
                if (i + 1 >= args.size())
                    Fail({}, "option --" + name + " needs a value");
                value = args[++i];
            }
            if (!m_values.emplace(name, *value).second)
                Fail({}, "option --" + name + " is given twice");
        } else if (flags.count(name)) {
            if (value)
                Fail({}, "option --" + name + " takes no value");
            m_flags.insert(name);
        } else {
            Fail({}, "unknown option --" + name + " (see --help)");
        }
    }
}

std::optional<std::string> CArguments::Value(const std::string& name) const
{
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

std::string CArguments::Required(const std::string& name) const
{
    const auto value = Value(name);
    if (!value || value->empty())
        Fail({}, "option --" + name + " is required (see --help)");
    return *value;
}

namespace {
// Digits only, without overflow past limit; nullopt otherwise.
std::optional<std::uint64_t> Digits(const std::string& text, std::uint64_t limit)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
} // namespace

std::uint32_t ParseRevision(const std::string& option, const std::string& text)
{
    const auto value = Digits(text, kMaxRevision);
    if (!value || *value == 0)
        Fail({}, option + ": \"" + text + "\" is not a revision number (1 to " + std::to_string(kMaxRevision) + ")");
    return static_cast<std::uint32_t>(*value);
}

std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high)
{
    const auto value = Digits(text, high);
    if (!value || *value < low)
        Fail({}, option + ": \"" + text + "\" is not a number from " + std::to_string(low) + " to " +
                     std::to_string(high));
    return *value;
}

std::uint64_t ParseSize(const std::string& option, const std::string& text)
{
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': unit = 1ull << 10; break;
        case 'm': case 'M': unit = 1ull << 20; break;
        case 'g': case 'G': unit = 1ull << 30; break;
        default: break;
        }
        if (unit != 1)
            digits.pop_back();
    }
    const auto value = Digits(digits, std::numeric_limits<std::uint64_t>::max() / unit);
    if (!value)
        Fail({}, option + ": \"" + text + "\" is not a size (bytes, or a number with k, m or g)");
    return *value * unit;
}

} // namespace vhpatch
