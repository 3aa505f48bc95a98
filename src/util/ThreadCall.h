// SPDX-License-Identifier: MIT
#pragma once

// Calls into a service that may run on a thread other than the caller's. A view calls its service through
// these, so the same code serves a service beside it and one on the keying thread.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

// Runs `call` on the thread of `context` and returns its result: at once when that is the calling thread,
// otherwise queued there with the caller waiting. Only ever from a thread that `context`'s thread never waits
// for, so the wait cannot close a circle.
template <typename F>
auto CallOn(QObject* context, F&& call) -> std::invoke_result_t<F&> {
    using TResult = std::invoke_result_t<F&>;
    if (context->thread() == QThread::currentThread())
        return call();
    if constexpr (std::is_void_v<TResult>) {
        QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::BlockingQueuedConnection);
    } else {
        TResult result{};
        QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

// Runs `call` on the thread of `context`: at once when that is the calling thread, otherwise queued there
// after what was queued before; the caller does not wait.
template <typename F>
void PostTo(QObject* context, F&& call) {
    if (context->thread() == QThread::currentThread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::QueuedConnection);
}
