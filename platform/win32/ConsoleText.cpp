#include "platform/win32/ConsoleText.h"

#include "platform/CodePage.h"
#include "platform/win32/Wide.h"

#include <algorithm>
#include <io.h>

namespace platform {

bool IsConsoleHandle(HANDLE handle)
{
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

HANDLE HandleOfDescriptor(int fd)
{
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1 || handle == -2)
        return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

bool WriteConsoleText(HANDLE console, const std::wstring& text)
{
    if (!IsConsoleHandle(console))
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        // Large writes to a console fail on some systems: a chunk at a time.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(console, text.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void WriteShownText(std::FILE* stream, const std::string& text)
{
    std::fflush(stream);
    if (WriteConsoleText(HandleOfDescriptor(::_fileno(stream)), ToWide(text)))
        return;
    const std::string utf8 = ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

} // namespace platform
