// SPDX-License-Identifier: MIT
// The queue that hands the keying thread's log lines to the GUI thread: order across sinks, the bound while the
// GUI thread is held, and lines posted on the GUI thread itself.

#include "LineQueue.h"
#include "LogMemo.h"

#include <QTest>

#include <thread>

class LineQueueTest : public QObject {
    Q_OBJECT

private slots:
    void linesFromAnotherThreadKeepTheirOrder();
    void boundedWhileTheReceiverIsHeld();
    void lineOnTheOwnThreadFollowsTheWaitingOnes();
};

void LineQueueTest::linesFromAnotherThreadKeepTheirOrder() {
    TLineQueue queue;
    QStringList seen;
    const int log = queue.AddSink([&](const QString& line) { seen << QStringLiteral("log ") + line; });
    const int board = queue.AddSink([&](const QString& line) { seen << QStringLiteral("board ") + line; });
    QStringList expected;
    for (int n = 0; n < 200; ++n)
        expected << (n % 3 == 0 ? QStringLiteral("board %1") : QStringLiteral("log %1")).arg(n);
    std::thread poster([&] {
        for (int n = 0; n < 200; ++n)
            queue.Post(n % 3 == 0 ? board : log, QString::number(n));
    });
    poster.join();
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE(seen.size(), 200);
    QCOMPARE(seen, expected);
}

void LineQueueTest::boundedWhileTheReceiverIsHeld() {
    TLineQueue queue;
    QStringList seen;
    queue.AddSink([&](const QString& line) { seen << line; });
    constexpr int Over = 7;
    // This thread handles no event while the lines come: the queue keeps the first ones and counts the rest.
    std::thread poster([&] {
        for (size_t n = 0; n < TLineQueue::MaxLines + Over; ++n)
            queue.Post(0, QString::number(n));
    });
    poster.join();
    QTRY_COMPARE(seen.size(), int(TLineQueue::MaxLines) + 1);
    QCOMPARE(seen.first(), QStringLiteral("0"));
    QCOMPARE(seen.at(int(TLineQueue::MaxLines) - 1), QString::number(TLineQueue::MaxLines - 1));
    QCOMPARE(seen.constLast(), TLogMemo::OmittedLinesNotice().arg(Over));
    // Room again once served.
    std::thread([&] { queue.Post(0, QStringLiteral("again")); }).join();
    QTRY_COMPARE(seen.constLast(), QStringLiteral("again"));
}

void LineQueueTest::lineOnTheOwnThreadFollowsTheWaitingOnes() {
    TLineQueue queue;
    QStringList seen;
    queue.AddSink([&](const QString& line) { seen << line; });
    std::thread([&] { queue.Post(0, QStringLiteral("from the keying thread")); }).join();
    queue.Post(0, QStringLiteral("from here"));
    // At once, without the event loop, and after the one that waited.
    QCOMPARE(seen, (QStringList{QStringLiteral("from the keying thread"), QStringLiteral("from here")}));
    QCoreApplication::processEvents();
    QCOMPARE(seen.size(), 2);
}

QTEST_MAIN(LineQueueTest)
#include "tst_linequeue.moc"
