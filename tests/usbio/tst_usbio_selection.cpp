// SPDX-License-Identifier: MIT
// Device list, hot-plug and the choice of the board.

#include "UsbIoRig.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// The line the window should list for the receiver added by AddReceiver; it is built in the same
// format that DeviceLine produces.
const QString kReceiverLine = QStringLiteral("Receiver Device VID=046D PID=C52B");

// Adds a device whose ID pair lies outside every accepted range, so it shows in the list but is
// never taken into use. The default path keeps it apart from the board paths in tests that give
// none. The returned pointer lets a test inspect the fake device or remove it later.
std::shared_ptr<FakeHidDevice> AddReceiver(UsbIoRig& rig, const std::string& path = "/dev/hidraw9") {
    return rig.backend->addDevice(path, 0x046D, 0xC52B, QStringLiteral("Receiver"));
}

// Collects the texts of the list rows in display order, so one comparison checks both the contents
// and the order.
QStringList Lines(const TUSB_IO& io) {
    QStringList lines;
    for (int i = 0; i < io.DevListBox->count(); ++i)
        lines << io.DevListBox->item(i)->text();
    return lines;
}

// Clicks the centre of the row's rectangle in the viewport, as a user would. Every test that
// clicks calls ShowWindow first, so the row has been laid out and has a real rectangle.
void ClickRow(TUSB_IO& io, int row) {
    const QRect rect = io.DevListBox->visualItemRect(io.DevListBox->item(row));
    QTest::mouseClick(io.DevListBox->viewport(), Qt::LeftButton, {}, rect.center());
}

