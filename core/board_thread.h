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

    // held: sequences wait in the queue until Release() (a window builds its
    // pages and panels, whose start-up sequences are queued, before the board
    // runs any of them).
    explicit BoardThread(bool held = false);
    // Stops (see Stop) and waits for the sequence under way.
    ~BoardThread() override;
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;

    // Ignored once stopped.
    void Post(std::function<void()> sequence) override;
    void Progress(int k, int n) override;

    // The thread the sequences run on: the owner of the board and the link.
    std::thread::id ThreadId() const { return thread_.get_id(); }
    // No sequence starts from now on until Release() (the one under way finishes).
    void Hold();
    // Runs the waiting sequences.
    void Release();
    // Each sequence runs inside `around` (the window batches its calls to the
    // user-interface thread per sequence); set before the first sequence runs.
    void RunEachInside(std::function<void(const std::function<void()>&)> around);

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
    std::function<void(const std::function<void()>&)> around_;
    bool held_ = false;
    bool stopped_ = false;
    bool exit_ = false;
    std::thread thread_;
};

}  // namespace kelvaro
