/*
 * Holds the skin's state and turns it into the event stream. Each change updates a map and appends
 * a numbered JSON event through PushLocked, which wakes the streams and any waiter on changed.
 * Each stream pulls text from NextStreamChunk (a snapshot first, then the events after its
 * lastSeq) and reports progress to Flush through StreamWrote. When the last stream closes,
 * WatchGone is armed; it answers open boxes and calls onGone once per grace period. ShowBox blocks
 * until AnswerBox, the watcher or Stop settles its box.
 */
#include "skinhost/SkinHost_Impl.h"

#include "platform/MessageBox.h"
#include "skinhost/Json.h"

using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using skinhost::JsonString;

namespace {

// How many open streams one page may hold; a newer one ends the oldest.
constexpr std::size_t kMaxStreams = 4;
// Changes kept for streams that fall behind; older ones get a new snapshot.
constexpr std::size_t kMaxEvents = 2048;

// The low four bits of a MessageBox type hold its buttons; only the yes/no kind counts as a
// question.
bool IsQuestion(unsigned type)
{
    return (type & 0xF) == platform::MB_YESNO;
}

int DefaultAnswer(unsigned type)
{
    return IsQuestion(type) ? IDNO : IDOK;
}

const char* IconName(unsigned type)
{
    switch (type & 0xF0) {
    case platform::MB_ICONERROR: return "error";
    case platform::MB_ICONQUESTION: return "question";
    case platform::MB_ICONEXCLAMATION: return "warning";
    case platform::MB_ICONINFORMATION: return "info";
    default: return "";
    }
}

std::string NoticeJson(const std::optional<CSkinHost::Impl::Notice>& notice)
{
    if (!notice)
        return "null";
    return "{\"url\":" + JsonString(notice->url) + ",\"x\":" + std::to_string(notice->rect.x) +
           ",\"y\":" + std::to_string(notice->rect.y) + ",\"w\":" + std::to_string(notice->rect.width) +
           ",\"h\":" + std::to_string(notice->rect.height) + ",\"show\":" + (notice->visible ? "true" : "false") + "}";
}

} // namespace

void CSkinHost::Impl::PushLocked(std::string event)
{
    // seq numbers events from 1 without gaps; dropping the oldest past kMaxEvents makes a lagging
    // stream fall back to a snapshot.
    events.emplace_back(++seq, std::move(event));
    while (events.size() > kMaxEvents)
        events.pop_front();
    changed.notify_all();
    WakeStreamsLocked();
}

void CSkinHost::Impl::WakeStreamsLocked()
{
    // Every waker runs while the mutex is held, so a waker that locked it would deadlock.
    for (const auto& [id, wake] : wakers)
        wake();
}

std::string CSkinHost::Impl::BoxEventLocked(const Box& box) const
{
    return "{\"t\":\"box\",\"id\":" + std::to_string(box.id) + ",\"text\":" + JsonString(box.text) +
           ",\"title\":" + JsonString(box.title) + ",\"kind\":\"" + (IsQuestion(box.type) ? "yesno" : "ok") +
           "\",\"icon\":\"" + IconName(box.type) + "\",\"labels\":{\"yes\":" + JsonString(boxLabels.yes) +
           ",\"no\":" + JsonString(boxLabels.no) + ",\"ok\":" + JsonString(boxLabels.ok) + "}}";
}

std::string CSkinHost::Impl::SnapshotLocked() const
{
    std::string out = "{\"t\":\"state\",\"vars\":{";
    bool firstItem = true;
    for (const auto& [name, value] : vars) {
        if (!firstItem)
            out += ',';
        out += JsonString(name) + ":" + JsonString(value);
        firstItem = false;
    }
    out += "},\"frames\":{";
    firstItem = true;
    for (const auto& [name, frame] : frames) {
        if (!firstItem)
            out += ',';
        out += JsonString(name) + ":" + std::to_string(frame);
        firstItem = false;
    }
    out += "},\"notice\":" + NoticeJson(notice) + ",\"boxes\":[";
    firstItem = true;
    for (const auto& [id, box] : boxes) {
        // Answered boxes are left out, so a reconnecting page shows only the boxes still waiting.
        if (box.answer)
            continue;
        if (!firstItem)
            out += ',';
        out += BoxEventLocked(box);
        firstItem = false;
    }
    out += "]}";
    return out;
}

