// SPDX-License-Identifier: MIT
// The anti-replay window, client time unwrapped and mapped to the server's clock, and the queue of writes that
// waits for their due times.

#include "Playout.h"
#include "ReplayWindow.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>

using namespace qz2;

class Protocol2PlayoutTest : public QObject {
    Q_OBJECT

private slots:
    void replayWindow_data();
    void replayWindow();
    void clientTimeUnwrapsAcrossTheWrap();
    void quickestWayIsFollowedAsTheClocksDrift();
    void queueGivesWritesInDueOrder();
    void changeAfterTheLookEndsTheWait_data();
    void changeAfterTheLookEndsTheWait();
};

void Protocol2PlayoutTest::replayWindow_data() {
    QTest::addColumn<QList<quint64>>("arrivals");
    QTest::addColumn<QList<bool>>("accepted");
    QTest::addRow("in order") << QList<quint64>{1, 2, 3} << QList<bool>{true, true, true};
    QTest::addRow("duplicate") << QList<quint64>{1, 2, 2} << QList<bool>{true, true, false};
    QTest::addRow("reordered within the window")
        << QList<quint64>{5, 3, 4, 1, 2, 3} << QList<bool>{true, true, true, true, true, false};
    QTest::addRow("63 behind is kept, 64 is not") << QList<quint64>{100, 37, 36} << QList<bool>{true, true, false};
    QTest::addRow("a jump clears the old bits")
        << QList<quint64>{1, 2, 200, 150, 150, 136} << QList<bool>{true, true, true, true, false, false};
    QTest::addRow("counter 0 never") << QList<quint64>{0, 1} << QList<bool>{false, true};
    QTest::addRow("the highest counter") << QList<quint64>{~0ULL, ~0ULL, ~0ULL - 1} << QList<bool>{true, false, true};
}

void Protocol2PlayoutTest::replayWindow() {
    QFETCH(QList<quint64>, arrivals);
    QFETCH(QList<bool>, accepted);
    TReplayWindow window;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const bool fresh = window.Fresh(arrivals[i]);
        QVERIFY2(fresh == accepted[i], qPrintable(QStringLiteral("arrival %1 (%2)").arg(i).arg(arrivals[i])));
        if (fresh) {
            window.Accept(arrivals[i]);
        }
    }
}

void Protocol2PlayoutTest::clientTimeUnwrapsAcrossTheWrap() {
    TClockMap clock(0);
    QCOMPARE(clock.Unwrap(0xFFFF'FF00u), int64_t{0xFFFF'FF00});
    QCOMPARE(clock.Unwrap(0x0000'0010u), int64_t{0x1'0000'0010});
    // A datagram from before the wrap, reordered behind one from after it.
    QCOMPARE(clock.Unwrap(0xFFFF'FFF0u), int64_t{0xFFFF'FFF0});
    QCOMPARE(clock.Unwrap(0x0000'0020u), int64_t{0x1'0000'0020});
}

void Protocol2PlayoutTest::quickestWayIsFollowedAsTheClocksDrift() {
    TClockMap clock(60'000);
    // The quickest way of 3 ms so far; a slower datagram does not move it.
    clock.Observe(1'000'000 + 5'000, 1000);
    clock.Observe(1'010'000 + 3'000, 1010);
    clock.Observe(1'020'000 + 9'000, 1020);
    QCOMPARE(clock.DueUs(1030), int64_t{1'030'000 + 3'000 + 60'000});
    // The client's clock runs slow by 1 ms in the next minute: the old quickest way is forgotten after two
    // half-minutes, and the new one is taken.
    for (int64_t s = 1; s <= 61; ++s) {
        clock.Observe(1'000'000 + s * 1'000'000 + 4'000, 1000 + s * 1000);
    }
    QCOMPARE(clock.DueUs(62'000), int64_t{62'000'000 + 4'000 + 60'000});
}

void Protocol2PlayoutTest::queueGivesWritesInDueOrder() {
    TPlayoutScheduler queue;
    QVERIFY(!queue.NextDueUs());
    queue.Push({300, 3});
    queue.Push({100, 1});
    queue.Push({200, 2});
    queue.Push({200, 4}); // same due: after the one pushed before it
    QCOMPARE(*queue.NextDueUs(), int64_t{100});
    QVERIFY(queue.TakeDue(99).empty());
    const auto due = queue.TakeDue(200);
    QCOMPARE(due.size(), size_t{3});
    QCOMPARE(due[0].Byte, uint8_t{1});
    QCOMPARE(due[1].Byte, uint8_t{2});
    QCOMPARE(due[2].Byte, uint8_t{4});
    queue.Clear();
    QVERIFY(!queue.NextDueUs());
}

void Protocol2PlayoutTest::changeAfterTheLookEndsTheWait_data() {
    QTest::addColumn<bool>("push");
    QTest::addRow("an edge pushed") << true;
    QTest::addRow("a wake") << false;
}

// The writer looks at the queue, then waits for the first due time; an edge pushed in between (by the receiving
// thread) must end that wait at once, or the edge would wait for the next push.
void Protocol2PlayoutTest::changeAfterTheLookEndsTheWait() {
    QFETCH(bool, push);
    TPlayoutScheduler queue;
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const TPlayoutScheduler::TLook look = queue.Look();
    QVERIFY(!look.NextDueUs);
    if (push) {
        queue.Push({now() + 1000, 1});
    } else {
        queue.Wake();
    }
    QElapsedTimer waited;
    waited.start();
    queue.WaitUntil(now() + 60'000'000, now, look);
    // Not a timing goal: the wait either ends at once or sleeps the full minute.
    QVERIFY(waited.elapsed() < 30'000);
}

QTEST_GUILESS_MAIN(Protocol2PlayoutTest)
#include "tst_protocol2_playout.moc"