// Waits, without letting the main thread run, until the reader has taken every queued report.
bool WaitTakenByReader(const FakeHidDevice& dev) {
    // The loop yields instead of calling processEvents, so a report the reader has handed over
    // stays queued for the main thread. After five seconds it returns false, so the calling
    // QVERIFY fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dev.pendingInputs() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// Drives a TUSB_IO built by UsbIoRig over a fake HID backend. A test adds fake devices, may save a
// choice with chooseBoard or setIni, and creates the window. It then simulates hot-plug with
// rig.change() and reads the log through takeEvents(), where each call returns only the events
// since the previous one. An unchecked takeEvents() call simply discards the setup noise.
class TstUsbIoSelection : public QObject {
    Q_OBJECT

private slots:
    void startWithoutBoardLogsEveryLookUp();
    void startWithBoardTakesItIntoUse();
    void acceptanceAtItsEdges_data();
    void acceptanceAtItsEdges();
    void unrelatedDeviceKeepsBoardSilently();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void pickRefusedWhileReady();
    void keyboardMoveIsAPick();
    void twoIdenticalBoardsChooseTheOneClicked();
    void savedLineMatchesIgnoringAsciiCase();
    void boardWithoutProductFoundAfterRestart_data();
    void boardWithoutProductFoundAfterRestart();
    void clickingLineInUseKeepsInputShown();
    void spaceOnCurrentRowIsAPick();
    void listingOpensNothing();
    void goneBoardFoundWithoutHotPlug();
    void noReportAfterDeviceFreeReturns();
    void destructionGivesBoardUp_data();
    void destructionGivesBoardUp();
    void permissionProblemLoggedOnce();
    void boardThatCannotBeOpenedIsNotReady();
};

// With no board present, each look-up announces "not ready" and the action again, even though
// nothing changed. The saved board line stays in Edit2 while the receiver is the only row listed.
void TstUsbIoSelection::startWithoutBoardLogsEveryLookUp() {
    UsbIoRig rig;
    rig.chooseBoard();
    AddReceiver(rig);
    QVERIFY(rig.create());
    QCOMPARE(rig.takeEvents(), (QStringList{kNotReady, kAction}));
    QCOMPARE(Lines(*rig.io), QStringList{kReceiverLine});
    QCOMPARE(rig.io->Edit2->text(), kBoardLine);
    QVERIFY(!rig.io->Ready());
    QVERIFY(rig.io->Current() == nullptr);

    for (int i = 0; i < 2; ++i) {
        rig.change();
        QCOMPARE(rig.takeEvents(), (QStringList{kNotReady, kAction}));
    }
}

// The list follows device order, so the board is row 1 behind the receiver, and that row is made
// current. HasOnData being true shows that the reader's data handler was installed.
void TstUsbIoSelection::startWithBoardTakesItIntoUse() {
    UsbIoRig rig;
    AddReceiver(rig, "/dev/hidraw0");
    auto board = rig.addBoard("/dev/hidraw1");
    rig.chooseBoard();
    QVERIFY(rig.create());
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
    QVERIFY(rig.io->Ready());
    QCOMPARE(Lines(*rig.io), (QStringList{kReceiverLine, kBoardLine}));
    QCOMPARE(rig.io->DevListBox->currentRow(), 1);
    QVERIFY(rig.io->Current() != nullptr);
    QCOMPARE(rig.io->Current()->Path(), std::string("/dev/hidraw1"));
    QVERIFY(rig.io->Current()->HasOnData());
}

void TstUsbIoSelection::acceptanceAtItsEdges_data() {
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("1352:0120") << 0x1352 << 0x0120 << true;
    QTest::addRow("1352:0121") << 0x1352 << 0x0121 << true;
    QTest::addRow("1352:0122") << 0x1352 << 0x0122 << false;
    QTest::addRow("04D8:E47A") << 0x04D8 << 0xE47A << false;
    QTest::addRow("04D8:E47B") << 0x04D8 << 0xE47B << true;
    QTest::addRow("04D8:E480") << 0x04D8 << 0xE480 << true;
    QTest::addRow("04D8:E481") << 0x04D8 << 0xE481 << false;
}

// The saved line is built with DeviceLine from the same IDs, so the saved choice always finds the
// device and only acceptance decides the outcome. A refused device still becomes current, but it
// gets no data handler.
void TstUsbIoSelection::acceptanceAtItsEdges() {
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(bool, accepted);
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0", uint16_t(vid), uint16_t(pid));
    const QString line = DeviceLine(QStringLiteral("USB-IO2.0"), uint16_t(vid), uint16_t(pid));
    rig.setIni("CurrentDevice", "CurrentDevice", line);
    QVERIFY(rig.create());
    QCOMPARE(rig.io->Ready(), accepted);
    QVERIFY(rig.io->Current() != nullptr);
    QCOMPARE(rig.io->Current()->HasOnData(), accepted);

    // A refused board stays current, is given up again and announced on every change.
    const QStringList atStart = accepted ? QStringList{kReadyLine, kAction} : QStringList{kStopped, kNotReady, kAction};
    // For an accepted board a change leaves the log silent. For a refused one, every change
    // repeats the stop, "not ready" and the action.
    const QStringList atChange = accepted ? QStringList{} : QStringList{kStopped, kNotReady, kAction};
    QCOMPARE(rig.takeEvents(), atStart);
    rig.change();
    QCOMPARE(rig.takeEvents(), atChange);
    rig.change();
    QCOMPARE(rig.takeEvents(), atChange);
}

// Adding and removing an unrelated device while the board is in use must log nothing and must not
// replace the board's object.
void TstUsbIoSelection::unrelatedDeviceKeepsBoardSilently() {
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw1");
    rig.chooseBoard();
    QVERIFY(rig.create());
    rig.takeEvents();
    // The identity is taken here to prove, after the change, that the same HidDevice object is
    // still current.
    const uint64_t identity = rig.io->Current()->Identity();

    auto receiver = AddReceiver(rig, "/dev/hidraw0");
    rig.change();
    QCOMPARE(rig.takeEvents(), QStringList{});
    QCOMPARE(Lines(*rig.io), (QStringList{kBoardLine, kReceiverLine}));
    QCOMPARE(rig.io->DevListBox->currentRow(), 0);
    QCOMPARE(rig.io->Current()->Identity(), identity);
    QVERIFY(rig.io->Ready());

    // The handler stayed and check-out restarted the reader.
    board->injectInput(BoardInput(0x11, 0x02));
    // The first byte of BoardInput lands in RxPortJ1, so the value must be 0x11.
    QVERIFY(WaitDelivered(*board));
    QCOMPARE(rig.io->RxPortJ1, uint8_t(0x11));

    rig.backend->removeDevice("/dev/hidraw0");
    rig.change();
    QCOMPARE(rig.takeEvents(), QStringList{});
    QCOMPARE(Lines(*rig.io), QStringList{kBoardLine});
}

void TstUsbIoSelection::unplugAndReplug_data() {
    QTest::addColumn<QString>("replugPath");
    QTest::addRow("same node") << QStringLiteral("/dev/hidraw0");
    QTest::addRow("other node") << QStringLiteral("/dev/hidraw3");
}

void TstUsbIoSelection::unplugAndReplug() {
    QFETCH(QString, replugPath);
    UsbIoRig rig;
    rig.addBoard("/dev/hidraw0");
    rig.chooseBoard();
    QVERIFY(rig.create());
    rig.takeEvents();
    // The address is kept only for the informational message. Identity is what tells the objects
    // apart, because the allocator may hand a new object the freed one's address.
    const uint64_t oldIdentity = rig.io->Current()->Identity();
    const void* oldAddress = rig.io->Current();

    rig.backend->removeDevice("/dev/hidraw0");
    rig.change();
    // The freed board is no longer current, so nothing is "stopped": only the look-up's outcome.
    QCOMPARE(rig.takeEvents(), (QStringList{kNotReady, kAction}));
    QVERIFY(!rig.io->Ready());
    QVERIFY(rig.io->Current() == nullptr);
    // After the unplug the list is empty, so no row can stay current.
    QCOMPARE(rig.io->DevListBox->count(), 0);

    auto board = rig.addBoard(replugPath.toStdString());
    rig.change();
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
    QVERIFY(rig.io->Ready());
    // A new object, told apart by its identity even where it took the freed one's address.
    QVERIFY(rig.io->Current()->Identity() != oldIdentity);
    if (static_cast<const void*>(rig.io->Current()) == oldAddress)
        qInfo("the re-plugged board's object took the freed one's address");

    // The write must reach the new fake device, byte for byte as PortWrite builds it.
    QCOMPARE(rig.io->IOWrite(0x01), true);
    QCOMPARE(board->lastWrite(), PortWrite(0x01));
    board->injectInput(BoardInput(0x01, 0x0F));
    QVERIFY(WaitDelivered(*board));
    // The second byte of BoardInput lands in RxPortJ2.
    QCOMPARE(rig.io->RxPortJ2, uint8_t(0x0F));
}

// Clicking a refused device while the board is ready stops the board and removes its handler. The
// refused device becomes current but not ready, and IOWrite then fails without touching either
// fake device.
void TstUsbIoSelection::pickRefusedWhileReady() {
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0");
    auto refused = rig.backend->addDevice("/dev/hidraw1", 0x04D8, 0xE47A, "PIC");
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    rig.takeEvents();
    // The raw pointer is kept to show later that the board's same object gets its handler back
    // when it is picked again.
    HidDevice* boardObject = rig.io->Current();

    ClickRow(*rig.io, 1);
    QCOMPARE(rig.takeEvents(), (QStringList{kStopped, kNotReady, kAction}));
    QCOMPARE(rig.io->Edit2->text(), QStringLiteral("PIC Device VID=04D8 PID=E47A"));
    QVERIFY(!rig.io->Ready());
    QCOMPARE(rig.io->Current()->Path(), std::string("/dev/hidraw1"));
    QVERIFY(!boardObject->HasOnData());
    QCOMPARE(rig.io->IOWrite(0x01), false);
    QCOMPARE(board->writeCount() + refused->writeCount(), 0);

    // Back to the board: a different object than the refused one, so it is announced again.
    ClickRow(*rig.io, 0);
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
    QVERIFY(boardObject->HasOnData());
}

// A Down key moves the current row to the receiver, and the window treats that as a pick: it
// updates Edit2, stops the board and logs the outcome.
void TstUsbIoSelection::keyboardMoveIsAPick() {
    UsbIoRig rig;
    rig.addBoard("/dev/hidraw0");
    AddReceiver(rig, "/dev/hidraw1");
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    rig.takeEvents();

    rig.io->DevListBox->setFocus();
    QTest::keyClick(rig.io->DevListBox, Qt::Key_Down);
    QCOMPARE(rig.io->Edit2->text(), kReceiverLine);
    QCOMPARE(rig.takeEvents(), (QStringList{kStopped, kNotReady, kAction}));
    // At the end of the list a further move changes nothing and picks nothing.
    QTest::keyClick(rig.io->DevListBox, Qt::Key_Down);
    QCOMPARE(rig.takeEvents(), QStringList{});
}

// The fourth argument differs between the two boards, while both list the same line, kBoardLine.
// At creation, the first matching device, hidraw0, is taken.
void TstUsbIoSelection::twoIdenticalBoardsChooseTheOneClicked() {
    UsbIoRig rig;
    auto first = rig.addBoard("/dev/hidraw0", 0x1352, 0x0121, "A");
    auto second = rig.addBoard("/dev/hidraw1", 0x1352, 0x0121, "B");
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    QCOMPARE(Lines(*rig.io), (QStringList{kBoardLine, kBoardLine}));
    QCOMPARE(rig.io->Current()->Path(), std::string("/dev/hidraw0"));
    rig.takeEvents();

    // The serial numbers tell the lines apart: clicking the second line takes the second board.
    ClickRow(*rig.io, 1);
    QCOMPARE(rig.io->DevListBox->currentRow(), 1);
    QCOMPARE(rig.io->Current()->Path(), std::string("/dev/hidraw1"));
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
    QVERIFY(rig.io->Current()->HasOnData());
    // The write counts show that the write went only to the board that was clicked.
    QCOMPARE(rig.io->IOWrite(0x05), true);
    QCOMPARE(first->writeCount(), 0);
    QCOMPARE(second->writeCount(), 1);
    // And the first line the first again.
    ClickRow(*rig.io, 0);
    QCOMPARE(rig.io->Current()->Path(), std::string("/dev/hidraw0"));
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
}

// A saved line in lower case still selects the board. Edit2 shows the saved text as stored, not
// the device's own spelling.
void TstUsbIoSelection::savedLineMatchesIgnoringAsciiCase() {
    UsbIoRig rig;
    rig.addBoard();
    rig.setIni("CurrentDevice", "CurrentDevice", kBoardLine.toLower());
    QVERIFY(rig.create());
    QVERIFY(rig.io->Ready());
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
    QCOMPARE(rig.io->Edit2->text(), kBoardLine.toLower());
}

void TstUsbIoSelection::boardWithoutProductFoundAfterRestart_data() {
    // An empty value means the file is produced by clicking 保存 in a first run; otherwise the bytes
    // are written as they stand.
    QTest::addColumn<QByteArray>("file"); // empty: saved with 保存 in the first run
    QTest::addRow("saved with 保存") << QByteArray();
    // Written unquoted, the value's leading blank is lost when it is read back. The board is still
    // found because line matching ignores blanks at the ends.
    QTest::addRow("saved unquoted by an earlier version")
        << QByteArray("[CurrentDevice]\r\nCurrentDevice= Device VID=1352 PID=0121\r\n");
}

// A board with no product lists a line that starts with a blank, and this test checks that the
// line still finds the board in the next run.
void TstUsbIoSelection::boardWithoutProductFoundAfterRestart() {
    QFETCH(QByteArray, file);
    const QString line = QStringLiteral(" Device VID=1352 PID=0121");
    UsbIoRig first;
    first.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121);
    if (file.isEmpty()) {
        QVERIFY(first.create());
        QVERIFY(ShowWindow(*first.io));
        ClickRow(*first.io, 0);
        QCOMPARE(first.io->Edit2->text(), line);
        QVERIFY(first.io->Ready());
        // 保存 writes Edit2's text under CurrentDevice and closes the window, so first.ini() is
        // complete before the file is copied.
        QTest::mouseClick(first.io->Button2, Qt::LeftButton);
    } else {
        QFile out(first.ini());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }

    // The next run of the program, with the same settings file.
    UsbIoRig later;
    later.backend->addDevice("/dev/hidraw0", 0x1352, 0x0121);
    // The second rig reads the first rig's file at its own path, as the next run of the program
    // would.
    QVERIFY(QFile::copy(first.ini(), later.ini()));
    QVERIFY(later.create());
    QVERIFY(later.io->Ready());
    QCOMPARE(later.takeEvents(), (QStringList{kReadyLine, kAction}));
    QCOMPARE(later.io->DevListBox->currentRow(), 0);
}

