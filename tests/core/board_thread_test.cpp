// The board thread runs sequences one at a time in the order posted; stopping
// drops the waiting ones, refuses new ones and runs the stop hooks once.
#include "core/board_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sleeper.h"

namespace {

using namespace std::chrono_literals;

// Holds the board thread inside a sequence until released.
struct Latch {
    void Hold() {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [this] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        changed.notify_all();
    }
    std::mutex m;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

TEST(BoardThread, RunsSequencesInOrderOffTheCallersThreadAndReportsWhatWaits) {
    kelvaro::BoardThread board;
    EXPECT_TRUE(board.Idle());
    Latch latch;
    std::vector<int> order;  // written on the board thread only
    std::thread::id ranOn;
    board.Post([&] {
        ranOn = std::this_thread::get_id();
        board.Progress(3, 14);
        latch.Hold();
        order.push_back(1);
    });
    for (int i = 2; i <= 4; ++i) board.Post([&order, i] { order.push_back(i); });
    latch.WaitEntered();

    const kelvaro::BoardThread::Activity now = board.Now();
    EXPECT_TRUE(now.Running);
    EXPECT_EQ(now.Pending, 3u);
    EXPECT_EQ(now.Reading, 3);
    EXPECT_EQ(now.Readings, 14);
    EXPECT_FALSE(board.Idle());
    EXPECT_FALSE(board.WaitIdle(20ms));

    latch.Release();
    ASSERT_TRUE(board.WaitIdle(5s));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    const kelvaro::BoardThread::Activity after = board.Now();
    EXPECT_FALSE(after.Running);
    EXPECT_EQ(after.Pending, 0u);
    EXPECT_EQ(after.Reading, 0);  // progress belongs to the sequence that reported it
}

TEST(BoardThread, StopLetsTheRunningSequenceEndDropsTheWaitingOnesAndRunsItsHooksOnce) {
    kelvaro::BoardThread board;
    Latch latch;
    std::atomic<int> hooks{0};
    std::atomic<bool> closing{false};
    board.AddStopHook([&] {
        ++hooks;
        closing = true;
    });
    std::vector<int> ran;
    bool sawClosing = false;
    board.Post([&] {
        latch.Hold();
        sawClosing = closing;  // the rest of the sequence sees the hooks' effect
        ran.push_back(1);
    });
    board.Post([&] { ran.push_back(2); });
    latch.WaitEntered();

    board.Stop();
    board.Stop();
    EXPECT_TRUE(board.Stopped());
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(board.Now().Pending, 0u);
    board.Post([&] { ran.push_back(3); });

    latch.Release();
    ASSERT_TRUE(board.WaitIdle(5s));
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_TRUE(sawClosing);
}

TEST(ThreadSleeper, InterruptEndsTheWaitUnderWayAndEveryLaterOne) {
    kelvaro::ThreadSleeper sleeper;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { sleeper.SleepMs(10000); });
    std::this_thread::sleep_for(20ms);
    sleeper.Interrupt();
    waiter.join();
    sleeper.SleepMs(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace

namespace {

// A window queues its start-up on a held thread: nothing runs until Release,
// then everything in order, each sequence inside the window's wrapper and on
// the thread ThreadId names; a second Hold keeps what is posted after it.
TEST(BoardThread, AHeldThreadRunsNothingUntilReleasedThenAllInOrderInsideItsWrapper) {
    kelvaro::BoardThread board(/*held=*/true);
    std::vector<std::string> ran;  // written only on the board thread until WaitIdle
    std::atomic<bool> onItsThread{true};
    board.RunEachInside([&](const std::function<void()>& sequence) {
        ran.push_back("(");
        sequence();
        ran.push_back(")");
    });
    board.Post([&] {
        ran.push_back("a");
        onItsThread = onItsThread && std::this_thread::get_id() == board.ThreadId();
    });
    board.Post([&] { ran.push_back("b"); });
    EXPECT_FALSE(board.WaitIdle(50ms));
    EXPECT_FALSE(board.Idle());
    board.Release();
    ASSERT_TRUE(board.WaitIdle(5s));
    EXPECT_EQ(ran, (std::vector<std::string>{"(", "a", ")", "(", "b", ")"}));
    EXPECT_TRUE(onItsThread);

    board.Hold();
    board.Post([&] { ran.push_back("c"); });
    EXPECT_FALSE(board.WaitIdle(50ms));
    board.Release();
    ASSERT_TRUE(board.WaitIdle(5s));
    EXPECT_EQ(ran.size(), 9u);
    EXPECT_EQ(ran[7], "c");
}

// A window closed before its start-up ran: the queued sequences are dropped.
TEST(BoardThread, StoppingAHeldThreadDropsWhatWaits) {
    bool ran = false;
    {
        kelvaro::BoardThread board(/*held=*/true);
        board.Post([&] { ran = true; });
        board.Stop();
        EXPECT_TRUE(board.Idle());
    }
    EXPECT_FALSE(ran);
}

}  // namespace
