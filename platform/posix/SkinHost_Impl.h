// Inner state of CSkinHost, shared by its implementation files:
// SkinHost.cpp (server, routes, checks), SkinHost_State.cpp (state, event
// streams, boxes, the gone watcher), SkinHost_Files.cpp (file lookup),
// SkinHost_Browser.cpp (starting and ending the browser) and
// SkinHost_Json.cpp (event encoding).
//
// Locking: one mutex guards everything below it; sinks and socket writes
// run without it.
#pragma once

#include "platform/SkinHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace platform {

namespace skinhost {

// JSON string literal (with quotes) of UTF-8 bytes; invalid sequences
// become U+FFFD, so the result is always valid JSON.
std::string JsonString(const std::string& utf8);

// The file below root (a real path ending in '/') that the decoded request
// path rel names, or nullopt when rel is malformed, leaves root (also
// through a symbolic link) or is not a regular file.
std::optional<std::string> ResolveSkinFile(const std::string& root, const std::string& rel);
std::string ContentTypeOf(const std::string& path);
// Reads a whole file of at most maxBytes; nullopt on failure.
std::optional<std::string> ReadSkinFile(const std::string& path, std::size_t maxBytes);

// One "name x y w h" line per clip; malformed lines are skipped. At most
// maxClips clips are kept.
std::map<std::string, CSkinHost::Clip> ParseGeometry(const std::string& text, std::size_t maxClips);

} // namespace skinhost

struct CSkinHost::Impl {
    // Set before Start, read-only afterwards.
    std::set<std::string> commands;
    CommandSink onCommand;
    KeySink onKey;
    GoneSink onGone;
    unsigned graceMs = 5000;

    std::string root; // real path of the skin folder, ending in '/'
    std::string page;
    std::string token;
    int port = 0;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::shared_ptr<std::atomic<bool>> listenerEnded;
    std::thread watcher;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool running = false;
    bool stopping = false;

    // The skin's state as the page should show it.
    std::map<std::string, std::string> vars;
    std::map<std::string, int> frames;
    struct Notice {
        std::string url;
        Clip rect;
        bool visible = false;
    };
    std::optional<Notice> notice;
    std::map<std::string, Clip> clips;
    bool geometryReported = false;

    struct Box {
        std::uint64_t id = 0;
        std::string text;
        std::string title;
        unsigned type = 0;
        std::optional<int> answer;
    };
    std::map<std::uint64_t, Box> boxes;
    std::uint64_t nextBoxId = 1;

    // Changes since the start, for the open streams.
    std::deque<std::pair<std::uint64_t, std::string>> events;
    std::uint64_t seq = 0;

    // Open event streams, oldest first; a stream whose id is in kicked ends.
    std::deque<std::uint64_t> streams;
    std::map<std::uint64_t, std::uint64_t> written; // last change each stream wrote
    std::set<std::uint64_t> kicked;
    std::uint64_t nextStreamId = 1;
    bool goneArmed = false;
    std::chrono::steady_clock::time_point goneSince;

    // The browser started by OpenBrowser.
    int browserPid = -1;
    bool browserOwned = false; // an app window we may end
    std::string profileDir;

    // SkinHost_State.cpp
    void PushLocked(std::string event);
    std::string SnapshotLocked() const;
    std::string BoxEventLocked(const Box& box) const;
    bool AnswerBox(std::uint64_t id, const std::string& answer);
    void StreamOpened(std::uint64_t id);
    void StreamClosed(std::uint64_t id);
    void WatchGone();
    void ResolveBoxesLocked();
    // Body of one event stream: blocks until there is something to send.
    // Returns the text to write, or nullopt when the stream must end.
    std::optional<std::string> NextStreamChunk(std::uint64_t id, std::uint64_t& lastSeq, bool& first);
    void StreamWrote(std::uint64_t id, std::uint64_t lastSeq);

    // SkinHost_Browser.cpp
    bool StartBrowser(const std::string& url);
    void EndBrowser();
};

} // namespace platform
