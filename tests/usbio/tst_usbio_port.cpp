// SPDX-License-Identifier: MIT
// Board access: port writes, the initialisation command, input reports and the watch timer.

#include "UsbIoRig.h"

#include "TimerThreads.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cerrno>

namespace {

// A snapshot of the five port fields. The defaulted == lets a test prove that a failed call left
// every one of them unchanged.
struct PortFields {
    uint8_t tx, rx1, rx2, bf1, bf2;
    bool operator==(const PortFields&) const = default;
};

PortFields Fields(const TUSB_IO& io) {
    return {io.TxPortJ1, io.RxPortJ1, io.RxPortJ2, io.BfPortJ1, io.BfPortJ2};
}

} // namespace

// Drives the USB-IO window through UsbIoRig's fake devices and settings file: port writes, the
// init button, input reports, and the watch timer threads.
class TstUsbIoPort : public QObject {
    Q_OBJECT

private slots:
    void writeWithoutReadyBoard_data();
    void writeWithoutReadyBoard();
    void writeReport_data();
    void writeReport();
    void writeFailureKeepsErr_data();
    void writeFailureKeepsErr();
    void failingWritesLoggedOnceEachWay();
    void writeOfShownValueKeepsDebugEditing();
    void inputReportsRefreshOnlyOnChange();
    void inputWhileHiddenShownAtShow();
    void shortInputReportIgnored();
    void initWithoutDevice();
    void initSuccessClosesWindow();
    void initRefusedDeviceStillWrites();
    void initFailureShowsError();
    void watchTimerRewritesTxPortJ1();
    void timerThreadsKillThemselves();
};

void TstUsbIoPort::writeWithoutReadyBoard_data() {
    QTest::addColumn<bool>("boardPresent");
    QTest::addColumn<int>("pid");
    QTest::addRow("no board") << false << 0x0121;
    // For vendor 0x1352, only products 0x0120 and 0x0121 are accepted, so choosing 0x0122 leaves
    // the window without a ready board.
    QTest::addRow("chosen board refused") << true << 0x0122;
}

void TstUsbIoPort::writeWithoutReadyBoard() {
    QFETCH(bool, boardPresent);
    QFETCH(int, pid);
    UsbIoRig rig;
    std::shared_ptr<FakeHidDevice> board;
    if (boardPresent)
        board = rig.addBoard("/dev/hidraw0", 0x1352, uint16_t(pid));
    // A non-board device is present so the test can show that no write is redirected to it.
    auto other = rig.backend->addDevice("/dev/hidraw1", 0x046D, 0xC52B, "Receiver");
    // The PID is padded to four lowercase hex digits; for example, 0x0121 gives "PID=0121".
    rig.setIni("CurrentDevice", "CurrentDevice",
               QStringLiteral("USB-IO2.0 Device VID=1352 PID=%1").arg(pid, 4, 16, QLatin1Char('0')));
    rig.setIni("OUT PORT INI", "J1-3", "1");
    QVERIFY(rig.create());
    QVERIFY(!rig.io->Ready());

    const PortFields before = Fields(*rig.io);
    // Without a ready board, IOWrite refuses and writes nothing, to the chosen device or to any
    // other.
    QCOMPARE(rig.io->IOWrite(0x81), false);
    QVERIFY(Fields(*rig.io) == before);
    QCOMPARE(other->writeCount(), 0);
    if (board)
        QCOMPARE(board->writeCount(), 0);
}

// The write is sized by the board's output report length, even when that is 129, longer than the
// protocol frame.
void TstUsbIoPort::writeReport_data() {
    QTest::addColumn<int>("length");
    QTest::addRow("L 65") << 65;
    QTest::addRow("L 9") << 9;
    QTest::addRow("L 129, longer than the frame") << 129;
}

void TstUsbIoPort::writeReport() {
    QFETCH(int, length);
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0", 0x1352, 0x0121, "S1", {65, uint16_t(length)});
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.io->Ready());

    QCOMPARE(rig.io->IOWrite(0x81), true);
    QCOMPARE(board->writeCount(), 1);
    // The report sent has the board's output length, so a 9-byte board gets a 9-byte report.
    QCOMPARE(board->lastWrite(), PortWrite(0x81, length));
    // A successful write sets RxPortJ1 and BfPortJ1 to the written value, while TxPortJ1 keeps its
    // setting of 0.
    QCOMPARE(rig.io->RxPortJ1, uint8_t(0x81));
    QCOMPARE(rig.io->BfPortJ1, uint8_t(0x81));
    QCOMPARE(rig.io->TxPortJ1, uint8_t(0));
}

