// The sound server over libpulse's asynchronous API: PulseAudio itself, or
// PipeWire's pulse server. One threaded mainloop and one context serve every
// stream; a context that dies is replaced at the next attempt.
#include "audio/SoundServer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tonarium::audio {

namespace {
class PulseServer;
}

struct SoundServer::Stream {
    PulseServer* owner = nullptr;
    pa_stream* pa = nullptr;
    StreamEvents* events = nullptr;
    std::string sink;  // empty: the server's default, followed when it changes
    unsigned sampleRate = 0;
    unsigned channels = 1;
    std::size_t latencyBytes = 0;
    bool corked = false;           // as the layer wants it
    bool connectedCorked = false;  // as it was connected
    bool ready = false;
    bool lost = false;
    bool reported = false;
};

namespace {

constexpr int kListTimeoutMs = 2000;

class PulseServer final : public SoundServer {
public:
    PulseServer() {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) return;
        pa_threaded_mainloop_set_name(m_loop, "tonarium-pulse");
        m_kickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_kickFd >= 0) m_kickEvent = Api()->io_new(Api(), m_kickFd, PA_IO_EVENT_INPUT, &OnKickFd, this);
        if (!m_kickEvent || pa_threaded_mainloop_start(m_loop) < 0) {
            if (m_kickEvent) Api()->io_free(m_kickEvent);
            if (m_kickFd >= 0) close(m_kickFd);
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    ~PulseServer() override {
        if (!m_loop) return;
        pa_threaded_mainloop_lock(m_loop);
        DropContext();
        for (pa_context* c : m_deadContexts) pa_context_unref(c);
        for (auto& t : m_timers) Api()->time_free(t.event);
        m_timers.clear();
        Api()->io_free(m_kickEvent);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        close(m_kickFd);
    }

    void Lock() override {
        if (m_loop) pa_threaded_mainloop_lock(m_loop);
    }
    void Unlock() override {
        if (m_loop) pa_threaded_mainloop_unlock(m_loop);
    }

    std::vector<std::string> OutputDeviceNames() override {
        std::vector<std::string> names;
        if (!m_loop) return names;
        Lock();
        if (Connected(kListTimeoutMs)) {
            ListState state;
            state.loop = m_loop;
            pa_operation* info = pa_context_get_server_info(m_context, &ServerInfo, &state);
            pa_operation* list = pa_context_get_sink_info_list(m_context, &SinkInfo, &state);
            WaitFor([&] { return (!info || state.infoDone) && (!list || state.listDone); }, kListTimeoutMs);
            if (info) {
                pa_operation_cancel(info);
                pa_operation_unref(info);
            }
            if (list) {
                pa_operation_cancel(list);
                pa_operation_unref(list);
            }
            if (state.listDone) names = Arrange(state, m_sinks);
        }
        Unlock();
        return names;
    }

    std::vector<std::string> OutputDeviceServerNames() override {
        Lock();
        std::vector<std::string> sinks = m_sinks;
        Unlock();
        return sinks;
    }

    Stream* OpenStream(unsigned index, unsigned sampleRate, unsigned channels, std::size_t latencyBytes,
                       StreamEvents* events, bool corked) override {
        if (!m_loop) return nullptr;
        auto s = std::make_unique<Stream>();
        s->owner = this;
        s->events = events;
        s->corked = corked;
        s->sampleRate = sampleRate;
        s->channels = channels;
        s->latencyBytes = latencyBytes;
        if (index > 0 && index < m_sinks.size()) s->sink = m_sinks[index];
        if (!m_context && !NewContext()) return nullptr;
        m_streams.push_back(s.get());
        if (pa_context_get_state(m_context) == PA_CONTEXT_READY) Connect(s.get());
        return s.release();
    }

    bool WaitReady(Stream* s, int timeoutMs) override {
        WaitFor([&] { return s->ready || s->lost; }, timeoutMs);
        return s->ready;
    }

    void Write(Stream* s, const void* data, std::size_t bytes) override {
        if (!s->ready) return;
        // Written into the server's shared memory where it offers some.
        void* buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(s->pa, &buffer, &size) == 0 && buffer && size >= bytes) {
            std::memcpy(buffer, data, bytes);
            pa_stream_write(s->pa, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
        } else {
            if (buffer) pa_stream_cancel_write(s->pa);
            pa_stream_write(s->pa, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
        }
    }

    void Cork(Stream* s, bool corked) override {
        s->corked = corked;
        if (s->ready) ApplyCork(s);
    }

    void Flush(Stream* s) override {
        if (!s->ready) return;
        if (pa_operation* o = pa_stream_flush(s->pa, nullptr, nullptr)) pa_operation_unref(o);
    }

    void CloseStream(Stream* s) override {
        m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), s), m_streams.end());
        Disconnect(s);
        delete s;
        // A context that never came up (a frozen server) is not kept for the
        // next attempt.
        if (m_context && m_streams.empty() && pa_context_get_state(m_context) != PA_CONTEXT_READY) DropContext();
    }

    std::int64_t NowUs() override { return static_cast<std::int64_t>(pa_rtclock_now()); }

    void SetTimer(StreamEvents* events, std::int64_t atUs) override {
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.events == events; });
        if (atUs < 0) {
            if (it != m_timers.end()) {
                Api()->time_free(it->event);
                m_timers.erase(it);
            }
            return;
        }
        timeval tv = WallDeadline(atUs - NowUs());
        if (it != m_timers.end()) {
            Api()->time_restart(it->event, &tv);
        } else if (pa_time_event* e = Api()->time_new(Api(), &tv, &OnTime, events)) {
            m_timers.push_back({events, e});
        }
    }

    void Watch(StreamEvents* events, bool on) override {
        m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), events), m_watched.end());
        if (on) m_watched.push_back(events);
    }

    void Kick() override {
        const std::uint64_t one = 1;
        if (m_kickFd >= 0) (void)!write(m_kickFd, &one, sizeof one);
    }

