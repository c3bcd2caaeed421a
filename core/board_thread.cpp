/*
 * Runs queued closures one after another on a single worker thread. Post appends under the mutex
 * and wakes Loop, which takes the front closure, runs it with the mutex released and then signals
 * WaitIdle. One condition variable serves both the worker and the idle waiters, hence notify_all.
 * Shutdown has an order: Stop empties the queue and runs the hooks, then the destructor sets exit_
 * and joins.
 */
#include "core/board_thread.h"

namespace kelvaro {

// thread_ is the last member declared, so the mutex, queue and flags exist before Loop can touch
// them; keep it last.
BoardThread::BoardThread(bool held) : held_(held), thread_([this] { Loop(); }) {}

void BoardThread::Hold() {
    std::lock_guard<std::mutex> lock(m_);
    held_ = true;
}

void BoardThread::Release() {
    {
        std::lock_guard<std::mutex> lock(m_);
        held_ = false;
    }
    changed_.notify_all();
}

void BoardThread::RunEachInside(std::function<void(const std::function<void()>&)> around) {
    std::lock_guard<std::mutex> lock(m_);
    around_ = std::move(around);
}

BoardThread::~BoardThread() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_);
        exit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BoardThread::Post(std::function<void()> sequence) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopped_) return;
        queue_.push_back(std::move(sequence));
        activity_.Pending = queue_.size();
    }
    changed_.notify_all();
}

void BoardThread::Progress(int k, int n) {
    std::lock_guard<std::mutex> lock(m_);
    activity_.Reading = k;
    activity_.Readings = n;
}

BoardThread::Activity BoardThread::Now() const {
    std::lock_guard<std::mutex> lock(m_);
    return activity_;
}

bool BoardThread::Idle() const {
    std::lock_guard<std::mutex> lock(m_);
    return !activity_.Running && queue_.empty();
}

void BoardThread::AddStopHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_);
    stopHooks_.push_back(std::move(hook));
}

void BoardThread::Stop() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopped_) return;
        stopped_ = true;
        queue_.clear();
        activity_.Pending = 0;
        hooks.swap(stopHooks_);
    }
    // The hooks run from the local list with the mutex free, so a hook may call Stopped() or
    // Post() without deadlock.
    for (const auto& hook : hooks) hook();
    changed_.notify_all();
}

bool BoardThread::Stopped() const {
    std::lock_guard<std::mutex> lock(m_);
    return stopped_;
}

bool BoardThread::WaitIdle(Clock::duration timeout) const {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, timeout, [this] { return !activity_.Running && queue_.empty(); });
}

void BoardThread::Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        changed_.wait(lock, [this] { return exit_ || (!held_ && !queue_.empty()); });
        if (exit_ && (held_ || queue_.empty())) return;
        {
            // This block destroys the closure before the mutex is taken again, so destructors of
            // what it captured may call back into this object; Running stays true until they are
            // done.
            std::function<void()> sequence = std::move(queue_.front());
            queue_.pop_front();
            activity_ = Activity{true, Clock::now(), queue_.size(), 0, 0};
            const auto around = around_;
            lock.unlock();
            if (around)
                around(sequence);
            else
                sequence();
        }
        lock.lock();
        activity_.Running = false;
        activity_.Reading = activity_.Readings = 0;
        changed_.notify_all();
    }
}

}  // namespace kelvaro
