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
// Writes the options; the window calls it after every change. The new file
// is written beside the old one (updater.option.xml.new) and renamed over
// it, so that a kill at any moment leaves the old options or the new ones.
void SaveOptions();