private:
    struct Timer {
        StreamEvents* events;
        pa_time_event* event;
    };
    struct ListState {
        pa_threaded_mainloop* loop = nullptr;
        bool infoDone = false, listDone = false;
        std::string defaultSink;
        std::vector<std::pair<std::string, std::string>> sinks;  // name, description
    };

    pa_mainloop_api* Api() { return pa_threaded_mainloop_get_api(m_loop); }

    // The mainloop's time events run on the wall clock.
    static timeval WallDeadline(std::int64_t inUs) {
        timeval tv;
        pa_gettimeofday(&tv);
        return *pa_timeval_add(&tv, static_cast<pa_usec_t>(inUs > 0 ? inUs : 0));
    }

    // Waits with the lock held (released while waiting) until `done` or the
    // timeout: a timer wakes the wait, since the mainloop's own has no limit.
    template <class Done>
    void WaitFor(Done done, int timeoutMs) {
        if (done()) return;
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool rang = false;
        } alarm{m_loop};
        timeval tv = WallDeadline(static_cast<std::int64_t>(timeoutMs) * 1000);
        pa_time_event* e = Api()->time_new(
            Api(), &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
                auto* a = static_cast<Alarm*>(user);
                a->rang = true;
                pa_threaded_mainloop_signal(a->loop, 0);
            },
            &alarm);
        while (!done() && !alarm.rang) pa_threaded_mainloop_wait(m_loop);
        if (e) Api()->time_free(e);
    }

    bool NewContext() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tonarium Mixer");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tonarium");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tonarium");
        m_context = pa_context_new_with_proplist(Api(), "Tonarium Mixer", props);
        pa_proplist_free(props);
        if (!m_context) return false;
        pa_context_set_state_callback(m_context, &OnContextState, this);
        // No server name: PULSE_SERVER and the client configuration choose.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            return false;
        }
        return true;
    }

    void DropContext() {
        if (!m_context) return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        for (Stream* s : m_streams) Disconnect(s);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // Connects the context for listing, waiting at most `timeoutMs`.
    bool Connected(int timeoutMs) {
        if (!m_context && !NewContext()) return false;
        auto settled = [&] {
            const pa_context_state_t st = pa_context_get_state(m_context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        };
        WaitFor(settled, timeoutMs);
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) return true;
        if (m_streams.empty()) DropContext();
        return false;
    }

    void Connect(Stream* s) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, s->sampleRate, static_cast<std::uint8_t>(s->channels)};
        pa_channel_map map;
        if (s->channels == 2)
            pa_channel_map_init_stereo(&map);
        else
            pa_channel_map_init_mono(&map);
        s->pa = pa_stream_new(m_context, "Tonarium Mixer", &spec, &map);
        if (!s->pa) return Lose(s);
        pa_stream_set_state_callback(s->pa, &OnStreamState, s);
        pa_stream_set_write_callback(s->pa, &OnWrite, s);
        pa_stream_set_underflow_callback(s->pa, &OnUnderflow, s);
        // The whole latency is what the caller queues; the server splits it
        // between its buffer and the sink's. It asks for half a block at a
        // time: a block is called done when a request shows it played, and
        // a server that asks a block at a time (PipeWire asks every other
        // quantum then) tells that up to a block late, so each block was
        // mixed further ahead of the ear than it needs to be.
        const std::uint32_t frame = 2 * s->channels;
        const auto block = static_cast<std::uint32_t>(s->latencyBytes / 3);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(s->latencyBytes);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = block / 2 / frame * frame;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // Paused meanwhile: it comes up held, and plays nothing before.
        s->connectedCorked = s->corked;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (s->corked ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(s->pa, s->sink.empty() ? nullptr : s->sink.c_str(), &attr, flags, nullptr,
                                       nullptr) < 0)
            Lose(s);
    }

    // Uncorked, it plays what it holds at once, as winmm's restart does,
    // rather than waiting until its buffer is full again.
    static void ApplyCork(Stream* s) {
        if (pa_operation* o = pa_stream_cork(s->pa, s->corked ? 1 : 0, nullptr, nullptr)) pa_operation_unref(o);
        if (s->corked) return;
        if (pa_operation* o = pa_stream_trigger(s->pa, nullptr, nullptr)) pa_operation_unref(o);
    }

    void Disconnect(Stream* s) {
        if (!s->pa) return;
        pa_stream_set_state_callback(s->pa, nullptr, nullptr);
        pa_stream_set_write_callback(s->pa, nullptr, nullptr);
        pa_stream_set_underflow_callback(s->pa, nullptr, nullptr);
        if (pa_stream_get_state(s->pa) == PA_STREAM_READY || pa_stream_get_state(s->pa) == PA_STREAM_CREATING)
            pa_stream_disconnect(s->pa);
        pa_stream_unref(s->pa);
        s->pa = nullptr;
        s->ready = false;
    }

    // The stream is gone: its owner hears of it from the mainloop, never from
    // inside one of its own calls.
    void Lose(Stream* s) {
        Disconnect(s);
        if (s->lost) return;
        s->lost = true;
        pa_threaded_mainloop_signal(m_loop, 0);
        Api()->defer_new(
            Api(),
            [](pa_mainloop_api* api, pa_defer_event* e, void* user) {
                api->defer_free(e);
                auto* self = static_cast<PulseServer*>(user);
                self->ReportLost();
            },
            this);
    }

    void ReportLost() {
        for (pa_context* c : m_deadContexts) pa_context_unref(c);
        m_deadContexts.clear();
        // Copy: OnLost closes streams and opens new ones.
        const std::vector<Stream*> all = m_streams;
        for (Stream* s : all) {
            if (std::find(m_streams.begin(), m_streams.end(), s) == m_streams.end()) continue;
            if (s->lost && !s->reported) {
                s->reported = true;
                s->events->OnLost();
            }
        }
    }

    // Descriptions, the default sink's first; `sinks` gets their names.
    static std::vector<std::string> Arrange(const ListState& state, std::vector<std::string>& sinks) {
        std::vector<std::string> names;
        sinks.clear();
        auto def = std::find_if(state.sinks.begin(), state.sinks.end(),
                                [&](const auto& s) { return s.first == state.defaultSink; });
        if (def == state.sinks.end()) def = state.sinks.begin();
        if (def == state.sinks.end()) return names;
        names.push_back(def->second);
        sinks.push_back(def->first);
        for (auto it = state.sinks.begin(); it != state.sinks.end(); ++it) {
            if (it == def) continue;
            names.push_back(it->second);
            sinks.push_back(it->first);
        }
        return names;
    }

    static void ServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* st = static_cast<ListState*>(user);
        if (info && info->default_sink_name) st->defaultSink = info->default_sink_name;
        st->infoDone = true;
        pa_threaded_mainloop_signal(st->loop, 0);
    }

    static void SinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* st = static_cast<ListState*>(user);
        if (eol != 0) {
            st->listDone = true;
            pa_threaded_mainloop_signal(st->loop, 0);
            return;
        }
        if (info) st->sinks.emplace_back(info->name ? info->name : "", info->description ? info->description : "");
    }

    // The server answers in order, so its name is known before any stream
    // of this context is ready.
    static void OnServerName(pa_context*, const pa_server_info* info, void* user) {
        auto* self = static_cast<PulseServer*>(user);
        self->m_asksAfterEachTake = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    }

    static void OnContextState(pa_context* c, void* user) {
        auto* self = static_cast<PulseServer*>(user);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
            self->m_asksAfterEachTake = false;
            if (pa_operation* o = pa_context_get_server_info(c, &OnServerName, self)) pa_operation_unref(o);
            for (Stream* s : self->m_streams)
                if (!s->pa && !s->lost) self->Connect(s);
        } else if (!PA_CONTEXT_IS_GOOD(st)) {
            for (Stream* s : self->m_streams) self->Lose(s);
            // The next attempt starts afresh.
            pa_context_set_state_callback(c, nullptr, nullptr);
            self->m_deadContexts.push_back(c);
            self->m_context = nullptr;
        }
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    static void OnStreamState(pa_stream* p, void* user) {
        auto* s = static_cast<Stream*>(user);
        PulseServer& self = *s->owner;
        switch (pa_stream_get_state(p)) {
            case PA_STREAM_READY: {
                s->ready = true;
                if (s->corked != s->connectedCorked) ApplyCork(s);
                std::size_t buffer = s->latencyBytes;
                if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(p)) buffer = a->tlength;
                s->events->OnReady(buffer, self.m_asksAfterEachTake);
                break;
            }
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED: self.Lose(s); break;
            default: break;
        }
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    static void OnWrite(pa_stream*, std::size_t bytes, void* user) {
        auto* s = static_cast<Stream*>(user);
        if (s->ready) s->events->OnWritable(bytes);
    }

    static void OnUnderflow(pa_stream*, void* user) {
        auto* s = static_cast<Stream*>(user);
        if (s->ready) s->events->OnUnderflow();
    }

    static void OnKickFd(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* user) {
        std::uint64_t n;
        (void)!read(fd, &n, sizeof n);
        auto* self = static_cast<PulseServer*>(user);
        for (std::size_t i = 0; i < self->m_watched.size(); ++i) self->m_watched[i]->OnKick();
    }

    static void OnTime(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        static_cast<StreamEvents*>(user)->OnTimer();
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    // PipeWire's pulse server takes a stream's data once a graph cycle and
    // asks for more right after; PulseAudio's sink renders on a clock of its
    // own, which may take again soon after the server asked.
    bool m_asksAfterEachTake = false;
    std::vector<pa_context*> m_deadContexts;
    std::vector<Stream*> m_streams;
    std::vector<std::string> m_sinks;  // pulse names of the listed devices
    std::vector<Timer> m_timers;
    std::vector<StreamEvents*> m_watched;
    int m_kickFd = -1;
    pa_io_event* m_kickEvent = nullptr;
};

}  // namespace

SoundServer& PulseSoundServer() {
    static PulseServer server;
    return server;
}

}  // namespace tonarium::audio
