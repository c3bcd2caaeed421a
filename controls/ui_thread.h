#pragma once
// Calls into the window from the board thread: the window's widgets belong to
// the user-interface thread.
// - A change to the window is posted (PostToUiThread) and the board goes on.
//   Inside a UiPostBatch (the window runs each board sequence in one) the
//   changes are kept and sent together as one posted call when the batch ends,
//   before any call that waits for the window, and before the program's
//   board waits (FlushUiPosts); so they still arrive in the order made, and
//   what a long sequence has shown appears while it waits.
// - A question to the user runs through OnUiThread: on the user-interface
//   thread at once; from any other thread it runs there and the caller waits
//   for its answer. (A view reads its controls from copies instead:
//   control_copies.h.)
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvaro {

inline bool OnUiThreadNow() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Calls handed to the user-interface thread since the program started: those
// the caller waited for, and those posted without waiting (a benchmark's
// figure; the board thread should wait only for a question to the user).
struct UiHopCounts {
    std::atomic<long> Blocking{0};
    std::atomic<long> Posted{0};
};
inline UiHopCounts& UiHops() {
    static UiHopCounts counts;
    return counts;
}

namespace detail {

// Held while a call is posted and taken first by the posted call: the order of
// the two threads' accesses then shows in standard locking, which thread
// checkers follow (Qt's own event queue they cannot see into).
inline std::mutex& HandOver() {
    static std::mutex m;
    return m;
}

// The changes a thread has kept for the window, while it runs inside a batch.
struct KeptCall {
    QPointer<QObject> Context;
    std::function<void()> Body;
};
struct KeptCalls {
    int Depth = 0;
    std::vector<KeptCall> Calls;
};
inline KeptCalls& ThreadKeptCalls() {
    thread_local KeptCalls kept;
    return kept;
}

}  // namespace detail

// Sends the changes this thread has kept to the user-interface thread, as one
// posted call; each runs unless its context is gone by then.
inline void FlushUiPosts() {
    detail::KeptCalls& kept = detail::ThreadKeptCalls();
    if (kept.Calls.empty()) return;
    auto calls = std::make_shared<std::vector<detail::KeptCall>>(std::move(kept.Calls));
    kept.Calls.clear();
    std::lock_guard<std::mutex> posting(detail::HandOver());
    UiHops().Posted.fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [calls] {
            { std::lock_guard<std::mutex> posted(detail::HandOver()); }
            for (detail::KeptCall& call : *calls)
                if (call.Context) call.Body();
        },
        Qt::QueuedConnection);
}

// While one lives on a thread, that thread's PostToUiThread calls are kept and
// sent together (see above); nested batches send when the outermost ends.
class UiPostBatch {
public:
    UiPostBatch() { ++detail::ThreadKeptCalls().Depth; }
    ~UiPostBatch() {
        if (--detail::ThreadKeptCalls().Depth == 0) FlushUiPosts();
    }
    UiPostBatch(const UiPostBatch&) = delete;
    UiPostBatch& operator=(const UiPostBatch&) = delete;
};

namespace detail {

// Hands `body` to the user-interface thread and waits until it has run.
template <typename Body>
void RunOnUiThreadAndWait(Body& body) {
    // What this thread changed before comes first.
    FlushUiPosts();
    std::mutex m;
    std::condition_variable ran;
    bool done = false;
    std::unique_lock<std::mutex> caller(m);
    UiHops().Blocking.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> posting(HandOver());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                { std::lock_guard<std::mutex> posted(HandOver()); }
                std::lock_guard<std::mutex> ui(m);
                body();
                done = true;
                ran.notify_one();
            },
            Qt::QueuedConnection);
    }
    ran.wait(caller, [&] { return done; });
}

}  // namespace detail

// Hands `body` to `context`'s thread and returns at once (the body runs there
// later, in the order posted, unless `context` is gone by then).
template <typename F>
void PostToUiThread(QObject* context, F&& body) {
    detail::KeptCalls& kept = detail::ThreadKeptCalls();
    if (kept.Depth > 0 && !OnUiThreadNow()) {
        kept.Calls.push_back({QPointer<QObject>(context), std::function<void()>(std::forward<F>(body))});
        return;
    }
    std::lock_guard<std::mutex> posting(detail::HandOver());
    UiHops().Posted.fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        context,
        [body = std::forward<F>(body)]() mutable {
            { std::lock_guard<std::mutex> posted(detail::HandOver()); }
            body();
        },
        Qt::QueuedConnection);
}

// A change to the window: at once on the user-interface thread, posted from
// any other (the caller does not wait; `body` must own what it uses).
template <typename F>
void ChangeOnUiThread(QObject* context, F&& body) {
    if (OnUiThreadNow())
        body();
    else
        PostToUiThread(context, std::forward<F>(body));
}

template <typename F>
auto OnUiThread(F&& body) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (OnUiThreadNow()) return body();
    if constexpr (std::is_void_v<Result>) {
        detail::RunOnUiThreadAndWait(body);
    } else {
        Result result{};
        auto run = [&] { result = body(); };
        detail::RunOnUiThreadAndWait(run);
        return result;
    }
}

}  // namespace kelvaro
