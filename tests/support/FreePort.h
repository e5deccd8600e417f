// A loopback TCP port that was free a moment ago (the system picks it).
#pragma once

namespace testsupport {

int FreeLoopbackPort();

} // namespace testsupport
