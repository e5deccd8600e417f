// The process's terminal, as the console skin needs it: whether standard
// input and output are terminals, and line input that can be waited for
// with a time-out. The terminal's modes are never changed, so nothing needs
// restoring however the process ends.
//
// Threads: ReadInputLine from one thread at a time; the rest from any.
#pragma once

#include <string>

namespace platform {

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Columns of the terminal on standard output; 80 when unknown.
int TerminalColumns();

enum class InputResult { Line, Nothing, End };
// Waits at most timeoutMs for a whole line on standard input (without its
// line end). End: standard input reached its end or failed.
InputResult ReadInputLine(std::string& line, unsigned timeoutMs);

} // namespace platform
