#include "tools/vhpatch/ToolError.h"

namespace vhpatch {

void Fail(const std::string& file, const std::string& cause)
{
    throw CToolError(file.empty() ? cause : file + ": " + cause);
}

} // namespace vhpatch
