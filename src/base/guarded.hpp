#pragma once
// Process-wide mutable state lives inside its lock: the only way to reach the value is
// through `with` (or `get`/`set` for small copyable values), so no caller can forget to
// lock or hold the lock by accident past the access.
#include <mutex>
#include <type_traits>
#include <utility>

namespace kelvane::base {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs `fn(T&)` under the lock and returns what it returns. Keep `fn` short: no window
    // operations, no emits and no other Guarded values' locks inside it.
    template <typename Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <typename Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(std::as_const(value_));
    }

    // A copy of the value.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the previous one.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace kelvane::base
