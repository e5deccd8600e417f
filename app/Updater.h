// Process-wide values fixed at start-up, read by every component.
#pragma once

#include "platform/CommandLine.h"
#include "platform/NamedMutex.h"

#include <string>
#include <vector>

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

// ---- start-up ----------------------------------------------------------

// The single-instance mutex of the updater.
inline constexpr const char* kUpdaterMutexName = "vhUpdater$%&%%^@&^*($#";

// The command-line words: "manualy" (any letter case, also after '-' or
// '/') sets manual mode; "--console" and "--no-browser" choose the skin.
class CUpdaterCommandLineInfo : public platform::CCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool isFlag, bool isLast) override;
};

// The application: start-up in InitInstance, the end in ExitInstance.
// Runs on the main thread, which becomes the user-interface thread.
class CUpdaterApp {
public:
    CUpdaterApp(int argc, const char* const* argv);

    // Runs the start-up and the main window; false when the window has
    // closed. Refusals end the process and do not return.
    bool InitInstance();
    // Closes the mutex; the result is the process's exit status.
    int ExitInstance();

private:
    std::vector<std::string> m_args;
    platform::CNamedMutex m_mutex;
};

// Makes sure the Flash control is usable: the installed one when it reports
// a version above 7.0, else the registration of flash.ocx in the
// installation folder. Ends the process on failure (56, 62, 73, 77).
void RegisterFlashPlayer();

// Ends the process after the Notice_msnshell box when a process of the
// Block_msnshell name runs (any letter case).
void CheckBlockedProgram();

// The installation folder of an executable: its drive and directory, every
// '\' turned into '/', ending in '/'.
std::string InstallFolderOf(const std::string& executablePath);

// The fixed text of the manual-mode notice, in the process's code page.
std::string ManualModeText();
