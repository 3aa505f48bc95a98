// SPDX-License-Identifier: MIT
// The USB-IO control window: layout, settings file, closing, saving and debug mode.

#include "UsbIoRig.h"

#include "FileBytes.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

#include <unistd.h>

namespace {

// The J1 selectors in bit order, so index n drives bit n of TxPortJ1.
std::array<QComboBox*, 8> J1(const TUSB_IO& io) {
    return {io.J1b0, io.J1b1, io.J1b2, io.J1b3, io.J1b4, io.J1b5, io.J1b6, io.J1b7};
}

// J1 bits 0 to 7, then J2 bits 0 to 3, in the same order as BitLabels and kBitKeys.
std::array<QComboBox*, 12> AllSelectors(const TUSB_IO& io) {
    return {io.J1b0, io.J1b1, io.J1b2, io.J1b3, io.J1b4, io.J1b5, io.J1b6, io.J1b7, io.J2b0, io.J2b1, io.J2b2, io.J2b3};
}

// Index n here names the same bit as kBitKeys[n].
std::array<QLabel*, 12> BitLabels(const TUSB_IO& io) {
    return {io.J1Label0, io.J1Label1, io.J1Label2, io.J1Label3, io.J1Label4, io.J1Label5,
            io.J1Label6, io.J1Label7, io.J2Label0, io.J2Label1, io.J2Label2, io.J2Label3};
}

// Serve as the default label texts and as the keys under [Label] in the settings file.
const QStringList kBitKeys = {"J1-0", "J1-1", "J1-2", "J1-3", "J1-4", "J1-5",
                              "J1-6", "J1-7", "J2-0", "J2-1", "J2-2", "J2-3"};

// As the user picks an item: focus the selector and move with the keyboard.
void Pick(QComboBox* box, int index) {
    box->setFocus();
    while (box->currentIndex() < index)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > index)
        QTest::keyClick(box, Qt::Key_Up);
}

// All 12 selectors are enabled in debug mode and none outside it.
int SelectorsEnabled(const TUSB_IO& io) {
    int n = 0;
    for (QComboBox* box : AllSelectors(io))
        n += box->isEnabled() ? 1 : 0;
    return n;
}

} // namespace

// Window tests that mostly run without a board. They check the widgets, how the settings file is
// read and written, the ways of closing the window, and debug-mode editing of the output port.
class TstUsbIoWindow : public QObject {
    Q_OBJECT

private slots:
    void createdFromMissingFile();
    void layoutAtHalfDesignSize_data();
    void layoutAtHalfDesignSize();
    void keyboardOrder();
    void settingsLoaded();
    void watchPeriodClamped_data();
    void watchPeriodClamped();
    void outPortBits_data();
    void outPortBits();
    void everyWayOfClosingSaves_data();
    void everyWayOfClosingSaves();
    void closingEndsDebugMode();
    void escapeDoesNotClose();
    void saveButton_data();
    void saveButton();
    void debugSelectorsTogether();
    void eachSelectorItsOwnBit_data();
    void eachSelectorItsOwnBit();
    void debugEditingWritesEveryChange();
    void inputDuringDebugEditingShown();
    void keyDownAtCloseNeverKeysLater();
    void settingsProblemsLogged_data();
    void settingsProblemsLogged();
    void centredOverMainFormOnFirstShowOnly();
    void openListShowsItemsInFull();
    void bitLabelsClearOfGroupFrame();
};

