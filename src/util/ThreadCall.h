// SPDX-License-Identifier: MIT
#pragma once

// Calls into a service that may run on a thread other than the caller's. A view calls its service through
// these, so the same code serves a service beside it and one on the keying thread.
//
// A call to another thread still travels as Qt's queued call, so it keeps Qt's order (first posted, first run, with
// the other events for the same object), follows its object to another thread and is dropped with it. What
// travels with it, though, is handed over under a lock of ours: posted while the lock is held, and read, run
// and destroyed on the other side only after taking the lock. Qt's own hand-over is a futex the thread
// sanitizer cannot see; this lock it does see, so it knows that the caller's writes come before the call, and
// any real race in a call's captures or in what it touches is still reported.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ThreadCallDetail {

inline std::mutex& HandOverMutex() {
    static std::mutex mutex;
    return mutex;
}

// Set while this thread holds the hand-over lock: Qt may destroy a courier inside the post (a moved-from copy, a
// call it refuses), and that must not try to take the lock again.
inline thread_local bool HoldsHandOver = false;

// The hand-over lock, unless this thread already holds it.
class THandOver {
public:
    THandOver() : FLock(HandOverMutex(), std::defer_lock) {
        if (!HoldsHandOver) {
            FLock.lock();
            HoldsHandOver = true;
        }
    }
    ~THandOver() {
        if (FLock.owns_lock())
            HoldsHandOver = false;
    }
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    // For a wait on a condition: the lock itself.
    std::unique_lock<std::mutex>& Lock() { return FLock; }

private:
    std::unique_lock<std::mutex> FLock;
};

// Carries a call that does not wait: it reads and runs its call, and is destroyed, only after the hand-over.
template <typename F>
class TCourier {
public:
    explicit TCourier(F&& call) : FCall(std::move(call)) {}
    TCourier(TCourier&&) = default;
    TCourier(const TCourier&) = delete;
    TCourier& operator=(const TCourier&) = delete;
    TCourier& operator=(TCourier&&) = delete;
    ~TCourier() { THandOver handOver; }

    void operator()() {
        { THandOver handOver; }
        FCall();
    }

private:
    F FCall;
};

// What a waiting caller waits for, on the caller's stack.
template <typename TResult>
struct TCallState {
    std::condition_variable Done;
    bool Finished = false;
    std::optional<std::conditional_t<std::is_void_v<TResult>, bool, TResult>> Result;
};

// Carries a call whose caller waits. Run, it stores the result and wakes the caller; destroyed unrun (its object
// went away), it wakes the caller all the same, as Qt's blocking call does.
template <typename F, typename TResult>
class TWaitedCourier {
public:
    TWaitedCourier(F& call, TCallState<TResult>& state) : FCall(&call), FState(&state) {}
    TWaitedCourier(TWaitedCourier&& other) noexcept
        : FCall(other.FCall), FState(std::exchange(other.FState, nullptr)) {}
    TWaitedCourier(const TWaitedCourier&) = delete;
    TWaitedCourier& operator=(const TWaitedCourier&) = delete;
    TWaitedCourier& operator=(TWaitedCourier&&) = delete;
    ~TWaitedCourier() {
        THandOver handOver;
        Finish();
    }

    void operator()() {
        F* call = nullptr;
        TCallState<TResult>* state = nullptr;
        {
            THandOver handOver;
            call = FCall;
            state = std::exchange(FState, nullptr);
        }
        // Whatever happens in the call, the caller is woken.
        struct TWake {
            TCallState<TResult>* State;
            ~TWake() {
                THandOver handOver;
                State->Finished = true;
                State->Done.notify_all();
            }
        } wake{state};
        if constexpr (std::is_void_v<TResult>) {
            (*call)();
            state->Result.emplace(true);
        } else {
            state->Result.emplace((*call)());
        }
    }

private:
    // Under the hand-over lock.
    void Finish() {
        if (FState == nullptr)
            return;
        FState->Finished = true;
        FState->Done.notify_all();
        FState = nullptr;
    }

    F* FCall;
    TCallState<TResult>* FState;
};

} // namespace ThreadCallDetail

// Runs `call` on the thread of `context` and returns its result: at once when that is the calling thread,
// otherwise queued there with the caller waiting. Only ever from a thread that `context`'s thread never waits
// for, so the wait cannot close a circle. Should `context` go away before the call runs, the caller goes on
// with a default result.
template <typename F>
auto CallOn(QObject* context, F&& call) -> std::invoke_result_t<F&> {
    using TResult = std::invoke_result_t<F&>;
    if (context->thread() == QThread::currentThread())
        return call();
    ThreadCallDetail::TCallState<TResult> state;
    {
        ThreadCallDetail::THandOver handOver;
        QMetaObject::invokeMethod(context,
                                  ThreadCallDetail::TWaitedCourier<std::remove_reference_t<F>, TResult>(call, state),
                                  Qt::QueuedConnection);
        state.Done.wait(handOver.Lock(), [&state] { return state.Finished; });
    }
    if constexpr (!std::is_void_v<TResult>)
        return state.Result ? std::move(*state.Result) : TResult{};
}

// Runs `call` on the thread of `context`: at once when that is the calling thread, otherwise queued there
// after what was queued before; the caller does not wait.
template <typename F>
void PostTo(QObject* context, F&& call) {
    if (context->thread() == QThread::currentThread()) {
        call();
        return;
    }
    ThreadCallDetail::TCourier<std::decay_t<F>> courier(std::decay_t<F>(std::forward<F>(call)));
    ThreadCallDetail::THandOver handOver;
    QMetaObject::invokeMethod(context, std::move(courier), Qt::QueuedConnection);
}
