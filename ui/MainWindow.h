// The main window of the updater, run modally at the end of start-up.
#pragma once

// Builds the main window, runs it until it closes and destroys it.
void RunMainWindow();
