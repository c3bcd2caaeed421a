#pragma once
// BoardOwned<T>: an object of the board thread's (a page's logic) held by a
// window-side object that must not call it itself. The holder can only hand
// it sequences, which run on the board thread after everything posted before
// them (or at once, for a page on its own with no board thread). Code that
// already runs on the board thread, or a test without one, reaches the object
// through OnBoardThread(), whose name says where its caller must be.
#include <utility>

#include "core/board_work.h"

namespace kelvaro {

template <typename T>
class BoardOwned {
public:
    template <typename... Args>
    explicit BoardOwned(BoardWork* work, Args&&... args) : work_(work), value_(std::forward<Args>(args)...) {}
    BoardOwned(const BoardOwned&) = delete;
    BoardOwned& operator=(const BoardOwned&) = delete;

    // `sequence(T&)` on the board thread.
    template <typename F>
    void Post(F&& sequence) {
        if (!work_) {
            sequence(value_);
            return;
        }
        work_->Post([this, sequence = std::forward<F>(sequence)]() mutable { sequence(value_); });
    }

    T& OnBoardThread() { return value_; }
    const T& OnBoardThread() const { return value_; }

private:
    BoardWork* work_;
    T value_;
};

}  // namespace kelvaro
