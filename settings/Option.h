// updater.option.xml: the player's two options.
#pragma once

#include <atomic>

struct OptionValues {
    std::atomic<bool> DirectlyRun{false};
    std::atomic<bool> WindowMode{false};
};

OptionValues& Options();

// Reads the options, creating the file with both off when it is missing.
void LoadOptions();
// Writes the options; the window calls it after every change.
void SaveOptions();
