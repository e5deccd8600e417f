// What the update run needs of the window, beyond what the installation
// files need: the total progress, the main button, the game's start and the
// end of the process.
//
// The main window implements it. The run's classes call it on the update
// worker only.
#pragma once

#include "install/InstallProgress.h"

#include <cstdint>
#include <string>

class IUpdateWindow : public IInstallProgress {
public:
    ~IUpdateWindow() override = default;

    virtual void PostTotalPercent(std::int32_t value) = 0;
    virtual void PostButtonText(const std::string& text) = 0;
    // Waits (at most maxMs) until the window has shown everything posted so
    // far; called before a box ends the process.
    virtual void WaitForWindow(unsigned maxMs) = 0;
    // Starts release/vh.exe; returns only when it started (else the process
    // ends with the CannotRunVh_exe box).
    virtual void RunGame() = 0;
    // Ends the process with status 0 once the window has shown everything.
    [[noreturn]] virtual void EndProcess() = 0;
};