// Clicking the row already in use must not stop the board or log anything.
void TstUsbIoSelection::clickingLineInUseKeepsInputShown() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    rig.takeEvents();

    ClickRow(*rig.io, 0);
    QCOMPARE(rig.takeEvents(), QStringList{});
    QVERIFY(rig.io->Ready());
    QVERIFY(rig.io->Current()->HasOnData());

    board->injectInput(BoardInput(0x3C, 0x05));
    QVERIFY(WaitDelivered(*board));
    // Shown combines the two ports as J2 << 8 | J1, so the input (0x3C, 0x05) shows as 0x53C.
    QCOMPARE(Shown(*rig.io), 0x53C);
    QCOMPARE(rig.io->IOWrite(0x01), true);
}

// Without chooseBoard nothing is saved, so creation picks nothing and the board is taken only on
// Space.
void TstUsbIoSelection::spaceOnCurrentRowIsAPick() {
    UsbIoRig rig;
    rig.addBoard("/dev/hidraw0");
    AddReceiver(rig, "/dev/hidraw1");
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    rig.takeEvents();

    // Taking the focus makes the first line current without selecting it; Space selects it.
    rig.io->DevListBox->setFocus();
    // Focus arrives asynchronously once the window is active, so the check is retried until it
    // does.
    QTRY_VERIFY(rig.io->DevListBox->hasFocus());
    QCOMPARE(rig.io->DevListBox->currentRow(), 0);
    QVERIFY(rig.io->DevListBox->selectedItems().isEmpty());
    QCOMPARE(rig.takeEvents(), QStringList{});
    QTest::keyClick(rig.io->DevListBox, Qt::Key_Space);
    QCOMPARE(rig.io->Edit2->text(), kBoardLine);
    QVERIFY(rig.io->Ready());
    QCOMPARE(rig.takeEvents(), (QStringList{kReadyLine, kAction}));
}

