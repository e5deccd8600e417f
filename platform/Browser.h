// The browser window of the web skin.
//
// Open starts an app-mode window of Chromium or Google Chrome (found on
// PATH) on an address, with a fresh profile folder that End removes again;
// without either it hands the address to the desktop's default browser.
// False when nothing could be started, or when there is no desktop (neither
// DISPLAY nor WAYLAND_DISPLAY). A second Open while a browser was started
// does nothing and answers true.
//
// End (and the destructor) ends the app window (the default browser is left
// alone) and removes its profile. Profiles left behind by earlier processes
// that ended without clean-up are removed by the next Open.
//
// Threads: one thread at a time.
#pragma once

#include <string>

namespace platform {

class CBrowser {
public:
    CBrowser() = default;
    ~CBrowser();
    CBrowser(const CBrowser&) = delete;
    CBrowser& operator=(const CBrowser&) = delete;

    bool Open(const std::string& url);
    void End();

private:
    int m_pid = -1;
    bool m_owned = false; // an app window we may end
    std::string m_profileDir;
};

} // namespace platform
