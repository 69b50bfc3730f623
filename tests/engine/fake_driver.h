// A sound device the test plays by hand: each Play pulls samples from the
// waveOut queue as a real device's thread would.
#pragma once
#include "audio/waveout_driver.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class FakeDriver final : public tonarium::audio::Driver {
public:
    explicit FakeDriver(std::vector<std::string> names = {"Fake Speakers"});
    ~FakeDriver() override;

    std::vector<std::string> OutputDeviceNames() override { return names; }
    void* Open(unsigned index, unsigned sampleRate, tonarium::audio::PullSource* source) override;
    bool Start(void* stream) override;
    void Abort(void* stream) override;
    void Close(void* stream) override;

    // Pulls `frames` samples if a stream is open and started; else returns none.
    std::vector<std::int16_t> Play(unsigned frames);

    std::vector<std::string> names;
    bool failOpen = false;
    int opens = 0, closes = 0;
    unsigned lastIndex = ~0u;

private:
    std::mutex mutex_;
    tonarium::audio::PullSource* source_ = nullptr;
    bool running_ = false;
};