// With no settings file, the defaults are a timer of 5, an output port of 0, labels equal to their
// keys, and disabled LOW/HIGH selectors at index 0. Creating the window neither shows it nor
// writes a file.
void TstUsbIoWindow::createdFromMissingFile() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    TUSB_IO& io = *rig.io;
    QCOMPARE(io.windowTitle(), QStringLiteral("USB-IO コントロール"));
    QCOMPARE(io.SettingsFile(), rig.ini());
    for (size_t n = 0; n < 12; ++n)
        QCOMPARE(BitLabels(io)[n]->text(), kBitKeys[qsizetype(n)]);
    QCOMPARE(io.TxPortJ1, uint8_t(0));
    QCOMPARE(io.InTimer, 5);
    QVERIFY(!io.InputEnable());
    QCOMPARE(io.Edit2->text(), QString());
    QVERIFY(io.Edit2->isReadOnly());
    QCOMPARE(io.GroupBox1->title(), QStringLiteral("J1 OUTPUT"));
    QCOMPARE(io.GroupBox2->title(), QStringLiteral("INPUT disable"));
    QCOMPARE(io.Label1->text(), QStringLiteral("USB デバイスリスト"));
    QCOMPARE(io.Label17->text(), QStringLiteral("使用するデバイス"));
    QCOMPARE(io.Button1->text(), QStringLiteral("終了"));
    QCOMPARE(io.Button2->text(), QStringLiteral("保存"));
    QCOMPARE(io.Button3->text(), QStringLiteral("初期化"));
    QCOMPARE(io.CheckBox1->text(), QStringLiteral("デバッグ"));
    QVERIFY(!io.CheckBox1->isChecked());
    for (QComboBox* box : AllSelectors(io)) {
        QVERIFY(!box->isEditable());
        QVERIFY(!box->isEnabled());
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("LOW"));
        QCOMPARE(box->itemText(1), QStringLiteral("HIGH"));
        QCOMPARE(box->currentIndex(), 0);
    }
    // Reading the missing file creates none.
    QVERIFY(!QFile::exists(rig.ini()));
    QVERIFY(!io.isVisible());
}

// The design coordinates are twice the real ones and are halved with integer division: J1b0 at
// (32, 68) sits at (16, 34), and a width of 938 becomes 469. Selectors and labels are placed
// within their group box, because pos() is relative to the parent.
void TstUsbIoWindow::layoutAtHalfDesignSize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("design");
    QTest::addRow("DevListBox") << "DevListBox" << QRect(64, 50, 882, 162);
    QTest::addRow("Edit2") << "Edit2" << QRect(64, 260, 882, 32);
    QTest::addRow("GroupBox1") << "GroupBox1" << QRect(40, 312, 938, 130);
    QTest::addRow("J1b0") << "J1b0" << QRect(32, 68, 100, 32);
    QTest::addRow("J1b3") << "J1b3" << QRect(368, 66, 100, 32);
    QTest::addRow("J1b6") << "J1b6" << QRect(704, 66, 100, 32);
    QTest::addRow("J1b7") << "J1b7" << QRect(816, 68, 100, 32);
    QTest::addRow("GroupBox2") << "GroupBox2" << QRect(40, 454, 938, 130);
    QTest::addRow("J2b1") << "J2b1" << QRect(144, 66, 100, 32);
    QTest::addRow("J2b3") << "J2b3" << QRect(368, 68, 100, 32);
    QTest::addRow("Button3") << "Button3" << QRect(594, 64, 150, 50);
    QTest::addRow("CheckBox1") << "CheckBox1" << QRect(64, 596, 194, 34);
    QTest::addRow("Button2") << "Button2" << QRect(634, 596, 150, 50);
    QTest::addRow("Button1") << "Button1" << QRect(796, 596, 150, 50);
    // Labels size themselves to their text; their corner is fixed.
    QTest::addRow("Label1") << "Label1" << QRect(80, 16, 0, 0);
    QTest::addRow("Label17") << "Label17" << QRect(88, 224, 0, 0);
    QTest::addRow("J1Label0") << "J1Label0" << QRect(54, 32, 0, 0);
    QTest::addRow("J1Label5") << "J1Label5" << QRect(618, 30, 0, 0);
    QTest::addRow("J2Label1") << "J2Label1" << QRect(166, 30, 0, 0);
}

