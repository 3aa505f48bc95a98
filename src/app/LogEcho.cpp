// SPDX-License-Identifier: MIT
#include "LogEcho.h"

#include "EventLevel.h"
#include "Keying.h"
#include "LogMemo.h"
#include "StreamWriter.h"

#include <sys/stat.h>
#include <unistd.h>

QString TLogEcho::LostLinesNotice() {
    return tr("出力が滞ったため %1 行を書き出せませんでした");
}

QString TLogEcho::FloodLinesNotice() {
    return tr("ログが多すぎるため %1 行を書き出せませんでした");
}

namespace {
// Whether `line` is `pattern` (a line with one %1, in the language shown) with some text in place of the %1.
bool IsLineOf(const QString& line, const QString& pattern) {
    // With pattern "A %1 B", before is "A " and after is " B"; the line must be longer than both
    // together, so %1 stands for at least one character. A pattern without %1 is compared whole.
    const qsizetype at = pattern.indexOf(QLatin1String("%1"));
    if (at < 0)
        return line == pattern;
    const QStringView before = QStringView(pattern).left(at);
    const QStringView after = QStringView(pattern).mid(at + 2);
    return line.size() > before.size() + after.size() && line.startsWith(before) && line.endsWith(after);
}
} // namespace

// The mismatch line carries no address and is compared whole.
bool TLogEcho::IsFloodLine(const QString& line) {
    // The lines' own functions with "%1" for the address give their patterns in the language shown.
    const QString address = QStringLiteral("%1");
    return line == TKeying::MismatchLine() || IsLineOf(line, TKeying::PeerLine(address)) ||
           IsLineOf(line, TKeying::HoldLine(address));
}

QByteArray FormatLogEchoLine(const QDateTime& localTime, const QString& line) {
    return FormatLogEchoLine(localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), line);
}

// "\r\n" is replaced before the lone '\r' and '\n', so a CRLF becomes one blank rather than two.
QByteArray FormatLogEchoLine(const QString& stamp, const QString& line) {
    QString flat = line;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    flat.replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
    return (stamp + QLatin1Char(' ') + flat + QLatin1Char('\n')).toUtf8();
}

// For -1500 ms, -1500 / 1000 truncates to -1, the remainder -500 is negative so second becomes -2,
// and millis is -1500 - (-2000) = 500.
QString TEchoTimeStamp::Format(qint64 msecsSinceEpoch) {
    // Floor division: a time before the epoch still falls in the right second.
    qint64 second = msecsSinceEpoch / 1000;
    if (msecsSinceEpoch % 1000 < 0) {
        --second;
    }
    // Only a new second pays for the local-time conversion; later lines in the same second reuse
    // FSecondText.
    if (second != FSecond) {
        FSecond = second;
        FSecondText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const auto millis = static_cast<int>(msecsSinceEpoch - second * 1000);
    return FSecondText + QStringLiteral(".%1").arg(millis, 3, 10, QLatin1Char('0'));
}

// False for a negative descriptor, anything other than two parts, a part that is not a number, a
// failed fstat, or a stream whose device or inode differs.
bool IsJournalStream(int fd, const QByteArray& journalStream) {
    const QList<QByteArray> parts = journalStream.split(':');
    if (fd < 0 || parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st {};
    return deviceOk && inodeOk && ::fstat(fd, &st) == 0 && qulonglong(st.st_dev) == device &&
           qulonglong(st.st_ino) == inode;
}

void WriteAndFlush(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// With a sink, fd -1 means no writer is made, so Add hands lines to FSink; without one, standard
// output gets the threaded writer. FSink is set here because the delegated constructor does not
// take it.
TLogEcho::TLogEcho(TLogMemo* memo, TSink sink, QObject* parent) : TLogEcho(memo, sink ? -1 : STDOUT_FILENO, parent) {
    FSink = std::move(sink);
}

// A negative fd makes no writer: lines then go only to FSink, if there is one.
TLogEcho::TLogEcho(TLogMemo* memo, int fd, QObject* parent) : QObject(parent) {
    if (fd >= 0) {
        // In the journal, `journalctl -p warning` then finds the problems.
        const bool journal = IsJournalStream(fd, qgetenv("JOURNAL_STREAM"));
        FWriter = std::make_unique<TStreamWriter>(
            fd,
            // Only the writer's thread formats, so the stamp's cache needs no lock.
            [stamp = TEchoTimeStamp(), journal](qint64 msecs, const QString& text) mutable {
                const QByteArray line = FormatLogEchoLine(stamp.Format(msecs), text);
                // For the journal, the syslog prefix from the line's event level goes before the
                // stamped line.
                return journal ? JournalPrefix(EventLevel(text)) + line : line;
            },
            LostLinesNotice(), TStreamWriter::DefaultMaxLines, FloodLinesNotice());
    }
    if (memo) {
        connect(memo, &TLogMemo::lineAdded, this, &TLogEcho::Add);
    }
}

void TLogEcho::Add(const QString& line) {
    if (FWriter) {
        // The second argument is true for every line but the flood lines, which keeps sessions,
        // releases and the like in their share of the writer's queue.
        FWriter->Post(line, !IsFloodLine(line));
    } else if (FSink) {
        // The sink path formats and hands over each line at once, on the calling thread, stamped
        // with the current local time.
        FSink(FormatLogEchoLine(QDateTime::currentDateTime(), line));
    }
}

TLogEcho::~TLogEcho() = default;

// Without a writer there is nothing queued, so this is true at once.
bool TLogEcho::Flush(int timeoutMs) {
    return !FWriter || FWriter->Flush(timeoutMs);
}
