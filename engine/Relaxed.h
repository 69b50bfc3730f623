#pragma once
#include <atomic>

// A value shared between the window thread and the mixing thread. Each is read
// and written whole; no ordering between different fields is relied on, so
// every access is relaxed.
namespace tonarium {

template <class T>
class Relaxed {
public:
    constexpr Relaxed() noexcept : m_value{} {}
    constexpr Relaxed(T v) noexcept : m_value{v} {}  // NOLINT(google-explicit-constructor)
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;
    Relaxed& operator=(T v) noexcept {
        m_value.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return m_value.load(std::memory_order_relaxed); }  // NOLINT
    T load() const noexcept { return m_value.load(std::memory_order_relaxed); }
    bool CompareExchange(T expected, T desired) noexcept {
        return m_value.compare_exchange_strong(expected, desired, std::memory_order_relaxed);
    }

private:
    std::atomic<T> m_value;
};

}  // namespace tonarium