void TstUsbIoWindow::layoutAtHalfDesignSize() {
    QFETCH(QString, name);
    QFETCH(QRect, design);
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    auto* w = rig.io->findChild<QWidget*>(name);
    QVERIFY(w != nullptr);
    QCOMPARE(w->pos(), QPoint(design.x() / 2, design.y() / 2));
    if (design.width() > 0)
        QCOMPARE(w->size(), QSize(design.width() / 2, design.height() / 2));
    else
        QVERIFY(w->width() >= w->sizeHint().width());

    // Every row also checks the fixed 528×334 size (equal minimum and maximum mean no resizing), a
    // close button as the only title-bar button, and a 12-pixel font.
    QCOMPARE(rig.io->size(), QSize(528, 334));
    QCOMPARE(rig.io->minimumSize(), rig.io->maximumSize());
    const Qt::WindowFlags flags = rig.io->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(QFontInfo(rig.io->font()).pixelSize(), 12);
}

// The walk follows nextInFocusChain once around, starting and ending at DevListBox. It keeps
// widgets whose policy accepts Tab, which the policy does whether or not a widget is disabled.
void TstUsbIoWindow::keyboardOrder() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    // Disabled selectors are skipped by Tab, so walk the chain of focusable controls.
    QStringList order;
    QWidget* w = rig.io->DevListBox;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != rig.io->DevListBox);
    QCOMPARE(order, (QStringList{"DevListBox", "Button2", "Edit2", "J1b0", "J1b1", "J1b2", "J1b3", "J1b4", "J1b5",
                                 "J1b6", "J1b7", "J2b0", "J2b1", "J2b2", "J2b3", "Button3", "Button1", "CheckBox1"}));
}

// Top gives the y coordinate and Left the x, and a negative Left is kept. Edit2 shows the saved
// line even though no listed device matches it. Only the labels with saved keys change, and each
// label widens to fit its text.
void TstUsbIoWindow::settingsLoaded() {
    UsbIoRig rig;
    rig.setIni("Form", "Top", "120");
    rig.setIni("Form", "Left", "-40");
    rig.setIni("CurrentDevice", "CurrentDevice", "Nothing Device VID=0001 PID=0002");
    rig.setIni("Label", "J1-0", "KEY");
    rig.setIni("Label", "J1-7", "PTT");
    rig.setIni("Label", "J2-3", "電源");
    QVERIFY(rig.create());
    QCOMPARE(rig.io->pos(), QPoint(-40, 120));
    QCOMPARE(rig.io->Edit2->text(), QStringLiteral("Nothing Device VID=0001 PID=0002"));
    QCOMPARE(rig.io->J1Label0->text(), QStringLiteral("KEY"));
    QCOMPARE(rig.io->J1Label1->text(), QStringLiteral("J1-1"));
    QCOMPARE(rig.io->J1Label7->text(), QStringLiteral("PTT"));
    QCOMPARE(rig.io->J2Label3->text(), QStringLiteral("電源"));
    QVERIFY(rig.io->J2Label3->width() >= rig.io->J2Label3->sizeHint().width());
}

// The same clamping as ClampWatchPeriod; text that is not a number ends as 5, just like 0 and -3.
void TstUsbIoWindow::watchPeriodClamped_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("period");
    QTest::addRow("-3") << "-3" << 5;
    QTest::addRow("0") << "0" << 5;
    QTest::addRow("1") << "1" << 1;
    QTest::addRow("10") << "10" << 10;
    QTest::addRow("11") << "11" << 10;
    QTest::addRow("not a number") << "fast" << 5;
}

void TstUsbIoWindow::watchPeriodClamped() {
    QFETCH(QString, stored);
    QFETCH(int, period);
    UsbIoRig rig;
    rig.setIni("Watch Timer", "mS", stored);
    QVERIFY(rig.create());
    QCOMPARE(rig.io->InTimer, period);
}

// Each J1-n value is shifted into bit n as in ComposeOutPort, and then bit 0 is cleared. So J1-0=3
// gives 0x03 and then 0x02. The value "0x1" is read as hex 1 and sets bit 2, giving 0x04.
void TstUsbIoWindow::outPortBits_data() {
    QTest::addColumn<QStringList>("keyValues");
    QTest::addColumn<int>("txPortJ1");
    // Bit 0, the key line, is never taken from the file.
    QTest::addRow("J1-0 and J1-7") << QStringList{"J1-0", "1", "J1-7", "1"} << 0x80;
    QTest::addRow("3 under J1-0") << QStringList{"J1-0", "3"} << 0x02;
    QTest::addRow("-1 under J1-5 sets bits 5 to 7") << QStringList{"J1-5", "-1"} << 0xE0;
    QTest::addRow("hexadecimal value") << QStringList{"J1-2", "0x1"} << 0x04;
}

