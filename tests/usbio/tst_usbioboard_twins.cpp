// SPDX-License-Identifier: MIT
// Two boards of the same make give the same device line and differ only in their serial numbers: the board
// service keeps to the one chosen, names it in the log, and releases the key line on a board before leaving it.

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "UsbIoBoard.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kBoardLine = QStringLiteral("USB-IO2.0 Device VID=1352 PID=0121");
const QString kOtherLine = QStringLiteral("Mouse Device VID=046D PID=C077");

struct TTwins {
    TTwins() {
        auto backendOwned = std::make_unique<FakeHidBackend>();
        auto sourceOwned = std::make_unique<ManualChangeSource>();
        backend = backendOwned.get();
        source = sourceOwned.get();
        a = backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"), QStringLiteral("A-100"));
        b = backend->addDevice("/dev/hidraw1", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"), QStringLiteral("B-200"));
        board = std::make_unique<UsbIoBoard>(std::move(backendOwned), std::move(sourceOwned));
        QObject::connect(board.get(), &UsbIoBoard::LogLine, [this](const QString& line) { events << line; });
        QObject::connect(board.get(), &UsbIoBoard::ReadyChecked, [this] { ++checks; });
        QObject::connect(board.get(), &UsbIoBoard::DeviceLinesChanged, [this] { ++rebuilds; });
    }
    bool firstCheck() {
        return QTest::qWaitFor([this] { return checks > 0; }, 5000);
    }
    // Unplugs or plugs board A again and waits for the device check that follows.
    bool replugA(bool plug) {
        const int before = rebuilds;
        if (plug)
            a = backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"),
                                   QStringLiteral("A-100"));
        else
            backend->removeDevice("/dev/hidraw0");
        source->fire();
        return QTest::qWaitFor([&] { return rebuilds > before; }, 5000);
    }

    FakeHidBackend* backend = nullptr;
    ManualChangeSource* source = nullptr;
    std::shared_ptr<FakeHidDevice> a;
    std::shared_ptr<FakeHidDevice> b;
    std::unique_ptr<UsbIoBoard> board;
    QStringList events;
    int checks = 0;
    int rebuilds = 0;
};

std::optional<uint8_t> LastJ1(const FakeHidDevice& dev) {
    return dev.writeCount() == 0 ? std::nullopt : PortWriteJ1(dev.lastWrite());
}

} // namespace

class TstUsbIoBoardTwins : public QObject {
    Q_OBJECT

private slots:
    void theBoardInUseIsNamed();
    void aTwinIsNeverTakenByItself();
    void aSavedSerialNumberChoosesTheTwin();
    void aBoardLeftGetsTheRelease_data();
    void aBoardLeftGetsTheRelease();
};

void TstUsbIoBoardTwins::theBoardInUseIsNamed() {
    TTwins twins;
    twins.board->SetChoice(kBoardLine, QStringLiteral("B-200"));
    QVERIFY(twins.firstCheck());
    QVERIFY(twins.board->Ready());
    QVERIFY(twins.events.contains(UsbIoBoard::BoardInUseLine(kBoardLine, QStringLiteral("B-200"), "/dev/hidraw1")));
    QCOMPARE(UsbIoBoard::BoardInUseLine(kBoardLine, QStringLiteral("B-200"), QStringLiteral("/dev/hidraw1")),
             QStringLiteral("使用する USB-IO: USB-IO2.0 Device VID=1352 PID=0121（シリアル番号 B-200、/dev/hidraw1）"));
    QCOMPARE(UsbIoBoard::BoardInUseLine(kBoardLine, QString(), QStringLiteral("/dev/hidraw1")),
             QStringLiteral("使用する USB-IO: USB-IO2.0 Device VID=1352 PID=0121（シリアル番号 なし、/dev/hidraw1）"));
}

