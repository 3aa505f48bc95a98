// SPDX-License-Identifier: MIT
// Output that nobody reads never holds up the program: lines wait in a bounded queue, the overflow is dropped,
// and one line in its place says how many were lost.

#include "StreamWriter.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Both ends of a pipe, closed on the way out.
struct TPipe {
    TPipe() {
        int fds[2] = {-1, -1};
        if (::pipe(fds) == 0) {
            Read = fds[0];
            Write = fds[1];
        }
    }
    ~TPipe() {
        CloseWrite();
        if (Read >= 0) {
            ::close(Read);
        }
    }
    void CloseWrite() {
        if (Write >= 0) {
            ::close(Write);
            Write = -1;
        }
    }
    // Everything up to end of file.
    QByteArray ReadAll() const {
        QByteArray all;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(Read, buffer, sizeof buffer);
            if (n <= 0) {
                return all;
            }
            all.append(buffer, n);
        }
    }
    int Read = -1;
    int Write = -1;
};

const QString Notice = QStringLiteral("%1 lost");

QByteArray Plain(qint64, const QString& text) {
    return (text + u'\n').toUtf8();
}

} // namespace

class StreamWriterTest : public QObject {
    Q_OBJECT

private slots:
    void unreadStreamDropsAndCounts();
    void everyLineWhenTheStreamKeepsUp();
    void writesAtIdlePriority();
    void keptLinesNeverLost();
    void noticeNamesTheCause_data();
    void noticeNamesTheCause();
};

void StreamWriterTest::unreadStreamDropsAndCounts() {
    TPipe pipe;
    QVERIFY(pipe.Read >= 0);
    constexpr int Posted = 2000;
    const QString padding(2000, u'x'); // the queue holds more than the pipe
    auto writer = std::make_unique<TStreamWriter>(pipe.Write, Plain, Notice, 50);
    for (int i = 0; i < Posted; ++i) {
        writer->Post(QStringLiteral("line %1 ").arg(i) + padding);
    }
    // Nobody reads: the lines cannot all be out, and posting came back all the same.
    QVERIFY(!writer->Flush(200));

    QByteArray output;
    std::thread reader([&] { output = pipe.ReadAll(); });
    const bool flushed = writer->Flush(60000);
    writer.reset();
    pipe.CloseWrite();
    reader.join();
    QVERIFY(flushed);

    // In order; every gap is announced right where it is, by exactly its size.
    const QRegularExpression lineShape(QStringLiteral("^line (\\d+) x+$"));
    const QRegularExpression noticeShape(QStringLiteral("^(\\d+) lost$"));
    int next = 0;
    int notices = 0;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
        if (const auto notice = noticeShape.match(line); notice.hasMatch()) {
            next += notice.captured(1).toInt();
            ++notices;
            continue;
        }
        const auto match = lineShape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line.left(40)));
        QCOMPARE(match.captured(1).toInt(), next);
        ++next;
    }
    QCOMPARE(next, Posted);
    QVERIFY(notices >= 1);
}

void StreamWriterTest::everyLineWhenTheStreamKeepsUp() {
    TPipe pipe;
    QVERIFY(pipe.Read >= 0);
    QByteArray output;
    std::thread reader([&] { output = pipe.ReadAll(); });
    {
        TStreamWriter writer(pipe.Write, Plain, Notice, 50);
        for (int i = 0; i < 40; ++i) {
            writer.Post(QStringLiteral("line %1").arg(i));
        }
        QVERIFY(writer.Flush(60000));
        writer.Post(QStringLiteral("last"));
        // Destruction writes what is still queued.
    }
    pipe.CloseWrite();
    reader.join();
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        expected << QStringLiteral("line %1").arg(i);
    }
    expected << QStringLiteral("last");
    QCOMPARE(QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts), expected);
}

// Formatting and writing a flood's lines must never take the processor from the thread that keys the
// transmitter: the writer runs only when nothing else wants to.
void StreamWriterTest::writesAtIdlePriority() {
#ifndef SCHED_IDLE
    QSKIP("no idle scheduling class on this system");
#else
    TPipe pipe;
    QVERIFY(pipe.Read >= 0);
    std::atomic<int> policy{-1};
    {
        TStreamWriter writer(
            pipe.Write,
            [&policy](qint64 msecs, const QString& text) {
                policy = sched_getscheduler(0);
                return Plain(msecs, text);
            },
            Notice);
        writer.Post(QStringLiteral("one"));
        QVERIFY(writer.Flush(60000));
    }
    QCOMPARE(policy.load(), SCHED_IDLE);
#endif
}

void StreamWriterTest::keptLinesNeverLost() {
    // Nobody reads while a flood of ordinary lines comes, with a line to keep every tenth: every kept line comes
    // out, in its place among the others.
    TPipe pipe;
    QVERIFY(pipe.Read >= 0);
    const QString padding(2000, u'x');
    auto writer = std::make_unique<TStreamWriter>(pipe.Write, Plain, Notice, 40);
    for (int i = 0; i < 1000; ++i) {
        writer->Post(QStringLiteral("line %1 ").arg(i) + padding, i % 10 == 0);
    }
    QByteArray output;
    std::thread reader([&] { output = pipe.ReadAll(); });
    QVERIFY(writer->Flush(60000));
    writer.reset();
    pipe.CloseWrite();
    reader.join();

    QList<int> kept;
    int last = -1;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1String(" lost"))) {
            continue;
        }
        const int n = line.section(u' ', 1, 1).toInt();
        QVERIFY(n > last);
        last = n;
        if (n % 10 == 0) {
            kept << n;
        }
    }
    QCOMPARE(kept.size(), 100);
}

void StreamWriterTest::noticeNamesTheCause_data() {
    QTest::addColumn<bool>("stalled");
    QTest::addRow("a stream nobody reads") << true;
    QTest::addRow("lines faster than the stream takes them") << false;
}

void StreamWriterTest::noticeNamesTheCause() {
    QFETCH(bool, stalled);
    TPipe pipe;
    QVERIFY(pipe.Read >= 0);
    QByteArray output;
    std::thread reader;
    const QString padding(2000, u'x');
    auto writer = std::make_unique<TStreamWriter>(pipe.Write, Plain, QStringLiteral("%1 lost to a stall"), 100,
                                                  QStringLiteral("%1 lost to a flood"));
    if (stalled) {
        // The pipe fills and the writer waits in its write.
        for (int i = 0; i < 60; ++i) {
            writer->Post(padding);
        }
        const auto full = [&pipe] {
            pollfd room{pipe.Write, POLLOUT, 0};
            return ::poll(&room, 1, 0) == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(full(), 30000);
    } else {
        reader = std::thread([&] { output = pipe.ReadAll(); });
    }
    // Far more than the queue holds, at once.
    for (int i = 0; i < 20000; ++i) {
        writer->Post(QStringLiteral("line %1").arg(i));
    }
    if (stalled) {
        reader = std::thread([&] { output = pipe.ReadAll(); });
    }
    QVERIFY(writer->Flush(60000));
    writer.reset();
    pipe.CloseWrite();
    reader.join();
    const QString text = QString::fromUtf8(output);
    QVERIFY(text.contains(stalled ? QLatin1String(" lost to a stall\n") : QLatin1String(" lost to a flood\n")));
    QVERIFY(!text.contains(stalled ? QLatin1String(" lost to a flood\n") : QLatin1String(" lost to a stall\n")));
}

QTEST_MAIN(StreamWriterTest)
#include "tst_streamwriter.moc"
