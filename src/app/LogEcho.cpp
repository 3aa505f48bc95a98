#include "LogEcho.h"

#include "LogMemo.h"
#include "StreamWriter.h"

#include <unistd.h>

QString TLogEcho::LostLinesNotice() {
    return tr("出力が滞ったため %1 行を書き出せませんでした");
}

QByteArray FormatLogEchoLine(const QDateTime& localTime, const QString& line) {
    return FormatLogEchoLine(localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), line);
}

QByteArray FormatLogEchoLine(const QString& stamp, const QString& line) {
    QString flat = line;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    flat.replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
    return (stamp + QLatin1Char(' ') + flat + QLatin1Char('\n')).toUtf8();
}

QString TEchoTimeStamp::Format(qint64 msecsSinceEpoch) {
    // Floor division: a time before the epoch still falls in the right second.
    qint64 second = msecsSinceEpoch / 1000;
    if (msecsSinceEpoch % 1000 < 0) {
        --second;
    }
    if (second != FSecond) {
        FSecond = second;
        FSecondText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const auto millis = static_cast<int>(msecsSinceEpoch - second * 1000);
    return FSecondText + QStringLiteral(".%1").arg(millis, 3, 10, QLatin1Char('0'));
}

void WriteAndFlush(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

TLogEcho::TLogEcho(TLogMemo* memo, TSink sink, QObject* parent) : TLogEcho(memo, sink ? -1 : STDOUT_FILENO, parent) {
    FSink = std::move(sink);
}

TLogEcho::TLogEcho(TLogMemo* memo, int fd, QObject* parent) : QObject(parent) {
    if (fd >= 0) {
        FWriter = std::make_unique<TStreamWriter>(
            fd,
            // Only the writer's thread formats, so the stamp's cache needs no lock.
            [stamp = TEchoTimeStamp()](qint64 msecs, const QString& text) mutable {
                return FormatLogEchoLine(stamp.Format(msecs), text);
            },
            LostLinesNotice());
    }
    if (memo) {
        connect(memo, &TLogMemo::lineAdded, this, [this](const QString& line) {
            if (FWriter) {
                FWriter->Post(line);
            } else if (FSink) {
                FSink(FormatLogEchoLine(QDateTime::currentDateTime(), line));
            }
        });
    }
}

TLogEcho::~TLogEcho() = default;

bool TLogEcho::Flush(int timeoutMs) {
    return !FWriter || FWriter->Flush(timeoutMs);
}
