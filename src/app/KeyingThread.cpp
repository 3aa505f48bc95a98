// SPDX-License-Identifier: MIT
#include "KeyingThread.h"

#include "ThreadCall.h"

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {
// Above every ordinary thread, below everything the system itself runs at real-time priority.
constexpr int RealtimePriority = 1;
// Where real time is refused, a nice value that still puts the thread ahead of the desktop's.
constexpr int RaisedNice = -5;
} // namespace

QString TKeyingThread::PriorityUnchangedLine() {
    return tr("キーイング用スレッドの優先度を上げられませんでした（優先度なしでも動作します）");
}

TKeyingThread::TKeyingThread(QObject* parent) : QObject(parent), FThread(new QThread(this)) {
    FThread->setObjectName(QStringLiteral("keying"));
}

TKeyingThread::~TKeyingThread() {
    FThread->quit();
    FThread->wait();
}

TKeyingThread::TPriority TKeyingThread::Start() {
    FThread->start();
    // A context object on the new thread, only to run the raise there; it goes with the raise.
    auto* there = new QObject;
    there->moveToThread(FThread);
    return CallOn(there, [there] {
        there->deleteLater();
        return RaiseCurrentThreadPriority();
    });
}

TKeyingThread::TPriority TKeyingThread::RaiseCurrentThreadPriority() {
#ifdef Q_OS_LINUX
    sched_param param{};
    param.sched_priority = RealtimePriority;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0)
        return TPriority::Realtime;
    // On Linux the nice value of a thread is its own, named by its thread ID.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::getpriority(PRIO_PROCESS, tid) <= RaisedNice || ::setpriority(PRIO_PROCESS, tid, RaisedNice) == 0)
        return TPriority::Raised;
#elif defined(Q_OS_WIN)
    // The top of the normal priority class: ahead of the desktop's threads, without the real-time class, which
    // would need the whole process raised and could starve the system's own input handling.
    if (::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE)
        return TPriority::Raised;
#endif
    return TPriority::Unchanged;
}