void TstUsbIoPort::writeFailureKeepsErr_data() {
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<uint>("failWith");
    QTest::addColumn<uint>("err");
    // The board's own error code is kept as LastWriteError.
    QTest::addRow("board refuses the write") << 65 << uint(EPIPE) << uint(EPIPE);
    // With an output length of 0 no report can be built, so no write is tried and the error is
    // EINVAL.
    QTest::addRow("capabilities unreadable, L 0") << 0 << 0u << uint(EINVAL);
}

void TstUsbIoPort::writeFailureKeepsErr() {
    QFETCH(int, outputLength);
    QFETCH(uint, failWith);
    QFETCH(uint, err);
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0", 0x1352, 0x0121, "S1", {65, uint16_t(outputLength)});
    rig.chooseBoard();
    QVERIFY(rig.create());
    if (failWith != 0)
        board->failWrites(failWith, 1);
    // A first successful write puts nonzero values into the fields, so the snapshot can show that
    // the failure left them alone.
    if (outputLength > 0)
        QCOMPARE(rig.io->IOWrite(0x01), true);

    const PortFields before = Fields(*rig.io);
    QCOMPARE(rig.io->IOWrite(0x80), false);
    QCOMPARE(rig.io->LastWriteError(), uint32_t(err));
    QVERIFY(Fields(*rig.io) == before);

    // A later success leaves the recorded error alone.
    board->failWrites(0);
    if (outputLength > 0) {
        QCOMPARE(rig.io->IOWrite(0x02), true);
        // LastWriteError holds the last failure and is not cleared by a later success.
        QCOMPARE(rig.io->LastWriteError(), uint32_t(err));
    }
    QCOMPARE(rig.events.filter(QStringLiteral("udev")).size(), 0);
}

void TstUsbIoPort::failingWritesLoggedOnceEachWay() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    // Clears the events logged during creation, so only the write transitions are seen below.
    rig.takeEvents();

    board->failWrites(EIO);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rig.io->IOWrite(uint8_t(i & 1)), false);
    // Five failures in a row log one event carrying the system's text for EIO, and five successes
    // log one recovery event. Only the change between failing and working is logged.
    QCOMPARE(rig.takeEvents(), QStringList{kWriteFailing + QStringLiteral("Input/output error")});

    board->failWrites(0);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rig.io->IOWrite(uint8_t(i & 1)), true);
    QCOMPARE(rig.takeEvents(), QStringList{kWriteRecovered});

    // A board still present does not make the device list be looked at again.
    QCoreApplication::processEvents();
    QVERIFY(rig.io->Ready());
    QCOMPARE(rig.takeEvents(), QStringList{});
}

void TstUsbIoPort::writeOfShownValueKeepsDebugEditing() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());
    QVERIFY(rig.io->EditingEnabled());

    // 0 is the value last shown: written, Rx set, editing goes on, selectors untouched.
    rig.io->RxPortJ1 = 0x33;
    // Writing the value already shown still resets RxPortJ1 from 0x33 to the written 0 and keeps
    // editing on.
    QCOMPARE(rig.io->IOWrite(0x00), true);
    QCOMPARE(board->lastWrite(), PortWrite(0x00));
    QCOMPARE(rig.io->RxPortJ1, uint8_t(0));
    QVERIFY(rig.io->EditingEnabled());

    // A new value is shown, and editing goes on.
    QCOMPARE(rig.io->IOWrite(0x42), true);
    QVERIFY(rig.io->EditingEnabled());
    // Shown's low byte holds J1 as displayed; the debugging checkbox and the J1 selectors stay
    // usable after the write.
    QCOMPARE(Shown(*rig.io) & 0xFF, 0x42);
    QCOMPARE(rig.io->BfPortJ1, uint8_t(0x42));
    QVERIFY(rig.io->CheckBox1->isChecked());
    QVERIFY(rig.io->J1b0->isEnabled());
}