// Listing and look-ups must not open any device: after creation and two changes, both open counts
// are still zero.
void TstUsbIoSelection::listingOpensNothing() {
    UsbIoRig rig;
    auto board = rig.addBoard("/dev/hidraw0");
    auto keyboard = rig.backend->addDevice("/dev/hidraw1", 0x046d, 0xc31c, QStringLiteral("Keyboard"));
    QVERIFY(rig.create());
    rig.change();
    rig.change();
    QCOMPARE(Lines(*rig.io).size(), 2);
    QCOMPARE(board->openCount(), 0);
    QCOMPARE(keyboard->openCount(), 0);

    // Chosen, the board is opened and read; the other device stays closed.
    QVERIFY(ShowWindow(*rig.io));
    ClickRow(*rig.io, 0);
    QVERIFY(rig.io->Ready());
    QCOMPARE(board->openConnections(), 1);
    // Reading happens on the reader thread, so the check retries until its first read call.
    QTRY_VERIFY(board->readCalls() > 0);
    QCOMPARE(keyboard->openCount(), 0);
    QCOMPARE(keyboard->readCalls(), 0);
}

// Without any hot-plug notice, a failing write is how the window learns the board is gone. Both
// writes fail with ENODEV.
void TstUsbIoSelection::goneBoardFoundWithoutHotPlug() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    rig.takeEvents();

    // Pulled out, and no hot-plug notice comes: the next write finds out.
    rig.backend->removeDevice("/dev/hidraw0");
    QCOMPARE(rig.io->IOWrite(0x01), false);
    QCOMPARE(rig.io->IOWrite(0x00), false);
    QCOMPARE(rig.io->LastWriteError(), uint32_t(ENODEV));
    // The check after a failed write is queued, so Ready turns false only once the event loop
    // runs.
    QTRY_VERIFY(!rig.io->Ready());
    const QStringList events = rig.takeEvents();
    QCOMPARE(events.size(), 3);
    QVERIFY2(events[0].startsWith(kWriteFailing), qPrintable(events[0]));
    QCOMPARE(events.mid(1), (QStringList{kNotReady, kAction}));
    // One check for both writes.
    QCoreApplication::processEvents();
    // Two failed writes caused only one look-up, so a further pass of the event loop adds nothing.
    QCOMPARE(rig.takeEvents(), QStringList{});
}

