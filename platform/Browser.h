// The browser window of the web skin.
//
// Open starts an app-mode window of Chromium or Google Chrome (found on
// PATH) with a fresh profile folder that End removes again; without either
// it hands the page to the desktop's default browser (xdg-open). False when
// nothing could be started, or when there is no desktop (neither DISPLAY nor
// WAYLAND_DISPLAY). A second Open while a browser was started does nothing
// and answers true.
//
// The address itself never appears on a command line, where every user of
// the machine can read it (it carries the skin host's secret): the browser
// is started on a small forwarding page, readable by the player alone (mode
// 0600 in a private folder of mode 0700), that sends it on to the address.
// ForgetAddress removes that page once it has done its work (the page has
// connected); End removes it at the latest.
//
// Started programs run in a session of their own (see Spawn). End (and the
// destructor) ends the app window (the default browser is left alone) and
// removes the private folder. Folders left behind by earlier processes that
// ended without clean-up are removed by the next Open.
//
// Threads: ForgetAddress from any thread; the rest from one thread at a time.
#pragma once

#include <mutex>
#include <string>

namespace platform {

class CBrowser {
public:
    CBrowser() = default;
    ~CBrowser();
    CBrowser(const CBrowser&) = delete;
    CBrowser& operator=(const CBrowser&) = delete;

    bool Open(const std::string& url);
    void ForgetAddress();
    void End();

    // The forwarding page while it exists (tests look at it); else empty.
    std::string ForwardingPage() const;

private:
    int m_pid = -1;
    bool m_owned = false; // an app window we may end
    std::string m_folder; // private: the forwarding page and the profile
    mutable std::mutex m_pageMutex;
    std::string m_page;
};

} // namespace platform
