// SPDX-License-Identifier: MIT
// The board service on its own, without any window: the choice and readiness, the signals a view and the keying
// server rely on, writes and input reports.

#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "UsbIoBoard.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kBoardLine = QStringLiteral("USB-IO2.0 Device VID=1352 PID=0121");
const QString kOtherLine = QStringLiteral("Mouse Device VID=046D PID=C077");

// A board service on a fake backend whose first device check has run.
struct TRig {
    // The backend and change source are owned by the board once moved into it, so raw pointers are
    // taken first; tests use them to add devices and fire change notices, and they stay valid only
    // while board lives.
    TRig() {
        auto backendOwned = std::make_unique<FakeHidBackend>();
        auto sourceOwned = std::make_unique<ManualChangeSource>();
        backend = backendOwned.get();
        source = sourceOwned.get();
        board = std::make_unique<UsbIoBoard>(std::move(backendOwned), std::move(sourceOwned));
        // The line naming the board in use has tests of its own.
        QObject::connect(board.get(), &UsbIoBoard::LogLine, [this](const QString& line) {
            // The prefix filter keeps event lists down to readiness and write messages, so the
            // expected lists below need no device path.
            if (!line.startsWith(QStringLiteral("使用する USB-IO: ")))
                events << line;
        });
        QObject::connect(board.get(), &UsbIoBoard::ReadyChecked, [this] {
            // Each finished readiness check appends a marker after its log lines, so a list reads
            // as messages followed by the outcome, e.g. one message then "<ready>".
            events << (board->Ready() ? QStringLiteral("<ready>") : QStringLiteral("<not ready>"));
        });
    }
    bool firstCheck() {
        // Every device check ends in ReadyChecked, so a non-empty list means the first check has
        // run; false after 5000 ms makes the caller's QVERIFY fail.
        return QTest::qWaitFor([this] { return !events.isEmpty(); }, 5000);
    }
    // Returns what was collected and empties the list, so each comparison sees only events since
    // the previous take.
    QStringList take() { return std::exchange(events, {}); }

    FakeHidBackend* backend = nullptr;
    ManualChangeSource* source = nullptr;
    std::unique_ptr<UsbIoBoard> board;
    QStringList events;
};

} // namespace

class TstUsbIoBoard : public QObject {
    Q_OBJECT

private slots:
    void readinessFollowsTheChoice_data();
    void readinessFollowsTheChoice();
    void plugAndUnplug();
    void choosingALine();
    void writesReachTheBoardAndItsState();
    void inputReportsAreShownOncePerChange();
    void initialisation();
};

// Each row gives the saved choice, the expected readiness and the exact event list after the first
// check, with the mouse at hidraw0 and the board at hidraw1.
void TstUsbIoBoard::readinessFollowsTheChoice_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QStringList>("events");
    const QString notReady = QStringLiteral("USBデバイスを使用できません");
    QTest::addRow("saved board present") << kBoardLine << true
                                         << QStringList{QStringLiteral("USBデバイスを使用できます"), "<ready>"};
    // Matching the saved line ignores letter case, so the lower-case line still finds the board.
    QTest::addRow("saved line in other case")
        << kBoardLine.toLower() << true << QStringList{QStringLiteral("USBデバイスを使用できます"), "<ready>"};
    QTest::addRow("nothing chosen") << QString() << false << QStringList{notReady, "<not ready>"};
    // The device was taken up as the choice before it proved to be no board: it is let go again.
    QTest::addRow("chosen device is no board")
        << kOtherLine << false << QStringList{QStringLiteral("停止しました"), notReady, "<not ready>"};
    // PID 0120 differs from the present board's 0121, so no listed device matches.
    QTest::addRow("chosen board absent") << QStringLiteral("USB-IO Device VID=1352 PID=0120") << false
                                         << QStringList{notReady, "<not ready>"};
}

