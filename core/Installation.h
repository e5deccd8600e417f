// Process-wide values fixed at start-up and read by every component: the
// installation folder and the modes chosen on the command line.
//
// Written once by the start-up, before any other thread starts (the tests
// set them too); read-only afterwards.
#pragma once

#include <string>

// The folder of the running executable, with '/' separators and a trailing
// '/'. Every file the updater names is InstallFolder() + a relative name.
const std::string& InstallFolder();
void SetInstallFolder(const std::string& folder); // start-up and tests only

// Set by the command-line word "manualy": nothing is downloaded.
bool IsManualMode();
void SetManualMode(bool on);

// Set by --console: the terminal skin instead of the web skin.
bool IsConsoleMode();
void SetConsoleMode(bool on);

// Set by --no-browser: the web skin only prints its address.
bool IsNoBrowser();
void SetNoBrowser(bool on);
