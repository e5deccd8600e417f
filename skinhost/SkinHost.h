// The skin host: the loopback web server behind the web skin, our stand-in
// for the Flash control's player.
//
// It serves the files of one skin folder on 127.0.0.1 (a free port) to a
// browser page, pushes the skin's state to that page as it changes, and
// receives the page's commands, key presses, clip geometry and answers to
// message boxes.
//
// Every request must carry the host's random token as the first path
// segment (http://127.0.0.1:PORT/TOKEN/...) and a Host header naming exactly
// 127.0.0.1:PORT; anything else is refused and changes nothing. Files are
// served only from inside the skin folder (no "..", no symbolic link that
// leads out), and only the page and the skin's own files (by kind, never
// below release/; see IsSkinAsset in SkinFiles.h): the skin folder is the
// installation folder, and its settings, log, program, packages and
// volumes are not the page's to read. Commands are accepted only when their name is one of the names
// given to SetCommands.
//
// The page keeps one event stream open (GET TOKEN/events, Server-Sent
// Events). On every (re)connection the stream starts with the whole current
// state, then carries each change as it happens. The page counts as gone
// once no stream has been open for the grace time given to SetGoneSink.
//
// Texts handed to the host are UTF-8 (invalid bytes are shown as U+FFFD).
//
// Every connection is served asynchronously by the host's two server
// threads, each request within a bounded time and size, so that idle or
// slow sockets never keep the page waiting. Event streams stay open for as
// long as the page keeps them.
//
// Threads: every member may be called from any thread. The sinks run on
// the host's own threads: they must not block for long and must not call
// Stop. Stop (and the destructor) ends every stream, answers open boxes with
// their default and waits for the host's threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSkinHost {
public:
    struct Clip {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    using CommandSink = std::function<void(const std::string& command, const std::string& args)>;
    using KeySink = std::function<void(const std::string& key)>;
    using GoneSink = std::function<void()>;

    // The labels of the buttons of boxes in the page (UTF-8).
    struct BoxLabels {
        std::string yes = "Yes";
        std::string no = "No";
        std::string ok = "OK";
    };

    CSkinHost();
    ~CSkinHost();
    CSkinHost(const CSkinHost&) = delete;
    CSkinHost& operator=(const CSkinHost&) = delete;

    // Set before Start.
    void SetCommands(std::vector<std::string> names);
    void SetCommandSink(CommandSink sink);
    // Keys the page reports: "Escape" and "Enter".
    void SetKeySink(KeySink sink);
    // Called when the page has been gone for graceMs, and again every
    // graceMs for as long as it stays gone.
    void SetGoneSink(GoneSink sink, unsigned graceMs);
    void SetBoxLabels(BoxLabels labels);

    // Serves folder (absolute) with page as its entry file. False with a
    // reason in error when the folder or page is missing or no port could
    // be opened.
    bool Start(const std::string& folder, const std::string& page, std::string& error);
    void Stop();

    int Port() const;
    const std::string& Token() const;
    // http://127.0.0.1:PORT/TOKEN/page
    std::string Address() const;

    // The skin's state, pushed to the page.
    void SetVariable(const std::string& name, const std::string& utf8Value);
    void GotoFrame(const std::string& clip, int frame);
    // The notice frame: an http(s) address shown over rect; other addresses
    // are not shown.
    void SetNotice(const std::string& url, const Clip& rect, bool visible);

    // The latest geometry the page reported for a clip ("/" is the whole
    // skin); nullopt when the page has not reported that clip.
    std::optional<Clip> ClipGeometry(const std::string& clip) const;
    // Waits until the page has reported its geometry once. False on timeout.
    bool WaitForGeometry(unsigned timeoutMs) const;

    bool IsPageConnected() const;
    // Waits (at most timeoutMs) until every open stream has written all the
    // changes made so far.
    void Flush(unsigned timeoutMs) const;

    // Shows a message box in the page and blocks the caller until it is
    // answered there. type is a MessageBox type (MB_OK or MB_YESNO with an
    // icon). Returns IDOK, IDYES or IDNO; nullopt when no page is connected
    // (after waiting up to the grace time for a page that was connected
    // before, as in a reload). A box left open when the page goes away for
    // good (or the host stops) gets its default answer: IDOK, or IDNO for a
    // question.
    std::optional<int> ShowBox(const std::string& utf8Text, const std::string& utf8Title, unsigned type);

    // Opens Address() in an app-mode window of Chromium or Google Chrome
    // with a fresh profile (closed again by Stop), else in the desktop's
    // default browser. False when neither could be started, or when there
    // is no desktop (neither DISPLAY nor WAYLAND_DISPLAY). The address is
    // never on the browser's command line: the browser gets a private page
    // that forwards to it, removed once a page has connected (or by Stop).
    bool OpenBrowser();
    // The private forwarding page while it exists; else empty.
    std::string ForwardingPage() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