void TstUsbIoWindow::outPortBits() {
    QFETCH(QStringList, keyValues);
    QFETCH(int, txPortJ1);
    UsbIoRig rig;
    // The list alternates key and value, and the loop stops at the last complete pair.
    for (qsizetype i = 0; i + 1 < keyValues.size(); i += 2)
        rig.setIni("OUT PORT INI", keyValues[i], keyValues[i + 1]);
    QVERIFY(rig.create());
    QCOMPARE(int(rig.io->TxPortJ1), txPortJ1);
}

void TstUsbIoWindow::everyWayOfClosingSaves_data() {
    QTest::addColumn<QString>("how");
    QTest::addRow("close box") << "close";
    QTest::addRow("終了") << "Button1";
    QTest::addRow("保存") << "Button2";
}

// Every way of closing writes the whole file. The timer is saved as 10 after 30 was clamped, and
// all 12 labels are written, including the defaults. CurrentDevice keeps the loaded line unless 保存
// was pressed, which writes Edit2's text.
void TstUsbIoWindow::everyWayOfClosingSaves() {
    QFETCH(QString, how);
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.setIni("CurrentDevice", "CurrentDevice", kBoardLine);
    rig.setIni("Label", "J1-2", "CW");
    rig.setIni("OUT PORT INI", "J1-3", "1");
    rig.setIni("OUT PORT INI", "J1-4", "1");
    rig.setIni("Watch Timer", "mS", "30");
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    // The board reports J1 = 0x81: that, not TxPortJ1 (0x18), is what is saved.
    board->injectInput(BoardInput(0x81, 0x00));
    QVERIFY(WaitDelivered(*board));
    QCOMPARE(rig.io->TxPortJ1, uint8_t(0x18));
    // pos() is read after the move, so the saved Top and Left are compared with the position the
    // window actually took.
    rig.io->move(77, 66);
    const QPoint at = rig.io->pos();
    // Another line shown in the edit, not to be saved unless by 保存.
    rig.io->Edit2->setText(QStringLiteral("edited"));

    if (how == "close")
        rig.io->close();
    else
        QTest::mouseClick(rig.io->findChild<QPushButton*>(how), Qt::LeftButton);

    QVERIFY(!rig.io->isVisible());
    QCOMPARE(rig.readIni("Form", "Top"), QString::number(at.y()));
    QCOMPARE(rig.readIni("Form", "Left"), QString::number(at.x()));
    for (qsizetype n = 0; n < 12; ++n)
        QCOMPARE(rig.readIni("Label", kBitKeys[n]), n == 2 ? QStringLiteral("CW") : kBitKeys[n]);
    // The key line is saved released.
    const QStringList outPort = {"0", "0", "0", "0", "0", "0", "0", "1"};
    for (int n = 0; n < 8; ++n)
        QCOMPARE(rig.readIni("OUT PORT INI", QStringLiteral("J1-%1").arg(n)), outPort[n]);
    QCOMPARE(rig.readIni("Watch Timer", "mS"), QStringLiteral("10"));
    QCOMPARE(rig.readIni("CurrentDevice", "CurrentDevice"), how == "Button2" ? QStringLiteral("edited") : kBoardLine);
}

// Closing turns off the debug box and editing and disables every selector. The QPointer shows that
// close() hides the window without deleting it, so it can be shown again.
void TstUsbIoWindow::closingEndsDebugMode() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());
    QCOMPARE(SelectorsEnabled(*rig.io), 12);

    rig.io->close();
    QPointer<TUSB_IO> alive = rig.io.get();
    QVERIFY(ShowWindow(*rig.io));
    QVERIFY(alive);
    QVERIFY(!rig.io->CheckBox1->isChecked());
    QVERIFY(!rig.io->EditingEnabled());
    QCOMPARE(SelectorsEnabled(*rig.io), 0);
}

