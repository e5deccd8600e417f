// Inner state of CSkinHost, shared by its implementation files:
// SkinHost.cpp (setup, start and stop), SkinHost_State.cpp (state, event
// stream contents, boxes, the gone watcher), Routes.cpp (what each request
// gets), Server.cpp, Connection.cpp and EventStream.cpp (the sockets).
//
// Locking: one mutex guards everything below it; sinks and socket writes
// run without it.
#pragma once

#include "platform/Browser.h"
#include "skinhost/SkinHost.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace skinhost {
class CServer;
}

struct CSkinHost::Impl {
    Impl();
    ~Impl();

    // Set before Start, read-only afterwards.
    std::set<std::string> commands;
    CommandSink onCommand;
    KeySink onKey;
    GoneSink onGone;
    unsigned graceMs = 5000;
    BoxLabels boxLabels;

    std::string root; // real path of the skin folder, ending in '/'
    std::string page;
    std::string token;
    int port = 0;
    std::unique_ptr<skinhost::CServer> server;
    std::thread watcher;
    platform::CBrowser browser;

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
    // Tells a waiting stream to look again; it must return at once and
    // must not take the mutex.
    std::map<std::uint64_t, std::function<void()>> wakers;
    std::uint64_t nextStreamId = 1;
    bool goneArmed = false;
    std::chrono::steady_clock::time_point goneSince;

    // SkinHost_State.cpp
    void PushLocked(std::string event);
    void WakeStreamsLocked();
    std::string SnapshotLocked() const;
    std::string BoxEventLocked(const Box& box) const;
    bool AnswerBox(std::uint64_t id, const std::string& answer);
    void StreamOpened(std::uint64_t id, std::function<void()> waker);
    void StreamClosed(std::uint64_t id);
    void WatchGone();
    void ResolveBoxesLocked();
    // What one event stream writes next, without waiting: its first call
    // gives the whole state, later calls the changes since lastSeq (or the
    // whole state again when they are no longer kept), a heartbeat comment
    // when heartbeatDue and nothing changed.
    enum class StreamStep { Write, Wait, End };
    StreamStep NextStreamChunk(std::uint64_t id, std::uint64_t& lastSeq, bool& first, bool heartbeatDue,
                               std::string& out);
    void StreamWrote(std::uint64_t id, std::uint64_t lastSeq);
};
