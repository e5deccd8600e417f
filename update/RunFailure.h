// The end of a run that cannot go on: the connection is closed, the status
// shows the step with the Fail text, the box is logged, the window shows
// what was posted, and FatalError ends the process with the code.
#pragma once

#include <string>

class CPatchServer;
class IUpdateWindow;

[[noreturn]] void FailRun(IUpdateWindow& window, CPatchServer& server, const std::string& stepText,
                          const std::string& message, int code);
