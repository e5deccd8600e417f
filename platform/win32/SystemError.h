// The last error (LastError.h) from a Windows error code.
#pragma once

#include <string>

namespace platform {

// The system's own text for a Windows or WinInet code (FormatMessageW),
// in the process code page, without the final period and line end; empty
// when the system has none.
std::string SystemErrorText(unsigned long code);

// Sets the thread's last error to a code that GetLastError() or a WinInet
// call gave, with the system's own text for it (FormatMessageW, wininet.dll's
// table for the 12xxx codes), converted to the process code page.
void SetLastErrorFromSystem(unsigned long code);

// The same with ::GetLastError() of the calling thread.
void SetLastErrorFromSystem();

} // namespace platform
