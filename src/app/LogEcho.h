// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

class TLogMemo;
class TStreamWriter;

// One echoed log line: local time stamp, a blank, the line, a newline; UTF-8. Line breaks inside the line
// become blanks so that every event stays one line of output.
QByteArray FormatLogEchoLine(const QDateTime& localTime, const QString& line);
// The same with the time stamp already written out, as TEchoTimeStamp gives it.
QByteArray FormatLogEchoLine(const QString& stamp, const QString& line);

// Local time stamps for echoed lines ("yyyy-MM-dd HH:mm:ss.zzz"). Turning a time into local time reads the
// zone file each time, which costs more than all the rest of a line; lines within one second share it, so a
// flood of lines costs one conversion per second, and a change of zone or of daylight saving still shows at
// the next second.
class TEchoTimeStamp {
public:
    QString Format(qint64 msecsSinceEpoch);

private:
    qint64 FSecond = std::numeric_limits<qint64>::min();
    QString FSecondText;
};

// Whether `fd` is the journal's stream as JOURNAL_STREAM ("device:inode") names it: its lines then carry their
// syslog priority.
bool IsJournalStream(int fd, const QByteArray& journalStream);

// Writes `bytes` to `stream` and flushes it at once. Blocks while the stream is full: only for output made
// before the event loop runs (--help, --version).
void WriteAndFlush(std::FILE* stream, const QByteArray& bytes);

// Copies every line added to the log to standard output (or to `sink`), so a headless server can be watched
// and its output kept.
class TLogEcho : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TLogEcho)

public:
    using TSink = std::function<void(const QByteArray&)>;

    // Said in place of lines that a stalled output made us drop; %1 is their number.
    static QString LostLinesNotice();
    // Said in place of lines dropped because they came faster than the output takes them.
    static QString FloodLinesNotice();
    // Lines that a flood of handshakes can bring in any number; all others (sessions, their ends, releases,
    // boards, start and stop) keep their share of the output's queue and are not lost to a flood.
    static bool IsFloodLine(const QString& line);

    // Without a sink the lines go to standard output; with one, each line goes to it as it is added.
    explicit TLogEcho(TLogMemo* memo, TSink sink = {}, QObject* parent = nullptr);
    // The lines go to the descriptor `fd`, written on a thread of their own so that a stream nobody reads
    // never holds up the program; a full queue drops lines and says how many.
    TLogEcho(TLogMemo* memo, int fd, QObject* parent = nullptr);
    ~TLogEcho() override;

    // Waits up to `timeoutMs` for the lines added so far to be written; false when the stream did not take them.
    bool Flush(int timeoutMs);

    // Echoes one line, as a line added to the log is; for a program without a log window.
    void Add(const QString& line);

private:
    TSink FSink;
    std::unique_ptr<TStreamWriter> FWriter;
};
