// Why applying a revision failed.
//
// Filled by the extraction and the package merge, turned into the player's
// message by the application loop of the update run.
#pragma once

#include <cstdint>
#include <string>

// The causes keep their numbers: they appear in the log.
enum class ApplyFailure : std::int32_t {
    FileError = 0,      // a file could not be read or written (message: the
                        // system's error text, at most 512 characters)
    DamagedPatch = 1,   // the patch data is damaged (message: the archive's path)
    DamagedPackage = 2, // an installed package is damaged (message: its path)
    Other = 3,          // any other failure (the value at the start)
};

struct ApplyResult {
    std::string message;
    ApplyFailure code = ApplyFailure::Other;
};

inline int ApplyFailureNumber(ApplyFailure code)
{
    return static_cast<int>(code);
}