// Escape and Return in the list neither close the window nor write a file. Return only presses a
// button that has the focus.
void TstUsbIoWindow::escapeDoesNotClose() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    QTest::keyClick(rig.io->DevListBox, Qt::Key_Escape);
    QTest::keyClick(rig.io->DevListBox, Qt::Key_Return);
    QVERIFY(rig.io->isVisible());
    QVERIFY(!QFile::exists(rig.ini()));
    // Return presses the button that has the focus.
    rig.io->Button1->setFocus();
    QTest::keyClick(rig.io->Button1, Qt::Key_Return);
    QVERIFY(!rig.io->isVisible());
}

// 保存 writes Edit2's text even for a refused board (PID 0x0122). With no current device it shows
// one information message and writes no CurrentDevice.
void TstUsbIoWindow::saveButton_data() {
    QTest::addColumn<int>("pid");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("written");
    QTest::addRow("ready board") << 0x0121 << true << true;
    QTest::addRow("refused board") << 0x0122 << true << true;
    QTest::addRow("no current device") << 0x0121 << false << false;
}

void TstUsbIoWindow::saveButton() {
    QFETCH(int, pid);
    QFETCH(bool, present);
    QFETCH(bool, written);
    UsbIoRig rig;
    if (present)
        rig.addBoard("/dev/hidraw0", 0x1352, uint16_t(pid));
    // Row 0 is clicked only when the board is present. Otherwise nothing is clicked, and Current
    // stays null although the receiver is listed.
    rig.backend->addDevice("/dev/hidraw1", 0x046D, 0xC52B, "Receiver");
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    if (present) {
        const QRect row0 = rig.io->DevListBox->visualItemRect(rig.io->DevListBox->item(0));
        QTest::mouseClick(rig.io->DevListBox->viewport(), Qt::LeftButton, {}, row0.center());
        QVERIFY(rig.io->Current() != nullptr);
    }
    const QString shown = rig.io->Edit2->text();

    QTest::mouseClick(rig.io->Button2, Qt::LeftButton);
    QVERIFY(!rig.io->isVisible());
    if (written) {
        QCOMPARE(rig.readIni("CurrentDevice", "CurrentDevice"), shown);
        QVERIFY(rig.messages.isEmpty());
    } else {
        QCOMPARE(rig.readIni("CurrentDevice", "CurrentDevice"), QStringLiteral("<missing>"));
        QCOMPARE(rig.messages, QStringList{QStringLiteral("デバイスが選択されていません")});
        QCOMPARE(rig.icons, QList<QMessageBox::Icon>{QMessageBox::Information});
    }
    // Closed the ordinary way, so the rest of the settings is written as well.
    QCOMPARE(rig.readIni("Watch Timer", "mS"), QStringLiteral("5"));
}

// Debug mode enables all 12 selectors together, and clearing the box disables them all again.
void TstUsbIoWindow::debugSelectorsTogether() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());
    QCOMPARE(SelectorsEnabled(*rig.io), 12);
    QVERIFY(rig.io->EditingEnabled());

    // J2 selectors have no handler: picking there writes nothing and keeps editing on.
    Pick(rig.io->J2b2, 1);
    QCOMPARE(board->writeCount(), 0);
    QVERIFY(rig.io->EditingEnabled());

    QTest::mouseClick(rig.io->CheckBox1, Qt::LeftButton);
    QCOMPARE(SelectorsEnabled(*rig.io), 0);
    QVERIFY(!rig.io->EditingEnabled());
}

void TstUsbIoWindow::eachSelectorItsOwnBit_data() {
    QTest::addColumn<int>("bit");
    for (int n = 0; n < 8; ++n)
        QTest::addRow("J1b%d", n) << n;
}

