// Text for the Windows console and the standard streams.
//
// The updater's texts are bytes in the process code page; what goes to
// standard output or error is UTF-8 (for a pipe or a file: the logs and the
// tests read UTF-8). A console shows UTF-16, written with WriteConsoleW, so
// that Korean text shows whatever the console's code page is.
//
// Threads: any.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdio>
#include <string>

namespace platform {

// True when handle is a console (input or screen buffer).
bool IsConsoleHandle(HANDLE handle);

// The Windows handle under a C runtime descriptor (0, 1, 2); null when the
// descriptor is not open.
HANDLE HandleOfDescriptor(int fd);

// Writes a text of the process code page to stream: as UTF-16 to a
// console, else as UTF-8 through the stream (flushed).
void WriteShownText(std::FILE* stream, const std::string& text);

// Writes UTF-16 text to a console handle; false when it is none.
bool WriteConsoleText(HANDLE console, const std::wstring& text);

} // namespace platform
