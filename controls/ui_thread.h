#pragma once
// Calls into the window from the board thread: the window's widgets belong to
// the user-interface thread, so a view or prompt implementation runs its body
// through OnUiThread. On the user-interface thread the call runs at once;
// from any other thread it runs there and the caller waits for it (and for
// its result), so the logic's calls keep their order and their answers.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <type_traits>

namespace kelvaro {

inline bool OnUiThreadNow() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

namespace detail {

// Held while a call is posted and taken first by the posted call: the order of
// the two threads' accesses then shows in standard locking, which thread
// checkers follow (Qt's own event queue they cannot see into).
inline std::mutex& HandOver() {
    static std::mutex m;
    return m;
}

// Hands `body` to the user-interface thread and waits until it has run.
template <typename Body>
void RunOnUiThreadAndWait(Body& body) {
    std::mutex m;
    std::condition_variable ran;
    bool done = false;
    std::unique_lock<std::mutex> caller(m);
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
    std::lock_guard<std::mutex> posting(detail::HandOver());
    QMetaObject::invokeMethod(
        context,
        [body = std::forward<F>(body)]() mutable {
            { std::lock_guard<std::mutex> posted(detail::HandOver()); }
            body();
        },
        Qt::QueuedConnection);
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