// Waiting until readsInProgress is 1 ensures the reader is running before a report is injected.
void TstUsbIoSelection::noReportAfterDeviceFreeReturns() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QTRY_COMPARE(board->readsInProgress(), 1);

    // The reader has handed a report over, but the main thread has not run it yet.
    board->injectInput(BoardInput(0x7E, 0x07));
    // After this wait the report sits queued for the main thread. DeviceFree then stops the reader
    // and removes the handler before that queued delivery runs.
    QVERIFY(WaitTakenByReader(*board));
    rig.io->DeviceFree();
    QCOMPARE(board->readsInProgress(), 0);
    QVERIFY(!rig.io->Current()->HasOnData());

    // Two passes give any queued delivery its chance to run. The ports staying at zero shows that
    // the report was not applied.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(rig.io->RxPortJ1, uint8_t(0));
    QCOMPARE(rig.io->RxPortJ2, uint8_t(0));
}

void TstUsbIoSelection::destructionGivesBoardUp_data() {
    QTest::addColumn<bool>("boardPresent");
    QTest::addColumn<QStringList>("events");
    QTest::addRow("board in use") << true << QStringList{kStopped};
    QTest::addRow("no board") << false << QStringList{};
}

// Destroying the window with a board in use logs one stop and closes the reader and the
// connection. With no board, nothing is logged.
void TstUsbIoSelection::destructionGivesBoardUp() {
    QFETCH(bool, boardPresent);
    QFETCH(QStringList, events);
    UsbIoRig rig;
    std::shared_ptr<FakeHidDevice> board;
    if (boardPresent)
        board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    rig.takeEvents();

    rig.io.reset();
    QCOMPARE(rig.takeEvents(), events);
    if (board) {
        QCOMPARE(board->readsInProgress(), 0);
        QCOMPARE(board->openConnections(), 0);
    }
    // Destroyed, not closed: the settings are not written.
    QCOMPARE(rig.readIni("Form", "Top"), QStringLiteral("<missing>"));
}

