// The command line of one vhpatch command.
//
// Options are "--name value", "--name=value" or flags "--name"; anything
// else is a positional argument ("--" ends the options). Each command says
// which options it knows; an unknown option, a missing value or an option
// given twice raises CToolError. "--help" and "-h" are always known.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vhpatch {

class CArguments {
public:
    CArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flags);

    bool Help() const { return m_help; }
    bool Flag(const std::string& name) const { return m_flags.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // The value of a required option; CToolError when it is missing.
    std::string Required(const std::string& name) const;
    const std::vector<std::string>& Positionals() const { return m_positionals; }

private:
    bool m_help = false;
    std::set<std::string> m_flags;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positionals;
};

// Number parsers for option values; CToolError names the option.
//
// A revision: decimal 1 .. 2147483647, nothing else in the text.
std::uint32_t ParseRevision(const std::string& option, const std::string& text);
// A decimal number from low to high.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high);
// A size in bytes, with an optional suffix k, m or g (1024-based, either
// case).
std::uint64_t ParseSize(const std::string& option, const std::string& text);

} // namespace vhpatch
