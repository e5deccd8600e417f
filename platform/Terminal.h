// The process's terminal, as the console skin needs it: whether standard
// input and output are terminals, and line input that can be waited for
// with a time-out. The terminal's modes are never changed, so nothing needs
// restoring however the process ends.
//
// Threads: any; the input functions share one buffer under a lock.
#pragma once

#include <string>

namespace platform {

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Columns of the terminal on standard output; 80 when unknown.
int TerminalColumns();

enum class InputResult { Line, Nothing, End };
// Waits at most timeoutMs for a whole line on standard input (without its
// line end); a time-out of 0 never waits. End: standard input reached its
// end or failed.
InputResult ReadInputLine(std::string& line, unsigned timeoutMs);

// Waits at most timeoutMs until standard input has something to read (or
// has ended), or a whole line is already buffered; takes nothing.
bool WaitForInput(unsigned timeoutMs);

// Drops every byte typed so far and not yet taken as a line: what is
// buffered, what the terminal holds (tcflush), and on a pipe or file what
// can be read without waiting.
void DiscardPendingInput();

} // namespace platform
