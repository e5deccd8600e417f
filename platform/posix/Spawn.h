// How the platform layer starts other programs, and finds them on PATH.
//
// A started program never inherits what is ours alone: descriptors above
// standard error are closed in it, its signal mask is empty and SIGPIPE is
// back at its default (the updater ignores it for itself). With ownSession
// it runs in a session of its own, so that the hangup of the terminal the
// updater was started from (when the updater ends, or its window closes)
// never reaches it.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
    std::string directory;    // working folder; empty: ours
    bool ownSession = false;  // setsid
    bool quiet = false;       // standard input, output and error on /dev/null
    bool quietErrors = false; // standard error alone on /dev/null
    int input = -1;           // standard input from this descriptor (not with quiet)
};

// Starts argv[0] (a path, never looked up) with argv. The process id, or
// -1 with the errno value in *error.
int SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int* error = nullptr);

// The first executable file called name in a folder of PATH; empty when
// there is none.
std::string FindProgram(const std::string& name);

} // namespace platform