CSkinHost::Impl::StreamStep CSkinHost::Impl::NextStreamChunk(std::uint64_t id, std::uint64_t& lastSeq, bool& first,
                                                            bool heartbeatDue, std::string& out)
{
    std::lock_guard lock(mutex);
    // The first chunk sets the reconnect delay to 1000 ms and sends the whole state; taking
    // lastSeq = seq means later chunks carry only what follows.
    if (first) {
        first = false;
        lastSeq = seq;
        out = "retry: 1000\n\ndata: " + SnapshotLocked() + "\n\n";
        return StreamStep::Write;
    }
    if (stopping || kicked.count(id) != 0)
        return StreamStep::End;
    // With nothing new, the stream waits for a wake, or sends the comment line ":" as a heartbeat.
    if (seq <= lastSeq) {
        if (!heartbeatDue)
            return StreamStep::Wait;
        out = ":\n\n";
        return StreamStep::Write;
    }
    out.clear();
    // A gap means events were dropped: with lastSeq 10 and the oldest kept event 15, events 11 to
    // 14 are lost and the whole state goes instead. With the oldest at 11, each event from 11 on
    // gets its own data line.
    if (events.empty() || events.front().first > lastSeq + 1) {
        out = "data: " + SnapshotLocked() + "\n\n";
    } else {
        for (const auto& [n, event] : events)
            if (n > lastSeq)
                out += "data: " + event + "\n\n";
    }
    lastSeq = seq;
    return StreamStep::Write;
}

void CSkinHost::Impl::StreamWrote(std::uint64_t id, std::uint64_t lastSeq)
{
    std::lock_guard lock(mutex);
    written[id] = lastSeq;
    changed.notify_all();
}

void CSkinHost::Impl::StreamOpened(std::uint64_t id, std::function<void()> waker)
{
    // The page has found its way: the forwarding page with the secret has
    // done its work.
    browser.ForgetAddress();
    std::lock_guard lock(mutex);
    streams.push_back(id);
    wakers[id] = std::move(waker);
    // Past kMaxStreams the oldest stream is marked kicked and woken, so its next call returns End;
    // a fifth stream ends the first.
    if (streams.size() > kMaxStreams) {
        kicked.insert(streams.front());
        streams.pop_front();
        WakeStreamsLocked();
    }
    // An open stream disarms the watcher, which then only waits on changed.
    goneArmed = false;
    changed.notify_all();
}

void CSkinHost::Impl::StreamClosed(std::uint64_t id)
{
    std::lock_guard lock(mutex);
    // Erasing an absent id does nothing, so this also serves a kicked stream that has already left
    // streams.
    kicked.erase(id);
    written.erase(id);
    wakers.erase(id);
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        if (*it == id) {
            streams.erase(it);
            break;
        }
    }
    if (streams.empty()) {
        goneArmed = true;
        goneSince = std::chrono::steady_clock::now();
    }
    changed.notify_all();
}

void CSkinHost::Impl::ResolveBoxesLocked()
{
    for (auto& [id, box] : boxes)
        if (!box.answer)
            box.answer = DefaultAnswer(box.type);
    changed.notify_all();
}

void CSkinHost::Impl::WatchGone()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        // Nothing to time while disarmed or while a stream is open; any change wakes the loop to
        // look again.
        if (!goneArmed || !streams.empty()) {
            changed.wait(lock);
            continue;
        }
        // Gone at t with graceMs 5000: onGone runs at t+5000 ms and the clock restarts, so it
        // repeats every 5000 ms until a stream opens.
        const auto due = goneSince + std::chrono::milliseconds(graceMs);
        if (std::chrono::steady_clock::now() < due) {
            changed.wait_until(lock, due);
            continue;
        }
        // Still gone after the next grace time: tell again (a close refused
        // during a merge must not leave an updater nobody can see).
        goneSince = std::chrono::steady_clock::now();
        ResolveBoxesLocked();
        if (onGone) {
            // onGone runs without the mutex, so it can call members that lock it; the loop then
            // reads all state again.
            lock.unlock();
            onGone();
            lock.lock();
        }
    }
}

