#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>

class TLogMemo;

// One echoed log line: local time stamp, a blank, the line, a newline; UTF-8. Line breaks inside the line
// become blanks so that every event stays one line of output.
QByteArray FormatLogEchoLine(const QDateTime& localTime, const QString& line);

// Writes `bytes` to `stream` and flushes it at once, so each line is out even if the program ends next.
void WriteAndFlush(std::FILE* stream, const QByteArray& bytes);

// Copies every line added to the log to standard output (or to `sink`), so a headless server can be watched
// and its output kept.
class TLogEcho : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TLogEcho)

public:
    using TSink = std::function<void(const QByteArray&)>;

    // Without a sink the lines go to standard output, flushed line by line.
    explicit TLogEcho(TLogMemo* memo, TSink sink = {}, QObject* parent = nullptr);
    ~TLogEcho() override;

private:
    TSink FSink;
};
