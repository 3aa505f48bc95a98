// SPDX-License-Identifier: MIT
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
    void heldNeverDroppedBeforeHoldEnds();
    void fullOfHoldsSharesOverflow();
    void operatorPassesDuringHold();
    void budget();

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

void TestHandshakeHolds::heldNeverDroppedBeforeHoldEnds() {
    int64_t now = 0;
    THandshakeHolds holds([&now] { return now; });
    const QString guesser = QStringLiteral("192.0.2.7");
    QCOMPARE(MissUntilHeld(holds, guesser), TMiss::FirstHold);
    // A crowd of new addresses, twice what the table keeps, while the guesser waits out its hold.
    for (int n = 0; n < 2 * THandshakeHolds::MaxAddresses; ++n) {
        holds.Miss(Address(n));
    }
    QVERIFY(holds.IsHeld(guesser));
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);
    // Once the hold is over the entry may go like any other, but it was not forgotten during it: the next hold
    // is the second one, two seconds long.
    now += THandshakeHolds::FirstHoldMs;
    QVERIFY(!holds.IsHeld(guesser));
    QCOMPARE(MissUntilHeld(holds, guesser), TMiss::AnotherHold);
}

void TestHandshakeHolds::fullOfHoldsSharesOverflow() {
    int64_t now = 0;
    THandshakeHolds holds([&now] { return now; });
    for (int n = 0; n < THandshakeHolds::MaxAddresses; ++n) {
        QCOMPARE(MissUntilHeld(holds, Address(n)), TMiss::FirstHold);
    }
    // Every entry is held: new addresses are counted together, and held together.
    for (int n = 0; n < THandshakeHolds::MaxMisses - 1; ++n) {
        QCOMPARE(holds.Miss(QStringLiteral("198.51.100.%1").arg(n)), TMiss::Counted);
    }
    QVERIFY(!holds.IsHeld(QStringLiteral("203.0.113.1")));
    QCOMPARE(holds.Miss(QStringLiteral("203.0.113.1")), TMiss::FirstHold);
    QVERIFY(holds.IsHeld(QStringLiteral("203.0.113.1")));
    QVERIFY(holds.IsHeld(QStringLiteral("203.0.113.2")));
    QVERIFY(!holds.Admit(QStringLiteral("203.0.113.3"), false));
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);
    QVERIFY(holds.IsHeld(Address(0)));
    // The table's holds end together; new addresses get entries of their own again.
    now += THandshakeHolds::FirstHoldMs;
    QVERIFY(!holds.IsHeld(QStringLiteral("203.0.113.2")));
    QCOMPARE(holds.Miss(QStringLiteral("203.0.113.2")), TMiss::Counted);
    QCOMPARE(holds.Size(), THandshakeHolds::MaxAddresses);
    QVERIFY(!holds.IsHeld(Address(1)));
}

void TestHandshakeHolds::operatorPassesDuringHold() {
    int64_t now = 0;
    THandshakeHolds holds([&now] { return now; });
    const QString address = QStringLiteral("192.0.2.7");
    QCOMPARE(MissUntilHeld(holds, address), TMiss::FirstHold);
    QVERIFY(!holds.Admit(address, false));
    for (int n = 0; n < THandshakeHolds::OperatorPasses; ++n) {
        QVERIFY(holds.Admit(address, true));
        // Wrong IDs let through count, but start no new hold while this one runs.
        QCOMPARE(holds.Miss(address), TMiss::Counted);
    }
    QVERIFY(!holds.Admit(address, true));
    QVERIFY(holds.IsHeld(address));
    // They count towards the next hold: one more after the hold starts it.
    now += THandshakeHolds::FirstHoldMs;
    QVERIFY(holds.Admit(address, false));
    QCOMPARE(holds.Miss(address), TMiss::AnotherHold);
    // A new hold brings new passes.
    QVERIFY(holds.Admit(address, true));
}

void TestHandshakeHolds::budget() {
    int64_t now = 0;
    TWrongIdBudget budget([&now] { return now; });
    for (int n = 0; n < TWrongIdBudget::Burst; ++n) {
        QVERIFY(budget.HasToken());
        budget.Spend();
    }
    QVERIFY(!budget.HasToken());
    now += 1000 / TWrongIdBudget::PerSecond - 1;
    QVERIFY(!budget.HasToken());
    now += 1;
    QVERIFY(budget.HasToken());
    budget.Spend();
    QVERIFY(!budget.HasToken());
    // A long quiet spell refills the burst, no more.
    now += 3'600'000;
    for (int n = 0; n < TWrongIdBudget::Burst; ++n) {
        budget.Spend();
    }
    QVERIFY(!budget.HasToken());
}

QTEST_GUILESS_MAIN(TestHandshakeHolds)
#include "tst_handshakeholds.moc"
