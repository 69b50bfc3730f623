/*
 * A sound server in memory whose clock moves only in Advance and whose sound is heard only through
 * Play. Streams keep what is written to them, and Settle tells them whether they are connected or
 * lost, according to the mode. Play and the state queries look at the newest stream alone. The
 * mutex is recursive because events are called with it held and may call back into the server.
 */
#include "fake_server.h"

#include <algorithm>
#include <cstring>

namespace tonarium::audio {

// `played` never passes the size of `data`, and the difference is what still waits to be heard.
// Both count samples over all channels, while `buffer` counts bytes.
struct SoundServer::Stream {
    StreamEvents* events = nullptr;
    std::size_t buffer = 0;  // bytes it keeps ahead when full
    unsigned channels = 1;
    bool ready = false;
    std::vector<std::int16_t> data;  // everything written
    std::size_t played = 0;          // samples heard
    bool underflowing = false;
    bool corked = false;
};

using Guard = std::lock_guard<std::recursive_mutex>;

FakeServer::FakeServer(std::vector<std::string> n) : names(std::move(n)) { SetSoundServer(this); }
FakeServer::~FakeServer() {
    SetSoundServer(nullptr);
    for (Stream* s : m_streams) delete s;
}

std::vector<std::string> FakeServer::OutputDeviceNames() {
    Guard lock(m_mutex);
    // A refusing server still lists its devices; it is the streams that it turns away.
    return m_mode == Mode::Up || m_mode == Mode::Refusing ? names : std::vector<std::string>{};
}

std::vector<std::string> FakeServer::OutputDeviceServerNames() {
    Guard lock(m_mutex);
    return m_mode == Mode::Up || m_mode == Mode::Refusing ? serverNames : std::vector<std::string>{};
}

SoundServer::Stream* FakeServer::OpenStream(unsigned index, unsigned, unsigned channels, std::size_t latencyBytes,
                                            StreamEvents* events, bool corked) {
    // Counts failed attempts too. Only Down fails here: a refused stream is made and then lost at
    // the next Settle, and a frozen one just stays unready.
    ++opens;
    if (m_mode == Mode::Down) return nullptr;
    lastIndex = index;
    lastChannels = channels;
    lastLatency = latencyBytes;
    auto* s = new Stream;
    s->events = events;
    s->buffer = bufferBytes ? bufferBytes : latencyBytes;
    s->channels = channels;
    s->corked = corked;
    m_streams.push_back(s);
    return m_streams.back();
}

bool FakeServer::WaitReady(Stream* s, int) {
    // Doesn't wait: one Settle decides, and the timeout is ignored.
    Settle();
    return s->ready;
}

void FakeServer::Write(Stream* s, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::int16_t*>(data);
    s->data.insert(s->data.end(), p, p + bytes / 2);
    ++m_writes;
}

void FakeServer::Cork(Stream* s, bool corked) { s->corked = corked; }

void FakeServer::Flush(Stream* s) {
    // Drops only the unheard part: with 100 samples written and 40 played, 40 stay and Pending
    // gives 0.
    s->data.resize(s->played);
    ++m_flushes;
}

bool FakeServer::Corked() {
    Guard lock(m_mutex);
    return !m_streams.empty() && m_streams.back()->corked;
}

std::size_t FakeServer::Pending() {
    Guard lock(m_mutex);
    return m_streams.empty() ? 0 : m_streams.back()->data.size() - m_streams.back()->played;
}

int FakeServer::Writes() {
    Guard lock(m_mutex);
    return m_writes;
}

int FakeServer::Flushes() {
    Guard lock(m_mutex);
    return m_flushes;
}

bool FakeServer::TimerSet() {
    Guard lock(m_mutex);
    return !m_timers.empty();
}

void FakeServer::CloseStream(Stream* s) {
    ++closes;
    // Taken off the list before it is freed, which is how Settle knows that a stream has gone.
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), s), m_streams.end());
    delete s;
}

void FakeServer::SetTimer(StreamEvents* events, std::int64_t atUs) {
    // One timer for each receiver: a new time replaces the old, and a negative one cancels it.
    if (atUs < 0)
        m_timers.erase(events);
    else
        m_timers[events] = atUs;
}

void FakeServer::Watch(StreamEvents* events, bool on) {
    // Removed first even when turning on, so watching twice still gives one kick.
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), events), m_watched.end());
    if (on) m_watched.push_back(events);
}

void FakeServer::Kick() {
    ++kicks;
    Guard lock(m_mutex);
    // Goes by index because OnKick may call Watch and change the list, which would break
    // iterators.
    for (std::size_t i = 0; i < m_watched.size(); ++i) m_watched[i]->OnKick();
}

// Streams that connect come up, or are lost when the server has gone.
void FakeServer::Settle() {
    if (m_mode == Mode::Frozen) return;
    // Walks a copy, since an event may open or close streams; the search below skips those closed
    // meanwhile.
    const std::vector<Stream*> all = m_streams;
    for (Stream* s : all) {
        if (std::find(m_streams.begin(), m_streams.end(), s) == m_streams.end()) continue;
        if (m_mode == Mode::Down || m_mode == Mode::Refusing) {
            s->events->OnLost();
        } else if (!s->ready) {
            // Set before the event, so a Settle from inside OnReady doesn't announce the stream
            // again.
            s->ready = true;
            s->events->OnReady(s->buffer, asksAfterEachTake);
        }
    }
}

std::vector<std::int16_t> FakeServer::Play(unsigned frames) {
    Guard lock(m_mutex);
    Settle();
    if (m_mode != Mode::Up || m_streams.empty() || !m_streams.back()->ready || m_streams.back()->corked) return {};
    Stream* s = m_streams.back();
    const std::size_t samples = std::size_t{frames} * s->channels;
    std::vector<std::int16_t> out(samples, 0);
    bool ranDry = false;
    for (std::size_t i = 0; i < samples; ++i) {
        if (s->played < s->data.size())
            out[i] = s->data[s->played++];
        else
            ranDry = true;  // silence, and what comes late plays after it
    }
    // Reported once for each dry spell: a Play that is fully fed must come before the next report.
    if (ranDry && !s->underflowing) s->events->OnUnderflow();
    s->underflowing = ranDry;
    // The server misses what was heard, up to its whole buffer.
    const std::size_t ahead = s->data.size() - s->played;
    // Samples are two bytes: with a buffer of 4000 bytes and 1500 samples ahead, 1000 bytes are
    // missing. The test keeps the unsigned subtraction from wrapping when more than a buffer is
    // ahead.
    const std::size_t missing = s->buffer > ahead * 2 ? s->buffer - ahead * 2 : 0;
    s->events->OnWritable(missing);
    return out;
}

void FakeServer::Advance(std::int64_t us) {
    Guard lock(m_mutex);
    const std::int64_t end = m_nowUs + us;
    for (;;) {
        // Settles on every round, because a timer's event may have opened a stream.
        Settle();
        auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        if (due == m_timers.end() || due->second > end) break;
        // A timer set for a time already past fires now, without turning the clock back.
        m_nowUs = std::max(m_nowUs, due->second);
        auto* events = due->first;
        // Erased before the event so that OnTimer can set it again. In an Advance of 100 from 0, a
        // timer at 40 that sets itself for 80 fires twice, and one it then sets for 120 stays.
        m_timers.erase(due);
        events->OnTimer();
    }
    m_nowUs = end;
    Settle();
}

void FakeServer::SetMode(Mode mode) {
    Guard lock(m_mutex);
    m_mode = mode;
    // Streams learn of the new mode within this call, so going Down loses them at once.
    Settle();
}

}  // namespace tonarium::audio
