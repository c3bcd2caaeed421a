#pragma once
// BoardThread: one thread that owns the board. It runs the posted sequences
// one after the other in the order given, so the window's thread stays free
// to paint and take input while the board waits. Whatever a sequence asks of
// the window goes through the view and prompt interfaces, whose window-side
// implementations hand the call to the window's thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/board_work.h"

namespace kelvaro {

class BoardThread final : public BoardWork {
public:
    using Clock = std::chrono::steady_clock;

    // What the thread is doing, for the window's busy indication.
    struct Activity {
        bool Running = false;     // a sequence is under way
        Clock::time_point Since;  // when it started
        std::size_t Pending = 0;  // sequences waiting behind it
        int Reading = 0;          // its progress, 0 when it reports none
        int Readings = 0;
    };

    BoardThread();
    // Stops (see Stop) and waits for the sequence under way.
    ~BoardThread() override;
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;

    // Ignored once stopped.
    void Post(std::function<void()> sequence) override;
    void Progress(int k, int n) override;

    Activity Now() const;
    // Nothing running and nothing waiting.
    bool Idle() const;

    // Runs once, on the first Stop, on the caller's thread: makes the sequence
    // under way end after its current operation (the back end refuses the
    // next one, waits return at once, questions are not asked).
    void AddStopHook(std::function<void()> hook);
    // Drops the waiting sequences and refuses new ones; returns at once.
    void Stop();
    bool Stopped() const;
    // Waits up to `timeout` for Idle(); true when idle. The window's thread
    // must not use it while a sequence may be waiting for it.
    bool WaitIdle(Clock::duration timeout) const;

private:
    void Loop();

    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::function<void()>> stopHooks_;
    Activity activity_;
    bool stopped_ = false;
    bool exit_ = false;
    std::thread thread_;
};

}  // namespace kelvaro
