// The per-address holds against guessing the ID, on a clock the test moves by hand.

#include "HandshakeHolds.h"

#include <QTest>

#include <algorithm>

namespace {
using TMiss = THandshakeHolds::TMiss;

QString Address(int n) {
    return QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg(n / 256 % 256).arg(n % 256);
}
} // namespace

class TestHandshakeHolds : public QObject {
    Q_OBJECT

private slots:
    void holdDoublesUpToLongest();
    void leastRecentlyActiveDroppedFirst();

private:
    // Wrong IDs from `address` until the one that starts a hold; what that one returned.
    TMiss MissUntilHeld(THandshakeHolds& holds, const QString& address);
};

TMiss TestHandshakeHolds::MissUntilHeld(THandshakeHolds& holds, const QString& address) {
    for (int i = 1; i < THandshakeHolds::MaxMisses; ++i) {
        if (holds.Miss(address) != TMiss::Counted || holds.IsHeld(address)) {
            return TMiss::Counted; // held too early: the caller's comparison fails
        }
    }
    return holds.Miss(address);
}

void TestHandshakeHolds::holdDoublesUpToLongest() {
    int64_t now = 0;
    THandshakeHolds holds([&now] { return now; });
    const QString address = QStringLiteral("192.0.2.7");
    int64_t expected = THandshakeHolds::FirstHoldMs;
    for (int hold = 1; hold <= 14; ++hold) {
        QCOMPARE(MissUntilHeld(holds, address), hold == 1 ? TMiss::FirstHold : TMiss::AnotherHold);
        now += expected - 1;
        QVERIFY2(holds.IsHeld(address), qPrintable(QStringLiteral("hold %1").arg(hold)));
        now += 1;
        QVERIFY2(!holds.IsHeld(address), qPrintable(QStringLiteral("hold %1").arg(hold)));
        expected = std::min(expected * 2, THandshakeHolds::LongestHoldMs);
    }
    QCOMPARE(expected, THandshakeHolds::LongestHoldMs);
    QCOMPARE(holds.Size(), 1);
}

void TestHandshakeHolds::leastRecentlyActiveDroppedFirst() {
    int64_t now = 0;
    THandshakeHolds holds([&now] { return now; });
    const QString guesser = QStringLiteral("192.0.2.7");
    holds.Miss(guesser);
    for (int n = 0; n < THandshakeHolds::MaxAddresses - 1; ++n) {
        holds.Miss(Address(n));
    }
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);
    // Active again, the guesser is now the newest; a new address pushes out the oldest other one.
    now += 1;
    holds.Miss(guesser);
    holds.Miss(QStringLiteral("198.51.100.1"));
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);

    // The guesser kept its run of two: three more make five.
    QCOMPARE(holds.Miss(guesser), TMiss::Counted);
    QCOMPARE(holds.Miss(guesser), TMiss::Counted);
    QCOMPARE(holds.Miss(guesser), TMiss::FirstHold);
    // The dropped address starts from nothing: four more wrong IDs are not yet five.
    for (int i = 0; i < THandshakeHolds::MaxMisses - 1; ++i) {
        QCOMPARE(holds.Miss(Address(0)), TMiss::Counted);
    }
    QVERIFY(!holds.IsHeld(Address(0)));
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);
}

QTEST_GUILESS_MAIN(TestHandshakeHolds)
#include "tst_handshakeholds.moc"
