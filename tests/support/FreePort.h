// Loopback TCP ports of the tests.
#pragma once

namespace testsupport {

// A loopback TCP port that was free a moment ago (the system picks it).
int FreeLoopbackPort();

// Whether a server accepts connections on the loopback port.
bool LoopbackPortAnswers(int port);

} // namespace testsupport