// The preset 0x5A has bits 1, 3, 4 and 6 set, so each bit is tested with set and clear neighbours.
// For bit 0 the port goes to 0x5B and back to 0x5A; for bit 1 it stays at 0x5A and then becomes
// 0x58.
void TstUsbIoWindow::eachSelectorItsOwnBit() {
    QFETCH(int, bit);
    // No board: nothing is written, so editing stays on and every change lands in TxPortJ1.
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());
    rig.io->TxPortJ1 = 0x5A;
    QComboBox* box = J1(*rig.io)[size_t(bit)];

    Pick(box, 1);
    QCOMPARE(int(rig.io->TxPortJ1), 0x5A | (1 << bit));
    Pick(box, 0);
    QCOMPARE(int(rig.io->TxPortJ1), 0x5A & ~(1 << bit));
    QVERIFY(rig.io->EditingEnabled());
}

// Each pick writes the whole port at once: J1b2 high gives 0x04, J1b3 high gives 0x0C, and J1b2
// low gives 0x08. Editing stays on throughout.
void TstUsbIoWindow::debugEditingWritesEveryChange() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());

    Pick(rig.io->J1b2, 1);
    Pick(rig.io->J1b3, 1);
    Pick(rig.io->J1b2, 0);
    QCOMPARE(board->writes(), (std::vector<QByteArray>{PortWrite(0x04), PortWrite(0x0C), PortWrite(0x08)}));
    QVERIFY(rig.io->EditingEnabled());
    // The low byte shown ends at 0x08, the last value written.
    QCOMPARE(Shown(*rig.io) & 0xFF, 0x08);

    // What the selectors show is what is saved.
    rig.io->close();
    // After closing, only J1-3 is saved as 1, matching the selectors.
    for (int n = 0; n < 8; ++n)
        QCOMPARE(rig.readIni("OUT PORT INI", QStringLiteral("J1-%1").arg(n)), n == 3 ? "1" : "0");
}

void TstUsbIoWindow::inputDuringDebugEditingShown() {
    UsbIoRig rig;
    auto board = rig.addBoard();
    rig.chooseBoard();
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());

    board->injectInput(BoardInput(0xA5, 0x06));
    QVERIFY(WaitDelivered(*board));
    // Input is shown as J2 << 8 | J1: (0xA5, 0x06) gives 0x6A5, while editing stays on.
    QCOMPARE(Shown(*rig.io), 0x6A5);
    QVERIFY(rig.io->EditingEnabled());
}

void TstUsbIoWindow::keyDownAtCloseNeverKeysLater() {
    UsbIoRig first;
    auto board = first.addBoard();
    first.chooseBoard();
    QVERIFY(first.create());
    QVERIFY(ShowWindow(*first.io));
    // Keying holds the key down with bit 6 set when the window is closed.
    QVERIFY(first.io->IOWrite(0x41));
    first.io->close();
    // 0x41 sets bits 0 and 6; on close bit 0 is saved as 0 and bit 6 as 1.
    QCOMPARE(first.readIni("OUT PORT INI", "J1-0"), QStringLiteral("0"));
    QCOMPARE(first.readIni("OUT PORT INI", "J1-6"), QStringLiteral("1"));

    // A later run, and a file that still says the key is down: a debug change of another bit keeps it up.
    UsbIoRig later;
    auto laterBoard = later.addBoard();
    QVERIFY(QFile::copy(first.ini(), later.ini()));
    later.setIni("OUT PORT INI", "J1-0", "1");
    QVERIFY(later.create());
    QVERIFY(later.showDebugging());
    // The file says J1-0=1, but bit 0 is dropped when loading, leaving 0x40.
    QCOMPARE(later.io->TxPortJ1, uint8_t(0x40));
    Pick(later.io->J1b4, 1);
    // Setting bit 4 writes 0x40 | 0x10 = 0x50, and bit 0 stays clear.
    QCOMPARE(laterBoard->lastWrite(), PortWrite(0x50));
}

void TstUsbIoWindow::settingsProblemsLogged_data() {
    QTest::addColumn<QString>("kind");
    QTest::addRow("folder in the file's place") << "folder";
    QTest::addRow("link that leads nowhere") << "dangling link";
    QTest::addRow("unreadable file") << "unreadable";
    QTest::addRow("read-only file") << "read-only";
}

