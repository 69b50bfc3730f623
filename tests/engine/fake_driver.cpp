/*
 * Registers itself as the audio driver for its lifetime and plays one mono stream, whose samples
 * are pulled only when the test calls Play.
 */
#include "fake_driver.h"

FakeDriver::FakeDriver(std::vector<std::string> n) : names(std::move(n)) { tonarium::audio::SetDriver(this); }
FakeDriver::~FakeDriver() { tonarium::audio::SetDriver(nullptr); }

void* FakeDriver::Open(unsigned index, unsigned, tonarium::audio::PullSource* source) {
    std::lock_guard lock(mutex_);
    if (failOpen) return nullptr;
    ++opens;
    lastIndex = index;
    source_ = source;
    // With a single stream the driver is its own handle, so the other calls ignore theirs.
    return this;
}

bool FakeDriver::Start(void*) {
    std::lock_guard lock(mutex_);
    running_ = true;
    return true;
}

void FakeDriver::Abort(void*) {
    std::lock_guard lock(mutex_);
    running_ = false;
}

void FakeDriver::Close(void*) {
    std::lock_guard lock(mutex_);
    running_ = false;
    source_ = nullptr;
    ++closes;
}

std::vector<std::int16_t> FakeDriver::Play(unsigned frames) {
    std::lock_guard lock(mutex_);
    if (!running_ || !source_) return {};
    std::vector<std::int16_t> out(frames);
    // Pulled under the lock, so Close can't return while the source is in use.
    source_->Pull(out.data(), frames);
    return out;
}
