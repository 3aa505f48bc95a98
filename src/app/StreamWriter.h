// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

// Writes lines to a file descriptor (standard output or error) on a thread of its own, so that a stream nobody
// reads (a full pipe, a paused terminal) never holds up the caller. Lines wait in a bounded queue; when it is
// full they are dropped, and once the stream has taken the lines before them one line says how many were lost
// and why: the stream stalled (it had no room when they were dropped), or lines came faster than the writer
// takes them. Lines that must not be lost have room of their own beyond the queue's bound.
// A line after a quiet spell is written at once; under a stream of lines they are gathered and written a few
// times per second, not one write per line.
class TStreamWriter {
public:
    // Turns a line and the time it was posted (milliseconds since the epoch) into the bytes written. Runs on
    // the writer's thread.
    using TFormat = std::function<QByteArray(qint64 msecsSinceEpoch, const QString& text)>;

    static constexpr size_t DefaultMaxLines = 10000;
    static constexpr int BatchIntervalMs = 200;
    // How long destruction waits for queued lines to go out before it gives up on the stream.
    static constexpr int FinalFlushMs = 2000;

    // Lines that must not be lost may fill the queue this many times over before they are dropped too, which a
    // flood of ordinary lines cannot make happen.
    static constexpr size_t KeptLinesFactor = 4;

    // `lostNotice` (lines lost to a stalled stream) and `floodNotice` (lines lost to a flood; `lostNotice` when
    // empty) hold %1 for the number of lines lost. The descriptor is not closed.
    TStreamWriter(int fd, TFormat format, QString lostNotice, size_t maxLines = DefaultMaxLines,
                  QString floodNotice = {});
    ~TStreamWriter();
    TStreamWriter(const TStreamWriter&) = delete;
    TStreamWriter& operator=(const TStreamWriter&) = delete;

    // Queues one line stamped with the current time; never waits for the stream. A `keep` line has room that
    // other lines cannot take.
    void Post(const QString& text, bool keep = false);
    // Writes what is queued now and waits up to `timeoutMs` until it is out; false when the stream did not
    // take it in time.
    bool Flush(int timeoutMs);

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// The line written for a message shown to the user when it goes to standard error: "<program>: <text>\n".
QByteArray StandardErrorLine(const QString& programName, const QString& text);
