// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

// The thread the keying service and the board's writes run on, with an event loop of its own, so that nothing
// the windows do (painting, the log, a modal message box, a slow display) delays a key datagram. Started by
// Start; destruction ends its loop and waits for it.
class TKeyingThread : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TKeyingThread)

public:
    // How far the thread's scheduling priority could be raised.
    enum class TPriority { Realtime, Raised, Unchanged };

    explicit TKeyingThread(QObject* parent = nullptr);
    ~TKeyingThread() override;

    // Starts the thread and raises its priority where the system allows; returns how far it got.
    TPriority Start();
    QThread* Thread() const { return FThread; }

    // On the calling thread: SCHED_FIFO at its lowest priority, else a lower nice value; neither is needed.
    static TPriority RaiseCurrentThreadPriority();
    // Logged once when neither was allowed.
    static QString PriorityUnchangedLine();

private:
    QThread* const FThread;
};
