// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// Hands log lines from the keying thread to the thread this object lives on (the GUI thread), in the order they
// were posted, whichever of its sinks each is for. The queue is bounded: while the GUI thread is held up, lines
// beyond the bound are dropped and one line then says how many, so a flood of handshakes cannot grow memory
// behind a slow window. A line posted on the object's own thread goes to its sink at once, after the waiting ones.
class TLineQueue : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TLineQueue)

public:
    using TSink = std::function<void(const QString& line)>;
    static constexpr size_t MaxLines = 5000;

    explicit TLineQueue(QObject* parent = nullptr);
    ~TLineQueue() override;

    // Before any line is posted: a sink, by the number Post takes. The first one also hears of dropped lines.
    int AddSink(TSink sink);
    // From any thread.
    void Post(int sink, const QString& line);
    // On the object's thread: hands every waiting line to its sink now.
    void Drain();

private:
    struct TLine {
        int Sink;
        QString Text;
    };

    std::vector<TSink> FSinks;
    std::mutex FMutex;
    std::vector<TLine> FLines;
    size_t FDropped = 0;
    bool FWakePending = false;
};