// A board that refuses writes with EACCES is taken into use normally, and the failures show only
// on writing.
void TstUsbIoSelection::permissionProblemLoggedOnce() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    const auto refuse = [&] { board->failWrites(EACCES); };
    refuse();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QCOMPARE(rig.io->IOWrite(0x01), false);
    QCOMPARE(rig.io->IOWrite(0x00), false);
    QCOMPARE(rig.io->LastWriteError(), uint32_t(EACCES));

    // The failure with the system's words, and the way out, each once.
    const QStringList events = rig.takeEvents();
    QCOMPARE(events.mid(0, 2), (QStringList{kReadyLine, kAction}));
    // The four events are ready, action, then the failure in the system's own words and the hint
    // mentioning plugdev, each logged once for two failed writes.
    QCOMPARE(events.size(), 4);
    QCOMPARE(events.filter(QStringLiteral("plugdev")).size(), 1);
    QCOMPARE(events.filter(kWriteFailing + QStringLiteral("Permission denied")).size(), 1);

    // Taken into use again after a re-plug: said once more.
    rig.backend->removeDevice("/dev/hidraw0");
    rig.change();
    board = rig.addBoard();
    refuse();
    rig.change();
    rig.io->IOWrite(0x01);
    rig.io->IOWrite(0x01);
    // After the board is taken into use again, the same two messages appear once more, in the same
    // order. So the once-only record starts afresh with each new board.
    QCOMPARE(rig.takeEvents(), (QStringList{kNotReady, kAction, kReadyLine, kAction} + events.mid(2)));
}

// The board matches the saved line but cannot be opened, so writes fail before reaching it.
void TstUsbIoSelection::boardThatCannotBeOpenedIsNotReady() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    board->failOpen(EACCES);
    rig.chooseBoard();
    QVERIFY(rig.create());
    QCOMPARE(rig.io->IOWrite(0x01), false);
    QCOMPARE(board->writeCount(), 0);
    // Why, once, then no board: the server is told, as for a board that is not there.
    const QStringList events = rig.takeEvents();
    QCOMPARE(events.filter(QStringLiteral("plugdev")).size(), 1);
    // The plugdev hint appears once, and the log ends as it does for an absent board.
    QCOMPARE(events.mid(events.size() - 2), (QStringList{kNotReady, kAction}));
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TstUsbIoSelection)
#include "tst_usbio_selection.moc"