// Four broken settings files. Root is skipped for the permission cases, because permission bits do
// not stop root from reading or writing. Folder, dangling link and unreadable file each log a read
// failure before the look-up's two lines; the read-only file reads fine. On close, every case logs
// one save failure naming the file.
void TstUsbIoWindow::settingsProblemsLogged() {
    QFETCH(QString, kind);
    if ((kind == "unreadable" || kind == "read-only") && ::geteuid() == 0)
        QSKIP("running as root: permission bits do not stop root");
    UsbIoRig rig;
    const QByteArray before("[Form]\nTop=10\nLeft=20\n");
    if (kind == "folder")
        QVERIFY(QDir(rig.dir.path()).mkdir("USB_IO.ini"));
    else if (kind == "dangling link")
        QVERIFY(QFile::link(rig.dir.filePath("gone.ini"), rig.ini()));
    else
        QVERIFY(WriteBytes(rig.ini(), before));
    if (kind == "unreadable")
        QVERIFY(QFile::setPermissions(rig.ini(), QFile::WriteOwner));
    if (kind == "read-only")
        QVERIFY(QFile::setPermissions(rig.ini(), QFile::ReadOwner));
    // Only the read-only file can be read, so only that case logs no read failure.
    const bool readable = kind == "read-only";

    QVERIFY(rig.create());
    QStringList events = rig.takeEvents();
    // Said before the first device check's own line, naming the file.
    QCOMPARE(events.size(), readable ? 2 : 3);
    if (!readable) {
        QVERIFY2(events[0].startsWith(QStringLiteral("設定ファイル %1 を読み込めません").arg(rig.ini())),
                 qPrintable(events[0]));
        events.removeFirst();
    }
    QCOMPARE(events, (QStringList{kNotReady, kAction}));

    QVERIFY(ShowWindow(*rig.io));
    rig.io->close();
    events = rig.takeEvents();
    QCOMPARE(events.size(), 1);
    QVERIFY2(events[0].startsWith(QStringLiteral("設定ファイル %1 を保存できません").arg(rig.ini())),
             qPrintable(events[0]));

    // The user's file is left as it was.
    if (kind == "folder")
        QVERIFY(QFileInfo(rig.ini()).isDir());
    if (kind == "dangling link") {
        QVERIFY(QFileInfo(rig.ini()).isSymLink());
        QVERIFY(!QFileInfo::exists(rig.dir.filePath("gone.ini")));
    }
    if (kind == "unreadable" || kind == "read-only") {
        // Read permission is restored so ReadBytes can compare the contents with what was written
        // before.
        QFile::setPermissions(rig.ini(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(ReadBytes(rig.ini()), before);
    }
}

// The saved position is ignored on the first show when MainForm is set: the window is centred
// within 2 pixels (Manhattan distance) of the main form's frame centre.
void TstUsbIoWindow::centredOverMainFormOnFirstShowOnly() {
    UsbIoRig rig;
    rig.setIni("Form", "Top", "5");
    rig.setIni("Form", "Left", "5");
    QVERIFY(rig.create());
    QWidget mainForm;
    mainForm.setGeometry(300, 200, 400, 300);
    mainForm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainForm));
    rig.io->MainForm = &mainForm;

    QVERIFY(ShowWindow(*rig.io));
    const QPoint centre = rig.io->frameGeometry().center();
    QVERIFY2((centre - mainForm.frameGeometry().center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));

    // On the second show, the position the window was moved to is kept, because centring happens
    // on the first show only.
    rig.io->close();
    rig.io->move(20, 30);
    QVERIFY(ShowWindow(*rig.io));
    QCOMPARE(rig.io->pos(), QPoint(20, 30));
}

