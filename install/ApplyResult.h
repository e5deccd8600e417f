// Why applying a revision failed.
//
// Filled by the extraction and the package merge, turned into the player's
// message by the application loop of the update run.
#pragma once

#include <cstdint>
#include <string>

struct ApplyResult {
    // 0: a file could not be read or written (message: the system's error
    //    text, at most 512 characters);
    // 1: the patch data is damaged (message: the damaged archive's path);
    // 2: an installed package is damaged (message: its path);
    // 3: any other failure (the value at the start).
    std::string message;
    std::int32_t code = 3;
};
