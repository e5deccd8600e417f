// Failures of the zip component and of files, as vhpatch reports them.
//
// Call RethrowAsToolError from a catch (...) block: it turns the exception
// in flight into a CToolError that names the file and the cause in words
// (a CToolError passes through unchanged).
#pragma once

#include <string>

namespace vhpatch {

// The words for a cause of CZipException.
std::string ZipCauseText(int cause);

[[noreturn]] void RethrowAsToolError(const std::string& file);

} // namespace vhpatch