// Each open list's viewport must be at least as wide as each item's size hint.
void TstUsbIoWindow::openListShowsItemsInFull() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(rig.showDebugging());
    for (QComboBox* box : AllSelectors(*rig.io)) {
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTRY_VERIFY(list->isVisible());
        for (int row = 0; row < 2; ++row) {
            const QModelIndex item = list->model()->index(row, 0);
            // As wide as the style lays the item out; narrower, its text is cut to "…".
            QVERIFY2(list->viewport()->width() >= list->sizeHintForIndex(item).width(),
                     qPrintable(QStringLiteral("%1 %2: %3 < %4")
                                    .arg(box->objectName(), box->itemText(row))
                                    .arg(list->viewport()->width())
                                    .arg(list->sizeHintForIndex(item).width())));
        }
        box->hidePopup();
    }
    // The closed selectors keep the design's size.
    QCOMPARE(rig.io->J1b0->size(), QSize(50, 16));
}

// Each group box is captured with its children hidden, so the image holds only the frame and
// caption. The frame's top line and the caption's lowest inked row are found from that image. Each
// label must then start below the line, with its ink below the caption.
void TstUsbIoWindow::bitLabelsClearOfGroupFrame() {
    UsbIoRig rig;
    QVERIFY(rig.create());
    QVERIFY(ShowWindow(*rig.io));
    for (QGroupBox* group : {rig.io->GroupBox1, rig.io->GroupBox2}) {
        // The frame and caption alone, as painted.
        const QList<QWidget*> children = group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children)
            child->hide();
        const QImage image = group->grab().toImage();
        for (QWidget* child : children)
            child->show();
        // Sampled at the centre, which is empty once the children are hidden.
        const QRgb background = image.pixel(image.width() / 2, image.height() / 2);
        // Counts pixels in row y whose grey value differs from the background's by more than 15.
        const auto ink = [&](int y, int x0, int x1) {
            int n = 0;
            for (int x = x0; x < x1; ++x) {
                const QRgb p = image.pixel(x, y);
                n += qAbs(qGray(p) - qGray(background)) > 15 ? 1 : 0;
            }
            return n;
        };
        // The frame's top line: the first row drawn across the right half.
        const int half = image.width() / 2;
        int line = -1;
        for (int y = 0; y < image.height() / 2 && line < 0; ++y) {
            // The first row in the top half where more than 80% of the columns from the middle to
            // 6 pixels short of the right edge are inked. The margin keeps the frame's right
            // corner out of the count.
            if (ink(y, half, image.width() - 6) > (image.width() - 6 - half) * 8 / 10)
                line = y;
        }
        QVERIFY2(line >= 0, qPrintable(group->objectName()));
        // The caption's ink, in the columns it is written in, apart from the line itself.
        const int captionRight = 6 + QFontMetrics(group->font()).horizontalAdvance(group->title()) + 6;
        int captionBottom = -1;
        for (int y = 0; y < image.height() / 2; ++y) {
            if ((y < line || y > line + 1) && ink(y, 4, captionRight) > 0)
                captionBottom = y;
        }
        QVERIFY2(captionBottom >= 0, qPrintable(group->objectName()));

        for (QLabel* label : group->findChildren<QLabel*>()) {
            const QFontMetrics font(label->font());
            // The ink top is the label's top plus its contents margin plus the ascent. Adding the
            // tight bounding rectangle's top, which is negative above the baseline, then gives the
            // first inked row.
            const int inkTop =
                label->y() + label->contentsRect().top() + font.ascent() + font.tightBoundingRect(label->text()).top();
            QVERIFY2(label->y() > line + 1 && inkTop > captionBottom,
                     qPrintable(QStringLiteral("%1 at %2 (ink from %3), frame line %4, caption ink to %5")
                                    .arg(label->objectName())
                                    .arg(label->y())
                                    .arg(inkTop)
                                    .arg(line)
                                    .arg(captionBottom)));
        }
    }
    // The design's half-size places stay.
    QCOMPARE(rig.io->J1Label0->pos(), QPoint(27, 16));
    // Half of the design rectangles: (54, 32) becomes (27, 16), and (40, 312, 938, 130) becomes
    // (20, 156, 469, 65).
    QCOMPARE(rig.io->GroupBox1->geometry(), QRect(20, 156, 469, 65));
}

QTEST_MAIN(TstUsbIoWindow)
#include "tst_usbio_window.moc"
