// The one failure type of vhpatch.
//
// A CToolError ends the command: main prints "vhpatch: " and the text and
// exits with status 1. The text always names the file concerned and the
// cause, so that the operator can act on it without a debugger.
#pragma once

#include <stdexcept>
#include <string>

namespace vhpatch {

class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::string& text) : std::runtime_error(text) {}
};

// "file: cause" when file is not empty, else the cause alone.
[[noreturn]] void Fail(const std::string& file, const std::string& cause);

} // namespace vhpatch