void TstUsbIoPort::inputReportsRefreshOnlyOnChange() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));

    // BoardInput takes J1 then J2, and Shown packs J2 above J1: J1 0xA5 with J2 0x0C gives 0xCA5.
    board->injectInput(BoardInput(0xA5, 0x0C));
    QVERIFY(WaitDelivered(*board));
    QVERIFY(Fields(*rig.io) == (PortFields{0, 0xA5, 0x0C, 0xA5, 0x0C}));
    QCOMPARE(Shown(*rig.io), 0xCA5);

    // The same J1 and J2 again: no refresh, so a selector put out of step stays so.
    {
        // The blocker keeps the selector change from reaching the window, so only the display's
        // bit 0 goes out of step: 0xCA5 becomes 0xCA4.
        const QSignalBlocker quiet(rig.io->J1b0);
        rig.io->J1b0->setCurrentIndex(0);
    }
    board->injectInput(BoardInput(0xA5, 0x0C));
    QVERIFY(WaitDelivered(*board));
    QCOMPARE(Shown(*rig.io), 0xCA4);

    // A change in J2 alone refreshes everything.
    board->injectInput(BoardInput(0xA5, 0x03));
    QVERIFY(WaitDelivered(*board));
    QCOMPARE(Shown(*rig.io), 0x3A5);
    QCOMPARE(rig.io->BfPortJ2, uint8_t(0x03));
    // Handling input reports never writes to the board.
    QCOMPARE(board->writeCount(), 0);
}

// While the window is hidden, input updates the fields but not the selectors. Showing the window
// then draws the stored values: 0x05 above 0x81 gives 0x581.
void TstUsbIoPort::inputWhileHiddenShownAtShow() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());

    board->injectInput(BoardInput(0x81, 0x05));
    QVERIFY(WaitDelivered(*board));
    QVERIFY(Fields(*rig.io) == (PortFields{0, 0x81, 0x05, 0x81, 0x05}));
    QCOMPARE(Shown(*rig.io), 0);

    QVERIFY(ShowWindow(*rig.io));
    QCOMPARE(Shown(*rig.io), 0x581);
}

void TstUsbIoPort::shortInputReportIgnored() {
    UsbIoRig rig;
    // Reports of the report ID and two data bytes carry no J2.
    auto board = rig.addBoard("/dev/hidraw0", 0x1352, 0x0121, "S1", {3, 65});
    rig.chooseBoard();
    QVERIFY(rig.create());
    board->injectInput(QByteArray::fromHex("002077"));
    QVERIFY(WaitDelivered(*board));
    // The three-byte report is dropped, leaving every field at 0.
    QVERIFY(Fields(*rig.io) == (PortFields{0, 0, 0, 0, 0}));
}

// With no board present, the init button does nothing visible: no message, the window stays open,
// and no write reaches the other device.
void TstUsbIoPort::initWithoutDevice() {
    UsbIoRig rig;
    auto other = rig.backend->addDevice("/dev/hidraw1", 0x046D, 0xC52B, "Receiver");
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    QTest::mouseClick(rig.io->Button3, Qt::LeftButton);
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(rig.io->isVisible());
    QCOMPARE(other->writeCount(), 0);
}

void TstUsbIoPort::initSuccessClosesWindow() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());

    QTest::mouseClick(rig.io->Button3, Qt::LeftButton);
    // The init button sends exactly one report, the initialisation report, and then asks for the
    // board to be replugged.
    QCOMPARE(board->writes().size(), size_t(1));
    QCOMPARE(board->lastWrite(), AsBytes(QzProtocol::InitReport()));
    QCOMPARE(rig.messages, QStringList{QStringLiteral("デバイスを初期化しました\r\nデバイスを抜き差ししてください。")});
    // Closed the ordinary way: hidden, debug ended, settings saved.
    QVERIFY(!rig.io->isVisible());
    QVERIFY(!rig.io->CheckBox1->isChecked());
    // A saved "5" shows the settings were written on close, although this test never set that key.
    QCOMPARE(rig.readIni("Watch Timer", "mS"), QStringLiteral("5"));
}

