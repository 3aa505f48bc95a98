// SPDX-License-Identifier: MIT
#include "LineQueue.h"

#include "LogMemo.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

TLineQueue::TLineQueue(QObject* parent) : QObject(parent) {}

TLineQueue::~TLineQueue() = default;

// The returned number is the sink's position, so the first sink added is 0, the one that hears of
// dropped lines.
int TLineQueue::AddSink(TSink sink) {
    FSinks.push_back(std::move(sink));
    return static_cast<int>(FSinks.size()) - 1;
}

// On the owning thread the waiting lines are drained first, so this line cannot overtake those
// posted earlier from the keying thread.
void TLineQueue::Post(int sink, const QString& line) {
    if (thread() == QThread::currentThread()) {
        Drain();
        FSinks[size_t(sink)](line);
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(FMutex);
        if (FLines.size() < MaxLines)
            FLines.push_back({sink, line});
        else
            ++FDropped;
        // Only the first post after a drain queues a Drain; Drain clears the flag under the same
        // lock, so a line posted after its swap queues the next one.
        wake = !std::exchange(FWakePending, true);
    }
    // One wake-up for however many lines come before it is served.
    if (wake)
        QMetaObject::invokeMethod(this, &TLineQueue::Drain, Qt::QueuedConnection);
}

void TLineQueue::Drain() {
    std::vector<TLine> lines;
    size_t dropped = 0;
    {
        const std::lock_guard lock(FMutex);
        lines.swap(FLines);
        dropped = std::exchange(FDropped, 0);
        FWakePending = false;
    }
    // Sinks run outside the lock, so a slow window never holds up a post from the keying thread.
    for (const TLine& line : lines)
        FSinks[size_t(line.Sink)](line.Text);
    if (dropped > 0 && !FSinks.empty())
        FSinks.front()(TLogMemo::OmittedLinesNotice().arg(dropped));
}
