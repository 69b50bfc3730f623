// A sound server the test runs by hand: Play moves its ear through what was
// written and asks for more as a real server does; its clock moves only when
// the test advances it; it can go away, come back, or stop answering. A
// corked stream plays nothing and asks for nothing.
#pragma once
#include "audio/SoundServer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tonarium::audio {

class FakeServer final : public SoundServer {
public:
    explicit FakeServer(std::vector<std::string> names = {"Fake Speakers"});
    ~FakeServer() override;

    // Down: gone; Frozen: connected, never answers; Refusing: lists its
    // devices but loses every stream.
    enum class Mode { Up, Down, Frozen, Refusing };

    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    std::vector<std::string> OutputDeviceNames() override;
    std::vector<std::string> OutputDeviceServerNames() override;
    Stream* OpenStream(unsigned index, unsigned sampleRate, unsigned channels, std::size_t latencyBytes,
                       StreamEvents* events, bool corked) override;
    bool WaitReady(Stream* stream, int timeoutMs) override;
    void Write(Stream* stream, const void* data, std::size_t bytes) override;
    void CloseStream(Stream* stream) override;
    void Cork(Stream* stream, bool corked) override;
    void Flush(Stream* stream) override;
    std::int64_t NowUs() override { return m_nowUs; }
    void SetTimer(StreamEvents* events, std::int64_t atUs) override;
    void Watch(StreamEvents* events, bool on) override;
    // The kick is handled at once, on the writer's thread, and counted.
    void Kick() override;

    // Plays `frames` of the newest stream and returns their samples, the
    // channels interleaved (silence where nothing was written); empty when no
    // stream plays.
    std::vector<std::int16_t> Play(unsigned frames);
    // Moves the clock on, firing timers and settling connecting streams.
    void Advance(std::int64_t us);
    // Changes the server's state; Down also loses every stream.
    void SetMode(Mode mode);

    // The newest stream: whether it is corked (false without one), and the
    // samples written to it and not yet played or flushed.
    bool Corked();
    std::size_t Pending();
    // Blocks written to any stream, and flushes: taken under the lock, for a
    // test that reads them while a mixing thread plays.
    int Writes();
    int Flushes();
    // Whether a timer is set.
    bool TimerSet();

    std::vector<std::string> names;
    std::vector<std::string> serverNames;  // the server's own names of `names`, if any
    int opens = 0, closes = 0;             // attempts, and streams dropped
    // What the last attempt asked for.
    unsigned lastIndex = ~0u, lastChannels = 0;
    std::size_t lastLatency = 0;
    // The buffer a stream opened from now on keeps, in bytes, as a server
    // that splits the latency asked between its buffer and its sink does;
    // 0: the whole latency asked.
    std::size_t bufferBytes = 0;
    // Whether it tells its streams that it asks right after each take, as
    // Play does.
    bool asksAfterEachTake = true;
    // Kicks so far: each one a wake-up of a real server's thread.
    std::atomic<int> kicks{0};

private:
    void Settle();

    std::recursive_mutex m_mutex;
    Mode m_mode = Mode::Up;
    std::int64_t m_nowUs = 1000000;
    std::vector<Stream*> m_streams;
    std::map<StreamEvents*, std::int64_t> m_timers;
    std::vector<StreamEvents*> m_watched;
    int m_writes = 0, m_flushes = 0;
};

}  // namespace tonarium::audio