void TstUsbIoBoardTwins::aTwinIsNeverTakenByItself() {
    // A settings file from before serial numbers were kept: the first of the twins is taken, as ever.
    TTwins twins;
    twins.board->SetChoice(kBoardLine);
    QVERIFY(twins.firstCheck());
    QVERIFY(twins.board->Ready());
    QCOMPARE(twins.board->Current()->SerialNumber(), QStringLiteral("A-100"));
    QCOMPARE(twins.board->ChoiceSerial(), QStringLiteral("A-100"));
    QVERIFY(twins.board->IOWrite(0x01));

    // A goes: its twin is not keyed in its place.
    QVERIFY(twins.replugA(false));
    QVERIFY(!twins.board->Ready());
    QVERIFY(!twins.board->IOWrite(0x01));
    QCOMPARE(twins.b->writeCount(), 0);
    QCOMPARE(twins.b->openCount(), 0);

    // A comes back: it is the board in use again, and B was never touched.
    QVERIFY(twins.replugA(true));
    QVERIFY(twins.board->Ready());
    QCOMPARE(twins.board->Current()->SerialNumber(), QStringLiteral("A-100"));
    QVERIFY(twins.board->IOWrite(0x01));
    QCOMPARE(LastJ1(*twins.a), std::optional<uint8_t>(0x01));
    QCOMPARE(twins.b->writeCount(), 0);
}

void TstUsbIoBoardTwins::aSavedSerialNumberChoosesTheTwin() {
    TTwins twins;
    twins.board->SetChoice(kBoardLine.toLower(), QStringLiteral("B-200"));
    QVERIFY(twins.firstCheck());
    QVERIFY(twins.board->Ready());
    QCOMPARE(twins.board->ChosenLine(), 1);
    QVERIFY(twins.board->IOWrite(0x01));
    QCOMPARE(LastJ1(*twins.b), std::optional<uint8_t>(0x01));
    QCOMPARE(twins.a->writeCount(), 0);

    // Plugging the other twin in and out changes nothing.
    QVERIFY(twins.replugA(false));
    QVERIFY(twins.replugA(true));
    QVERIFY(twins.board->Ready());
    QCOMPARE(twins.board->Current()->SerialNumber(), QStringLiteral("B-200"));
    QCOMPARE(twins.a->writeCount(), 0);

    // A saved serial number that no board has: no board, though twins are there.
    TTwins missing;
    missing.board->SetChoice(kBoardLine, QStringLiteral("C-300"));
    QVERIFY(missing.firstCheck());
    QVERIFY(!missing.board->Ready());
    QCOMPARE(missing.a->openCount() + missing.b->openCount(), 0);
}

void TstUsbIoBoardTwins::aBoardLeftGetsTheRelease_data() {
    QTest::addColumn<QString>("reason");
    QTest::addRow("the user picks the twin") << "twin";
    QTest::addRow("the user picks a device that is no board") << "other";
    QTest::addRow("the board is given up at exit") << "free";
}

void TstUsbIoBoardTwins::aBoardLeftGetsTheRelease() {
    QFETCH(QString, reason);
    TTwins twins;
    twins.backend->addDevice("/dev/hidraw2", 0x046D, 0xC077, QStringLiteral("Mouse"));
    twins.board->SetChoice(kBoardLine);
    QVERIFY(twins.firstCheck());
    QCOMPARE(twins.board->DeviceLines(), (QStringList{kBoardLine, kBoardLine, kOtherLine}));
    // Key down, with another J1 line set that the release must leave alone.
    QVERIFY(twins.board->IOWrite(0x81));
    QCOMPARE(LastJ1(*twins.a), std::optional<uint8_t>(0x81));

    if (reason == "twin") {
        twins.board->ChooseLine(1);
        QVERIFY(twins.board->Ready());
        QCOMPARE(twins.board->Current()->SerialNumber(), QStringLiteral("B-200"));
        QCOMPARE(twins.board->ChoiceSerial(), QStringLiteral("B-200"));
    } else if (reason == "other") {
        twins.board->ChooseLine(2);
        QVERIFY(!twins.board->Ready());
    } else {
        twins.board->DeviceFree();
    }
    QCOMPARE(LastJ1(*twins.a), std::optional<uint8_t>(0x80));
    QCOMPARE(twins.b->writeCount(), 0);
    // Once released, the board is not written again when left once more.
    const int writes = twins.a->writeCount();
    twins.board->DeviceFree();
    QCOMPARE(twins.a->writeCount(), writes);
}

QTEST_GUILESS_MAIN(TstUsbIoBoardTwins)
#include "tst_usbioboard_twins.moc"
