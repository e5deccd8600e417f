/*
 * Reports a failed step in a topmost error box, with the platform's last error code and text, and
 * then ends the process with that code as its exit status.
 */
#include "install/InstallFiles.h"

#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"

#include <cstdio>
#include <vector>

void ReportLastError(const std::string& where)
{
    const std::uint32_t code = platform::GetLastError();
    const std::string text = platform::GetLastErrorText();

    const char* const format = "%s failed with error %d: %s";
    // A null buffer only measures the text; the vector adds room for the terminator, and a
    // negative result leaves an empty message.
    const int length = std::snprintf(nullptr, 0, format, where.c_str(), static_cast<int>(code), text.c_str());
    std::vector<char> message(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    std::snprintf(message.data(), message.size(), format, where.c_str(), static_cast<int>(code), text.c_str());

    platform::MessageBox(message.data(), "Error",
                         platform::MB_OK | platform::MB_ICONERROR | platform::MB_TOPMOST | platform::MB_SETFOREGROUND);
    // An exit status holds 8 bits: a code outside 1..255 would read as
    // success or as another code.
    platform::ExitProcess(code >= 1 && code <= 255 ? static_cast<int>(code) : 1);
}
