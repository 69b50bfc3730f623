#include "fake_server.h"

#include <algorithm>
#include <cstring>

struct tonarium::audio::SoundServer::Stream {
    tonarium::audio::StreamEvents* events = nullptr;
    std::size_t latency = 0;
    bool ready = false;
    std::vector<std::int16_t> data;  // everything written
    std::size_t played = 0;          // samples heard
    bool underflowing = false;
};

using Guard = std::lock_guard<std::recursive_mutex>;

FakeServer::FakeServer(std::vector<std::string> n) : names(std::move(n)) { tonarium::audio::SetSoundServer(this); }
FakeServer::~FakeServer() {
    tonarium::audio::SetSoundServer(nullptr);
    for (Stream* s : streams_) delete s;
}

std::vector<std::string> FakeServer::OutputDeviceNames() {
    Guard lock(mutex_);
    return mode_ == Mode::Up || mode_ == Mode::Refusing ? names : std::vector<std::string>{};
}

tonarium::audio::SoundServer::Stream* FakeServer::OpenStream(unsigned index, unsigned, std::size_t latencyBytes,
                                                             tonarium::audio::StreamEvents* events) {
    ++opens;
    if (mode_ == Mode::Down) return nullptr;
    lastIndex = index;
    auto* s = new Stream;
    s->events = events;
    s->latency = latencyBytes;
    streams_.push_back(s);
    return streams_.back();
}

bool FakeServer::WaitReady(Stream* s, int) {
    Settle();
    return s->ready;
}

void FakeServer::Write(Stream* s, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::int16_t*>(data);
    s->data.insert(s->data.end(), p, p + bytes / 2);
}

void FakeServer::CloseStream(Stream* s) {
    ++closes;
    streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
    delete s;
}

void FakeServer::SetTimer(tonarium::audio::StreamEvents* events, std::int64_t atUs) {
    if (atUs < 0)
        timers_.erase(events);
    else
        timers_[events] = atUs;
}

void FakeServer::Watch(tonarium::audio::StreamEvents* events, bool on) {
    watched_.erase(std::remove(watched_.begin(), watched_.end(), events), watched_.end());
    if (on) watched_.push_back(events);
}

void FakeServer::Kick() {
    Guard lock(mutex_);
    for (std::size_t i = 0; i < watched_.size(); ++i) watched_[i]->OnKick();
}

// Streams that connect come up, or are lost when the server has gone.
void FakeServer::Settle() {
    if (mode_ == Mode::Frozen) return;
    const std::vector<Stream*> all = streams_;
    for (Stream* s : all) {
        if (std::find(streams_.begin(), streams_.end(), s) == streams_.end()) continue;
        if (mode_ == Mode::Down || mode_ == Mode::Refusing) {
            s->events->OnLost();
        } else if (!s->ready) {
            s->ready = true;
            s->events->OnReady(s->latency);
        }
    }
}

std::vector<std::int16_t> FakeServer::Play(unsigned samples) {
    Guard lock(mutex_);
    Settle();
    if (mode_ != Mode::Up || streams_.empty() || !streams_.back()->ready) return {};
    Stream* s = streams_.back();
    std::vector<std::int16_t> out(samples, 0);
    bool ranDry = false;
    for (unsigned i = 0; i < samples; ++i) {
        if (s->played < s->data.size())
            out[i] = s->data[s->played++];
        else
            ranDry = true;  // silence, and what comes late plays after it
    }
    if (ranDry && !s->underflowing) s->events->OnUnderflow();
    s->underflowing = ranDry;
    // The server misses what was heard, up to its whole latency.
    const std::size_t ahead = s->data.size() - s->played;
    const std::size_t missing = s->latency > ahead * 2 ? s->latency - ahead * 2 : 0;
    s->events->OnWritable(missing);
    return out;
}

void FakeServer::Advance(std::int64_t us) {
    Guard lock(mutex_);
    const std::int64_t end = nowUs_ + us;
    for (;;) {
        Settle();
        auto due = std::min_element(timers_.begin(), timers_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
        if (due == timers_.end() || due->second > end) break;
        nowUs_ = std::max(nowUs_, due->second);
        auto* events = due->first;
        timers_.erase(due);
        events->OnTimer();
    }
    nowUs_ = end;
    Settle();
}

void FakeServer::SetMode(Mode mode) {
    Guard lock(mutex_);
    mode_ = mode;
    Settle();
}
