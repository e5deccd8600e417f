// The updater's one way to give up.
//
// FatalError shows a warning box "%s (%d)" with the message and the code,
// waits until it is closed and ends the process (exit status 1). It may be
// called from any thread and never returns.
#pragma once

#include <string>

[[noreturn]] void FatalError(const std::string& message, int code);
