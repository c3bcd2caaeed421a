#pragma once
// ThreadOwner: which thread may use an object that is not thread-safe, the
// board link or a back end. The first thread that uses it owns it until the
// owner hands it to another (the window hands its board to the board thread).
// A use from any other thread is a programming error that would otherwise
// race in silence: it names the object and aborts, so the test that makes it
// fails at the call.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qvio32 {

class ThreadOwner {
public:
    explicit ThreadOwner(const char* what) : what_(what) {}
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    void Check() const {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id owner = owner_.load(std::memory_order_acquire);
        if (owner == me) return;
        if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, me, std::memory_order_acq_rel)) return;
        if (owner == me) return;
        std::fprintf(stderr, "%s used on a thread that does not own it\n", what_);
        std::abort();
    }
    // From now on only `thread` may use the object.
    void HandTo(std::thread::id thread) { owner_.store(thread, std::memory_order_release); }
    std::thread::id Owner() const { return owner_.load(std::memory_order_acquire); }

private:
    const char* what_;
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace qvio32