void TstUsbIoBoard::readinessFollowsTheChoice() {
    QFETCH(QString, choice);
    QFETCH(bool, ready);
    QFETCH(QStringList, events);
    TRig rig;
    rig.backend->addDevice("/dev/hidraw0", 0x046D, 0xC077, QStringLiteral("Mouse"));
    rig.backend->addDevice("/dev/hidraw1", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    // The spy starts before the first check, so a count of 1 shows the device list was built
    // exactly once.
    QSignalSpy lines(rig.board.get(), &UsbIoBoard::DeviceLinesChanged);
    rig.board->SetChoice(choice);
    QVERIFY(rig.firstCheck());
    QCOMPARE(rig.take(), events);
    QCOMPARE(rig.board->Ready(), ready);
    QCOMPARE(lines.count(), 1);
    // Lines follow the backend's device order: mouse first, board second.
    QCOMPARE(rig.board->DeviceLines(), (QStringList{kOtherLine, kBoardLine}));
    // A non-board choice still selects its row (0); a ready board is row 1; a row that matches
    // nothing gives -1, as in "chosen board absent".
    QCOMPARE(rig.board->ChosenLine(), choice == kOtherLine ? 0 : ready ? 1 : -1);
}

void TstUsbIoBoard::plugAndUnplug() {
    TRig rig;
    // The choice is set while no device exists, so the first check reports not ready.
    rig.board->SetChoice(kBoardLine);
    QVERIFY(rig.firstCheck());
    QCOMPARE(rig.take(), (QStringList{QStringLiteral("USBデバイスを使用できません"), "<not ready>"}));

    auto dev = rig.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    // The check after a change notice runs later, hence QTRY polling rather than an immediate
    // compare.
    rig.source->fire();
    QTRY_VERIFY(rig.board->Ready());
    QCOMPARE(rig.take(), (QStringList{QStringLiteral("USBデバイスを使用できます"), "<ready>"}));
    // The same board found again is no news.
    rig.source->fire();
    // Waiting lets any queued check finish before asserting that nothing was logged.
    QTest::qWait(50);
    QCOMPARE(rig.take(), QStringList());

    rig.backend->removeDevice("/dev/hidraw0");
    rig.source->fire();
    QTRY_VERIFY(!rig.board->Ready());
    QCOMPARE(rig.take(), (QStringList{QStringLiteral("USBデバイスを使用できません"), "<not ready>"}));
    QVERIFY(!rig.board->IOWrite(0x01));
}

void TstUsbIoBoard::choosingALine() {
    TRig rig;
    rig.backend->addDevice("/dev/hidraw0", 0x046D, 0xC077, QStringLiteral("Mouse"));
    rig.backend->addDevice("/dev/hidraw1", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    // No choice is set; take discards the first check's not-ready events.
    QVERIFY(rig.firstCheck());
    rig.take();
    QSignalSpy chosen(rig.board.get(), &UsbIoBoard::ChosenLineChanged);
    // ChooseLine acts at once: readiness and Choice change without waiting for a device check.
    rig.board->ChooseLine(1);
    QVERIFY(rig.board->Ready());
    QCOMPARE(rig.board->Choice(), kBoardLine);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().first().toInt(), 1);
    QCOMPARE(rig.take(), (QStringList{QStringLiteral("USBデバイスを使用できます"), "<ready>"}));
    // Out of range: nothing changes.
    rig.board->ChooseLine(2);
    rig.board->ChooseLine(-1);
    QVERIFY(rig.board->Ready());
    QCOMPARE(rig.take(), QStringList());
}

void TstUsbIoBoard::writesReachTheBoardAndItsState() {
    TRig rig;
    auto dev = rig.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    rig.board->SetChoice(kBoardLine);
    QVERIFY(rig.firstCheck());
    QSignalSpy shown(rig.board.get(), &UsbIoBoard::PortStateChanged);
    QVERIFY(rig.board->IOWrite(0x81));
    QCOMPARE(dev->lastWrite(), AsBytes(QzProtocol::PortWriteReport(0x81)));
    // RxPortJ1 mirrors the last value written to the board.
    QCOMPARE(rig.board->RxPortJ1, uint8_t(0x81));
    QCOMPARE(shown.count(), 1);
    // The same value again changes nothing shown.
    QVERIFY(rig.board->IOWrite(0x81));
    QCOMPARE(shown.count(), 1);

    rig.take();
    // Two failing writes give only one log line: the first failure is reported, the repeat is
    // silent, and the errno is kept for LastWriteError.
    dev->failWrites(EIO);
    QVERIFY(!rig.board->IOWrite(0x80));
    QVERIFY(!rig.board->IOWrite(0x81));
    QCOMPARE(rig.board->LastWriteError(), uint32_t(EIO));
    const QStringList failing = rig.take();
    QCOMPARE(failing.size(), 1);
    QVERIFY(failing.first().startsWith(QStringLiteral("USB-IO への書き込みに失敗しました: ")));
    // Zero ends the injected failure; the next good write logs one recovery line.
    dev->failWrites(0);
    QVERIFY(rig.board->IOWrite(0x80));
    QCOMPARE(rig.take(), QStringList{QStringLiteral("USB-IO への書き込みが回復しました")});
}

void TstUsbIoBoard::inputReportsAreShownOncePerChange() {
    TRig rig;
    auto dev = rig.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    rig.board->SetChoice(kBoardLine);
    QVERIFY(rig.firstCheck());
    QSignalSpy shown(rig.board.get(), &UsbIoBoard::PortStateChanged);
    // Three identical reports carry a single change, so the shown state must change once.
    for (int i = 0; i < 3; ++i)
        dev->injectInput(AsBytes(QzProtocol::InputReport(QzProtocol::PortWriteCommand, 0x42, 0x05)));
    QTRY_COMPARE(dev->pendingInputs(), 0);
    QTRY_COMPARE(rig.board->RxPortJ2, uint8_t(0x05));
    QCOMPARE(rig.board->RxPortJ1, uint8_t(0x42));
    // A short wait lets any late PortStateChanged arrive before counting.
    QTest::qWait(20);
    QCOMPARE(shown.count(), 1);
}

void TstUsbIoBoard::initialisation() {
    TRig rig;
    // With no device present, initialisation reports NoDevice instead of failing.
    QVERIFY(rig.firstCheck());
    QCOMPARE(rig.board->DeviceInit().Outcome, TDeviceInitResult::TOutcome::NoDevice);

    auto dev = rig.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121, QStringLiteral("USB-IO2.0"));
    rig.board->SetChoice(kBoardLine);
    // The choice is set after the first check, so a change notice is fired to run a new check.
    rig.source->fire();
    QTRY_VERIFY(rig.board->Ready());
    QCOMPARE(rig.board->DeviceInit().Outcome, TDeviceInitResult::TOutcome::Written);
    QCOMPARE(dev->lastWrite(), AsBytes(QzProtocol::InitReport()));
    dev->failWrites(EIO);
    const TDeviceInitResult failed = rig.board->DeviceInit();
    QCOMPARE(failed.Outcome, TDeviceInitResult::TOutcome::Failed);
    // QVERIFY2 prints the error text if the prefix check fails.
    QVERIFY2(failed.Error.startsWith(QStringLiteral("WRITE ERROR: ")), qPrintable(failed.Error));
}

// A GUI-less main still runs an event loop, which the queued device checks and QTRY waits rely on.
QTEST_GUILESS_MAIN(TstUsbIoBoard)
#include "tst_usbioboard.moc"