// Product 0xE481 lies outside the accepted 0xE47B–0xE480 range, so the board is not Ready.
// DeviceInit still writes to the chosen device.
void TstUsbIoPort::initRefusedDeviceStillWrites() {
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0", 0x04D8, 0xE481, "S1", {65, 9});
    rig.setIni("CurrentDevice", "CurrentDevice", "USB-IO2.0 Device VID=04D8 PID=E481");
    QVERIFY(rig.create());
    QVERIFY(!rig.io->Ready());
    rig.io->DeviceInit();
    // The report is 9 bytes long, matching the board's output length of 9.
    QCOMPARE(board->lastWrite(), QByteArray::fromHex("00F90000000000FF00"));
    QCOMPARE(rig.messages.size(), 1);
}

void TstUsbIoPort::initFailureShowsError() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    board->failWrites(EMLINK);

    QTest::mouseClick(rig.io->Button3, Qt::LeftButton);
    // The message gives the error's text and then its code in hex.
    QCOMPARE(rig.messages, QStringList{QStringLiteral("WRITE ERROR: %1 (1F)").arg(HidErrorText(EMLINK))});
    QCOMPARE(rig.io->LastWriteError(), uint32_t(EMLINK));
    QVERIFY(rig.io->isVisible());
    // On failure the window stays open and no settings are saved, so readIni gives its "<missing>"
    // placeholder.
    QCOMPARE(rig.readIni("Watch Timer", "mS"), QStringLiteral("<missing>"));
}

void TstUsbIoPort::watchTimerRewritesTxPortJ1() {
    UsbIoRig rig;
    rig.chooseBoard();
    // J1-1 and J1-6 set bits 1 and 6, so TxPortJ1 is 0x02 | 0x40 = 0x42, the value every timer
    // write carries.
    rig.setIni("OUT PORT INI", "J1-1", "1");
    rig.setIni("OUT PORT INI", "J1-6", "1");
    rig.setIni("Watch Timer", "mS", "2");
    QVERIFY(rig.create());
    // Input monitoring is switched on before any board exists; the group box title confirms the
    // mode.
    rig.io->SetInputEnable(true);
    QCOMPARE(rig.io->GroupBox2->title(), QStringLiteral("INPUT"));

    // Taking a board into use with input monitoring on starts the timer.
    auto board = rig.addBoard();
    // The device-set change makes the window take up the newly added board, and with input
    // monitoring on, the watch timer starts.
    rig.change();
    QVERIFY(rig.io->Ready());
    QVERIFY(rig.io->TimerEnabled());
    // The timer keeps rewriting TxPortJ1, so at least three identical writes arrive.
    QTRY_VERIFY(board->writeCount() >= 3);
    for (const QByteArray& w : board->writes())
        QCOMPARE(w, PortWrite(0x42));
    // With input monitoring on, writes leave the display state alone.
    QCOMPARE(rig.io->RxPortJ1, uint8_t(0));

    // Giving the board up stops it; the timer ends itself at its next tick.
    rig.io->DeviceFree();
    QVERIFY(!rig.io->TimerEnabled());
    QTRY_COMPARE(rig.io->WatchTimersRunning(), 0);
}

void TstUsbIoPort::timerThreadsKillThemselves() {
    TimerThreads timers;
    std::atomic<int> ticks{0};
    // The callback receives its own timer id, so it can kill itself; after the third tick no
    // further ticks run.
    const uint32_t id = timers.SetEvent(1, [&](uint32_t self) {
        if (++ticks == 3)
            timers.KillEvent(self);
    });
    QVERIFY(id != 0);
    QTRY_COMPARE(timers.Running(), 0);
    QCOMPARE(ticks.load(), 3);

    // Timers still running when the owner goes are stopped and joined (a thread left running would abort).
    std::atomic<int> more{0};
    {
        // The counter lives outside the block, so it outlives the lambdas. The TimerThreads
        // destructor must stop and join both timers while they are still ticking.
        TimerThreads scoped;
        scoped.SetEvent(1, [&](uint32_t) { ++more; });
        scoped.SetEvent(1, [&](uint32_t) { ++more; });
        QTRY_VERIFY(more.load() >= 4);
        QCOMPARE(scoped.Running(), 2);
    }
}

// QTEST_MAIN creates a full QApplication, which the window's widgets need.
QTEST_MAIN(TstUsbIoPort)
#include "tst_usbio_port.moc"