bool CSkinHost::Impl::AnswerBox(std::uint64_t id, const std::string& answer)
{
    std::lock_guard lock(mutex);
    const auto it = boxes.find(id);
    if (it == boxes.end() || it->second.answer)
        return false;
    // value stays 0 for an answer that does not fit the box, such as "ok" to a question, and the
    // box stays open.
    int value = 0;
    if (IsQuestion(it->second.type)) {
        if (answer == "yes")
            value = IDYES;
        else if (answer == "no")
            value = IDNO;
    } else if (answer == "ok") {
        value = IDOK;
    }
    if (value == 0)
        return false;
    it->second.answer = value;
    changed.notify_all();
    return true;
}

// ---- public state members -------------------------------------------------

void CSkinHost::SetVariable(const std::string& name, const std::string& utf8Value)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->vars[name] = utf8Value;
    m_impl->PushLocked("{\"t\":\"var\",\"n\":" + JsonString(name) + ",\"v\":" + JsonString(utf8Value) + "}");
}

void CSkinHost::GotoFrame(const std::string& clip, int frame)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->frames[clip] = frame;
    m_impl->PushLocked("{\"t\":\"frame\",\"n\":" + JsonString(clip) + ",\"f\":" + std::to_string(frame) + "}");
}

void CSkinHost::SetNotice(const std::string& url, const Clip& rect, bool visible)
{
    const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    std::lock_guard lock(m_impl->mutex);
    m_impl->notice = Impl::Notice{web ? url : std::string(), rect, visible};
    m_impl->PushLocked("{\"t\":\"notice\",\"notice\":" + NoticeJson(m_impl->notice) + "}");
}

std::optional<CSkinHost::Clip> CSkinHost::ClipGeometry(const std::string& clip) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->clips.find(clip);
    if (it == m_impl->clips.end())
        return std::nullopt;
    return it->second;
}

bool CSkinHost::WaitForGeometry(unsigned timeoutMs) const
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_impl->geometryReported || m_impl->stopping; });
    return m_impl->geometryReported;
}

bool CSkinHost::IsPageConnected() const
{
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->streams.empty();
}

void CSkinHost::Flush(unsigned timeoutMs) const
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Done when each open stream has written up to seq; a stream that has written nothing yet
        // counts as behind. While stopping, the wait ends at once.
        for (const std::uint64_t id : m_impl->streams) {
            const auto it = m_impl->written.find(id);
            if (it == m_impl->written.end() || it->second < m_impl->seq)
                return m_impl->stopping;
        }
        return true;
    });
}

std::optional<int> CSkinHost::ShowBox(const std::string& utf8Text, const std::string& utf8Title, unsigned type)
{
    std::unique_lock lock(m_impl->mutex);
    // nextStreamId above 1 means a stream has opened before, so a reload gets up to graceMs to
    // reconnect; if no stream ever opened, the call returns nullopt at once.
    if (m_impl->streams.empty() && m_impl->nextStreamId > 1) {
        m_impl->changed.wait_for(lock, std::chrono::milliseconds(m_impl->graceMs),
                                 [&] { return m_impl->stopping || !m_impl->streams.empty(); });
    }
    if (!m_impl->running || m_impl->stopping || m_impl->streams.empty())
        return std::nullopt;
    const std::uint64_t id = m_impl->nextBoxId++;
    // The reference into the map stays valid while waiting, since other inserts do not move map
    // nodes and only this call erases this entry.
    Impl::Box& box = m_impl->boxes[id];
    box.id = id;
    box.text = utf8Text;
    box.title = utf8Title;
    box.type = type;
    m_impl->PushLocked(m_impl->BoxEventLocked(box));
    // The answer comes from the page, from ResolveBoxesLocked, or, if stopping comes first, from
    // value_or.
    m_impl->changed.wait(lock, [&] { return box.answer.has_value() || m_impl->stopping; });
    const int answer = box.answer.value_or(DefaultAnswer(type));
    m_impl->boxes.erase(id);
    m_impl->PushLocked("{\"t\":\"unbox\",\"id\":" + std::to_string(id) + "}");
    return answer;
}
