#pragma once
// Where a window's handlers send their sequences of board operations. The
// logic stays synchronous: a sequence is an ordinary call into a page's or
// panel's logic, run wherever the BoardWork runs it.
#include <functional>

namespace kelvaro {

class BoardWork {
public:
    virtual ~BoardWork() = default;
    // Runs `sequence` after every sequence posted before it.
    virtual void Post(std::function<void()> sequence) = 0;
    // The running sequence is at reading `k` of `n` (a scan, a measurement).
    virtual void Progress(int /*k*/, int /*n*/) {}
};

// Runs each sequence at once, on the caller's thread: a page on its own, a
// command-line tool.
class InlineBoardWork final : public BoardWork {
public:
    void Post(std::function<void()> sequence) override { sequence(); }
};

}  // namespace kelvaro
