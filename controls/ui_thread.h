#pragma once
// Calls into the window from the board thread: the window's widgets belong to
// the user-interface thread, so a view or prompt implementation runs its body
// through OnUiThread. On the user-interface thread the call runs at once;
// from any other thread it runs there and the caller waits for it (and for
// its result), so the logic's calls keep their order and their answers.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>
#include <utility>

namespace kelvaro {

inline bool OnUiThreadNow() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

template <typename F>
auto OnUiThread(F&& body) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (OnUiThreadNow()) return body();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&body] { body(); }, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&body, &result] { result = body(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace kelvaro
