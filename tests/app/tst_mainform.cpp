// SPDX-License-Identifier: MIT
// The main window with the real USB-IO window on a fake board, the real UDP server and clients on loopback.

#include "QzServer.h"

#include "FakeHidBackend.h"
#include "FileBytes.h"
#include "HandedUdpSocket.h"
#include "KeyingServer.h"
#include "LogEcho.h"
#include "NetworkInfo.h"
#include "TitleBarPanel.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"
#include "StartLine.h"
#include "TimerExpiry.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <memory>

namespace {
// The device line saved as CurrentDevice in USB_IO.ini; its VID and PID name the same board that
// Build adds to the fake backend as 0x1352 and 0x0120.
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");
// Show waits until the first device check has logged this line or Unusable.
const QString Ready = QStringLiteral("USBデバイスを使用できます");
const QString Unusable = QStringLiteral("USBデバイスを使用できません");
// Logged when the UDP server starts listening; NotReady is logged when a start is refused because
// the board is not ready.
const QString Started = QStringLiteral("起動しました");
const QString NotReady = QStringLiteral("USB-IO は準備できていません");
// Every client binds and sends on loopback, so the peer addresses in log lines are this address.
const QHostAddress Loopback(QHostAddress::LocalHost);

// A session's key count up to its time, which is the loopback's.
QString SummaryStart(const TPeer& peer, int keyDowns) {
    // Zero is passed for the time, then everything from the last "0.0" on is cut, leaving a prefix
    // that matches whatever time the real session took; without a "0.0" lastIndexOf gives -1 and
    // left keeps the whole line.
    const QString line = TKeying::SessionSummaryLine(peer, keyDowns, 0);
    return line.left(line.lastIndexOf(QStringLiteral("0.0")));
}

quint16 FreeUdpPort() {
    // Port 0 lets the system pick a free port; the probe releases it on return, so the port is
    // only likely to stay free, and 0 means the bind failed.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress)) {
        return 0;
    }
    return probe.localPort();
}

bool PortIsFree(quint16 port) {
    QUdpSocket probe;
    // An exclusive bind fails while any socket holds the port, which is how tests see that the
    // server still keeps it.
    return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

void WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    // QVERIFY here leaves only this helper: the calling test goes on after a failed open, with the
    // failure already recorded.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncate drops whatever the file held before, so each call sets the whole content.
    file.write(text.toUtf8());
}

QStringList FileLines(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as no lines.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Both LF and CR LF endings split, and blank lines are dropped, so comparisons see only
    // section and key lines.
    return QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}

// A remote client on loopback.
class TClient {
public:
    // Port 0 gives each client its own port, so the server can tell two clients apart by it.
    TClient() { socket.bind(Loopback, 0); }

    void Send(const QByteArray& bytes, quint16 port) { socket.writeDatagram(bytes, Loopback, port); }

    // The next datagram received, or an empty one after a generous wait.
    QNetworkDatagram Receive() {
        // Waits only when nothing is queued, for up to 10 seconds; an empty datagram on time-out
        // lets the comparisons fail instead of hanging.
        if (!socket.hasPendingDatagrams()) {
            QSignalSpy spy(&socket, &QUdpSocket::readyRead);
            spy.wait(10000);
        }
        return socket.hasPendingDatagrams() ? socket.receiveDatagram() : QNetworkDatagram();
    }

    QByteArray Exchange(const QByteArray& bytes, quint16 port) {
        // The reply is the next datagram from any sender, so a client must have nothing else
        // queued when it calls this.
        Send(bytes, port);
        return Receive().data();
    }

    // Public so tests can read its local port and check for pending datagrams.
    QUdpSocket socket;
};
} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpOrder();
    void layout_data();
    void layout();
    void look();
    void tabOrder();
    void firstStartWithoutSettings();
    void startUpWarnings_data();
    void startUpWarnings();
    void clickWhileRunningChangesNothing();
    void clickWithoutBoardLogsEveryTime();
    void portInUseLeavesServerStopped();
    void portBox_data();
    void portBox();
    void boardLostEndsTheSessionWithStop();
    void portBoxReadAtRestart();
    void idBoxReadAtNextStart();
    void stopToClientInControlAtExit_data();
    void stopToClientInControlAtExit();
    void stopToLastPeerWhenNobodyLoggedIn();
    void releaseLostWhileAwayReachesReturningBoard();
    void nothingSentWithoutPeer();
    void stopFailureStillSavesSettings();
    void logClearedFromMenu();
    void idMaskedAndNeverLogged();
    void usbButtonOpensBoardWindow();
    void settingsFileProblemsLogged_data();
    void settingsFileProblemsLogged();
    void boardGoneWithoutHotPlugStopsServer();
    void buttonClickReachesTheWindow();
    void idBoxTakesEffectWhenEditingFinished();
    void portBoxRefusedWhenEditingFinished();
    void debugKeyDownTimedOut();
    void debugKeyDownReleasedAtExit();

private:
    // Writes the settings files and builds the two windows as the program does; `show` then runs the
    // first device check.
    void Build(bool withSettings = true);
    void Show();
    // Exit as the program does: the board window first, then the main window.
    void Exit();
    void Unplug();
    void Plug();
    // Counts lines equal to the whole text, not lines that contain it.
    int Count(const QString& line) const { return Lines().count(line); }
    // The line naming the board in use has tests of its own.
    QStringList Lines() const {
        // The negative look-ahead keeps each line that does not begin with the board-in-use
        // prefix; only those lines go on to WithoutAddresses.
        return WithoutAddresses(FForm->Memo1->Text()
                                    .split(u'\n', Qt::SkipEmptyParts)
                                    .filter(QRegularExpression(QStringLiteral("^(?!使用する USB-IO: )"))));
    }
    // The port the server's socket is bound to, read from the server itself rather than from the
    // settings.
    quint16 ListeningPort() const { return FForm->IdUDPServer1->BoundPort(); }
    // The server's settings file inside the temporary folder.
    QString ServerIni() const { return FDir->filePath(QStringLiteral("QzControlServer.ini")); }
    // Byte 3 of the last report written to the fake board, which tests compare with the key byte a
    // client sent; bit 0 is the one that drops when the key is released, as 0x83 becomes 0x82.
    uint8_t LastJ1() const { return uint8_t(FBoard->lastWrite().at(3)); }

    // The folder of both settings files, new for each test and removed in cleanup only after the
    // windows have written their settings.
    std::unique_ptr<QTemporaryDir> FDir;
    // The server's port, bound here and handed to the next Build, so that tests running at the same time never
    // meet on a port.
    std::unique_ptr<THandedUdpSocket> FSocket;
    // The port of FSocket, written into the settings file by Build and expected as the listening
    // port.
    quint16 FPort = 0;
    // The ID written by Build; tests check that the "secret" in it never reaches the log.
    QString FID = QStringLiteral("JA1-secret");
    // Views of the backend and change source that Build moves into the board window; tests use
    // them to add or remove devices and to fire change notices.
    FakeHidBackend* FBackend = nullptr;
    ManualChangeSource* FSource = nullptr;
    // The fake board currently plugged in, replaced by each Plug so that later checks read the new
    // device's writes.
    std::shared_ptr<FakeHidDevice> FBoard;
    // Build creates these in this order because the form is given the server and the board window
    // is given the form; Exit ends them in the reverse order.
    std::unique_ptr<TKeyingServer> FServer;
    std::unique_ptr<TQZ_MainForm> FForm;
    std::unique_ptr<TUSB_IO> FUsbIo;
    // Text of every message either window would have shown in a box; many tests expect it to stay
    // empty.
    QStringList FMessages;
    // Number of re-plugs so far, which numbers each new device path.
    int FPlugCount = 0;
};

void MainFormTest::init() {
    // A fresh folder and a fresh handed socket per test, so no test sees another's settings or
    // port.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FSocket = std::make_unique<THandedUdpSocket>();
    FPort = FSocket->Port();
    // Port 0 means no port could be bound, and every later network check would be meaningless.
    QVERIFY(FPort != 0);
    FMessages.clear();
}

void MainFormTest::cleanup() {
    // Exit first, so settings are saved while the folder still exists; resetting an empty pointer
    // does nothing, so tests that already called Exit are covered.
    Exit();
    FBoard.reset();
    FDir.reset();
}

void MainFormTest::Build(bool withSettings) {
    const QString folder = FDir->path() + u'/';
    if (withSettings) {
        // The saved board line points at the fake board, so the first device check finds it ready.
        WriteFile(folder + QStringLiteral("USB_IO.ini"),
                  QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine));
        // Left, Top, Port, ID and a 7-second time-out, which startUpOrder reads back from the
        // running window.
        WriteFile(
            ServerIni(),
            QStringLiteral("[SERVER]\nLeft=40\nTop=30\nPort=%1\nID=%2\n[TxTimeOut]\nTime(S)=7\n").arg(FPort).arg(FID));
    }
    auto backend = std::make_unique<FakeHidBackend>();
    FBackend = backend.get();
    // The first board is at /dev/hidraw3; Plug uses /dev/hidraw11 and on, so old and new paths
    // never meet.
    FBoard = FBackend->addDevice("/dev/hidraw3", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    auto source = std::make_unique<ManualChangeSource>();
    FSource = source.get();

    FServer = std::make_unique<TKeyingServer>();
    // With a handed socket the server adopts that already bound descriptor; without one, -1 skips
    // this and the server binds the port itself.
    if (const qintptr socket = FSocket ? FSocket->Hand() : -1; socket >= 0)
        QVERIFY(FServer->Udp->Adopt(socket));
    // The form takes the server by reference, so the server is built first and ended last.
    FForm = std::make_unique<TQZ_MainForm>(folder, *FServer);
    // Messages go to FMessages instead of a box that would stop the test.
    FForm->ShowMessage = [this](const QString& text) { FMessages << text; };
    FUsbIo = std::make_unique<TUSB_IO>(folder, std::move(backend), std::move(source), FForm.get());
    // The form learns of the board window only once both exist.
    FForm->SetUsbIo(FUsbIo.get());
    FUsbIo->ShowMessage = [this](QMessageBox::Icon, const QString& text) { FMessages << text; };
}

void MainFormTest::Show() {
    // Showing the form is what starts the first device check.
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    // The first device check ends in one of these lines.
    QTRY_VERIFY(Count(Ready) + Count(Unusable) > 0);
}

void MainFormTest::Exit() {
    FUsbIo.reset();
    FForm.reset();
    // The server goes last, after the form that refers to it.
    FServer.reset();
}

void MainFormTest::Unplug() {
    // The device is removed and then the change source fires, as a hot-plug service would report
    // it; the wait ends once the board window sees the board gone.
    FBackend->removeDevice(FBoard->info().path);
    FSource->fire();
    QTRY_VERIFY(!FUsbIo->Ready());
}

void MainFormTest::Plug() {
    // A board plugged in again is a new device to the system.
    FBoard = FBackend->addDevice("/dev/hidraw" + std::to_string(10 + ++FPlugCount), 0x1352, 0x0120,
                                 QStringLiteral("USB-IO"));
    // The first Plug gives /dev/hidraw11 and the second /dev/hidraw12, since ++FPlugCount runs
    // before the addition.
    FSource->fire();
    // Waits until the board window reports the new board ready.
    QTRY_VERIFY(FUsbIo->Ready());
}

void MainFormTest::startUpOrder() {
    Build();
    // Nothing has reached the log before the window is shown ...
    QVERIFY(FForm->Memo1->Text().isEmpty());
    // The board window has no log to write to until the form is shown.
    QVERIFY(FUsbIo->ParentMemo.isNull());
    FForm->show();
    // Showing hands the board window the form's log and ready action.
    QCOMPARE(FUsbIo->ParentMemo.data(), FForm->Memo1);
    QCOMPARE(FUsbIo->ReadyACtion.data(), FForm->ReadyAction);
    // ... and the first device check runs from the loop, after the showing.
    QVERIFY(FForm->Memo1->Text().isEmpty());
    // Settings without problems give exactly these two lines: board ready, then server started.
    QTRY_COMPARE(Lines(), (QStringList{Ready, Started}));
    QVERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(ListeningPort(), FPort);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動中"));
    // Left=40 and Top=30 from the settings file.
    QCOMPARE(FForm->pos(), QPoint(40, 30));
    QCOMPARE(FForm->TxTimeOut, 7);
    QCOMPARE(FForm->ID, FID);
    TNetworkInfo info;
    GetNetworkInfo(info);
    // Label3 shows the machine's own address as GetNetworkInfo reports it.
    QCOMPARE(FForm->Label3->text(), info.IPAddress);
}

void MainFormTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("grows"); // a label: at least this size

    // Rectangles are x, y, width and height; for label rows only the position is exact and the
    // size a minimum, since the text sets a label's size.
    QTest::addRow("Label3") << "Label3" << QRect(52, 80, 20, 27) << true;
    QTest::addRow("Label1") << "Label1" << QRect(32, 153, 52, 27) << true;
    QTest::addRow("Edit1") << "Edit1" << QRect(98, 143, 114, 35) << false;
    QTest::addRow("Label2") << "Label2" << QRect(56, 205, 23, 27) << true;
    QTest::addRow("Edit2") << "Edit2" << QRect(98, 197, 114, 35) << false;
    QTest::addRow("Memo1") << "Memo1" << QRect(260, 137, 354, 308) << false;
    QTest::addRow("yxButton1") << "yxButton1" << QRect(62, 283, 150, 52) << false;
    QTest::addRow("yxButton3") << "yxButton3" << QRect(62, 377, 150, 52) << false;
    QTest::addRow("yxButton4") << "yxButton4" << QRect(450, 440, 150, 52) << false;
    QTest::addRow("TitleBarPanel1") << "TitleBarPanel1" << QRect(0, 0, 659, 58) << false;
}

void MainFormTest::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(bool, grows);
    Build();
    Show();
    // Controls are found by object name, so the names in the rows must stay the widgets' object
    // names.
    auto* control = FForm->findChild<QWidget*>(name);
    QVERIFY(control);
    if (grows) {
        QCOMPARE(control->pos(), geometry.topLeft());
        QVERIFY(control->width() >= geometry.width() && control->height() >= geometry.height());
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
}

void MainFormTest::look() {
    Build();
    Show();
    QCOMPARE(FForm->windowTitle(), QStringLiteral("QZ REMOTE SERVER V4.1"));
    QCOMPARE(FForm->size(), QSize(659, 503));
    // Equal minimum and maximum sizes fix the window at 659 by 503.
    QCOMPARE(FForm->minimumSize(), FForm->maximumSize());
    QVERIFY(FForm->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!FForm->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    // Converted to RGB32 so each pixel compares as an opaque colour.
    const QImage image = FForm->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background(60, 60, 60);
    QCOMPARE(QColor(image.pixel(20, 100)), background);  // the form
    QCOMPARE(QColor(image.pixel(640, 480)), background); // bottom right, below the log
    QCOMPARE(QColor(image.pixel(5, 5)), background);     // the title bar
    // 40 pixels right of Edit1's centre is still inside the box (centre x 155, right edge 212), so
    // the box shares the form's background.
    QCOMPARE(QColor(image.pixel(FForm->Edit1->geometry().center() + QPoint(40, 0))), background);
    // The log's own background, where its few start-up lines do not reach.
    QCOMPARE(QColor(image.pixel(FForm->Memo1->geometry().bottomLeft() + QPoint(12, -12))), background);
    // Start and USB buttons are drawn; the clear button is not.
    QVERIFY(!FForm->yxButton4->isVisible());
    QCOMPARE(FForm->yxButton3->CaptionA()->Caption(), QStringLiteral("ＵＳＢ"));
    QCOMPARE(FForm->yxButton4->CaptionA()->Caption(), QStringLiteral("クリア"));
    // The start button's centre differs from the background, so the button was painted.
    QVERIFY(QColor(image.pixel(FForm->yxButton1->geometry().center())) != background);

    QCOMPARE(QFontInfo(FForm->Edit1->font()).pixelSize(), 22);
    QCOMPARE(FForm->Label1->text(), QStringLiteral("ポート"));
    QCOMPARE(FForm->Label2->text(), QStringLiteral("ID"));
    QCOMPARE(FForm->Label1->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(FForm->Edit1->palette().color(QPalette::Text), QColor(Qt::white));
    for (TyxButton* button : {FForm->yxButton1, FForm->yxButton3, FForm->yxButton4}) {
        QCOMPARE(button->Font().Font.pixelSize(), 24);
        QCOMPARE(button->Font().Color, clBlack);
        QCOMPARE(button->CaptionTop(), 7);
        QVERIFY(!button->CaptionVertCenter());
        QCOMPARE(button->Image()->Top(), 0);
        QCOMPARE(button->PsFont().Color, clWindowText);
        // The start button's pressed-state font is 21 pixels; the other two use 11.
        QCOMPARE(button->PsFont().Font.pixelSize(), button == FForm->yxButton1 ? 21 : 11);
    }
    QCOMPARE(FForm->yxButton1->PsGradBeginColor(), clBtnFace);
    QCOMPARE(FForm->yxButton1->PsGradEndColor(), RGB(255, 117, 117));
    QCOMPARE(FForm->yxButton1->GroupIndex(), 1);
    QVERIFY(FForm->yxButton1->Chg_text());
    QCOMPARE(FForm->yxButton3->GroupIndex(), 0);
}

void MainFormTest::tabOrder() {
    Build();
    Show();
    FForm->activateWindow();
    QTRY_VERIFY(FForm->isActiveWindow());
    FForm->Edit1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), FForm->Edit1);
    // From Edit1, six Tab presses pass through these widgets in turn and wrap back to Edit1.
    const QList<QWidget*> expected{FForm->Memo1,     FForm->Edit2,     FForm->IDRevealButton,
                                   FForm->yxButton1, FForm->yxButton3, FForm->Edit1};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), next);
    }
}

void MainFormTest::firstStartWithoutSettings() {
    Build(false);
    Show();
    QCOMPARE(FForm->pos(), QPoint(0, 0));
    // Without a settings file the port box shows the default 50004, the ID box is empty and the
    // time-out is 5.
    QCOMPARE(FForm->Edit1->text(), QStringLiteral("50004"));
    QCOMPARE(FForm->Edit2->text(), QString());
    QCOMPARE(FForm->TxTimeOut, 5);
    // No board chosen yet: the server waits. The empty ID lets anyone in, and the log says so first.
    QCOMPARE(Lines(), (QStringList{QStringLiteral("IDが空です。誰でも接続できます"), Unusable, NotReady}));
    QVERIFY(!FForm->IdUDPServer1->Active());
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動"));
    // Ending the program writes the defaults it used, in this order.
    Exit();
    QCOMPARE(FileLines(ServerIni()),
             (QStringList{"[SERVER]", "Left=0", "Top=0", "Port=50004", "ID=", "[TxTimeOut]", "Time(S)=5"}));
    QVERIFY(FMessages.isEmpty());
}

void MainFormTest::startUpWarnings_data() {
    QTest::addColumn<QString>("timeOut"); // Time(S) in the file
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("used");
    QTest::addColumn<QStringList>("warnings");

    QTest::addRow("in range") << "7"
                              << "JA1-secret" << 7 << QStringList();
    QTest::addRow("zero: no time-out") << "0"
                                       << "JA1-secret" << 0 << QStringList();
    QTest::addRow("one hour") << "3600"
                              << "JA1-secret" << 3600 << QStringList();
    // A negative time-out falls back to 5 and one above 3600 is capped at 3600, while 0 and 3600
    // themselves are kept.
    QTest::addRow("negative: the default")
        << "-3"
        << "JA1-secret" << 5
        << QStringList{QStringLiteral("送信タイムアウト -3 秒は負の値のため、既定の 5 秒にします")};
    QTest::addRow("above an hour: capped")
        << "86400"
        << "JA1-secret" << 3600
        << QStringList{QStringLiteral("送信タイムアウト 86400 秒は長すぎるため、3600 秒（1時間）にします")};
    QTest::addRow("empty ID") << "7"
                              << "" << 7 << QStringList{QStringLiteral("IDが空です。誰でも接続できます")};
    // With both problems, the time-out warning comes before the empty-ID warning.
    QTest::addRow("both") << "-1"
                          << "" << 5
                          << QStringList{QStringLiteral("送信タイムアウト -1 秒は負の値のため、既定の 5 秒にします"),
                                         QStringLiteral("IDが空です。誰でも接続できます")};
}

void MainFormTest::startUpWarnings() {
    QFETCH(QString, timeOut);
    QFETCH(QString, id);
    QFETCH(int, used);
    QFETCH(QStringList, warnings);
    // Files are written here without Left and Top, and Build(false) leaves them as they are.
    WriteFile(FDir->filePath(QStringLiteral("USB_IO.ini")),
              QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine));
    WriteFile(ServerIni(),
              QStringLiteral("[SERVER]\nPort=%1\nID=%2\n[TxTimeOut]\nTime(S)=%3\n").arg(FPort).arg(id, timeOut));
    Build(false);
    // The time-out is settled while the windows are built, before any showing.
    QCOMPARE(FForm->TxTimeOut, used);
    // Written once, before anything else of the run.
    QCOMPARE(Lines(), warnings);
    Show();
    QCOMPARE(Lines(), (warnings + QStringList{Ready, Started}));
    // What the program used is what it keeps.
    Exit();
    // The value saved is the one in use, so -3 is saved as 5 and 86400 as 3600.
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("Time(S)=%1").arg(used)));
}

void MainFormTest::clickWhileRunningChangesNothing() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    const QStringList before = Lines();
    // A new port in the box must not move a server that is already running.
    FForm->Edit1->setText(QString::number(FreeUdpPort()));
    QTest::mouseClick(FForm->yxButton1, Qt::LeftButton);
    QCOMPARE(Lines(), before);
    QCOMPARE(ListeningPort(), FPort);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動中"));
}

void MainFormTest::clickWithoutBoardLogsEveryTime() {
    Build();
    // The board is gone before the first check, so the server is never started.
    FBackend->removeDevice(FBoard->info().path);
    Show();
    QCOMPARE(Count(NotReady), 1);
    // Counting starts at 2 because Show's check already logged NotReady once; each click adds one
    // more.
    for (int click = 2; click <= 4; ++click) {
        if (click < 4) {
            QTest::mouseClick(FForm->yxButton1, Qt::LeftButton);
        } else {
            // Enter on the focused button is a click as well.
            QCOMPARE(FForm->focusWidget(), FForm->yxButton1);
            QTest::keyClick(FForm->yxButton1, Qt::Key_Return);
        }
        QCOMPARE(Count(NotReady), click);
        QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動"));
        QVERIFY(!FForm->IdUDPServer1->Active());
    }
}

void MainFormTest::portInUseLeavesServerStopped() {
    // Another program holds the port before the server starts.
    QUdpSocket holder;
    // The handed descriptor goes to this socket instead of the server, so the port is held when
    // the server first tries it.
    QVERIFY(holder.setSocketDescriptor(FSocket->Hand(), QAbstractSocket::BoundState));
    QCOMPARE(holder.localPort(), FPort);
    Build();
    FForm->show();
    // The failure is shown with the socket layer's own words, and nothing else changes.
    QTRY_COMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages.first().contains(QStringLiteral("in use"), Qt::CaseInsensitive), qPrintable(FMessages.first()));
    // The board is ready, so only the port stands in the way.
    QVERIFY(FUsbIo->Ready());
    QVERIFY(!FForm->IdUDPServer1->Active());
    QCOMPARE(Count(Started), 0);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動"));
    // The box keeps the port that failed.
    QCOMPARE(FForm->Edit1->text(), QString::number(FPort));

    // Once the port is free, the start button starts the server.
    holder.close();
    QTest::mouseClick(FForm->yxButton1, Qt::LeftButton);
    QVERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(Count(Started), 1);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動中"));
    TClient client;
    // The first datagram is the ID, answered "OK" when it matches.
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
}

void MainFormTest::portBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("port");

    // Text that is not a port from 1 to 65535 shows as the default 50004, which the server then
    // uses.
    QTest::addRow("not a number") << "abc"
                                  << "50004" << 50004;
    QTest::addRow("above 65535, never reduced") << "70000"
                                                << "50004" << 50004;
    QTest::addRow("negative") << "-1"
                              << "50004" << 50004;
    QTest::addRow("zero") << "0"
                          << "50004" << 50004;
    QTest::addRow("highest") << "65535"
                             << "65535" << 65535;
}

void MainFormTest::portBox() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, port);
    // The server gets the port of the case bound, and keeps it once the box names it.
    FSocket = std::make_unique<THandedUdpSocket>(quint16(port));
    // Port 0 means the row's port could not be bound here, so the row cannot run.
    if (FSocket->Port() == 0) {
        QSKIP("the port of this case is taken on this machine");
    }
    Build();
    // Without the board the server stays stopped, so the box text is read at the start that Plug
    // brings.
    FBackend->removeDevice(FBoard->info().path);
    Show();
    FForm->Edit1->setText(text);
    Plug();
    QVERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(FForm->Edit1->text(), shown);
    if (port > 0) {
        QCOMPARE(int(ListeningPort()), port);
    }
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), ListeningPort()), QByteArray("OK"));
    // The box is saved as it is shown.
    Exit();
    // The saved port is the box text as shown, 50004 for the refused rows.
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("Port=") + shown));
}

void MainFormTest::boardLostEndsTheSessionWithStop() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    // A one-byte datagram after the login is a key byte; it reaches the board as J1.
    client.Send(QByteArray(1, '\x01'), FPort);
    QTRY_VERIFY(FBoard->writeCount() > 0 && LastJ1() == 0x01);

    // The client learns that nothing is keyed any more, and its session ends.
    Unplug();
    QCOMPARE(client.Receive().data(), QByteArray("STOP"));
    const QString stopSent = TKeyingServer::StopSentLine(Loopback.toString(), client.socket.localPort());
    const TPeer peer{Loopback.toString(), client.socket.localPort()};
    // The last five lines: board unusable, session end, session summary, STOP sent and NotReady;
    // the summary carries a time, so only its start is compared before it is taken out.
    QStringList last = Lines().mid(Lines().size() - 5);
    QVERIFY2(last.at(2).startsWith(SummaryStart(peer, 1)), qPrintable(last.join(u'|')));
    last.removeAt(2);
    QCOMPARE(last, (QStringList{Unusable, TKeying::SessionEndLine(TKeying::TSessionEnd::BoardGone, peer), stopSent,
                                NotReady}));
    QVERIFY(!FForm->IdUDPServer1->Active());
    QVERIFY(!FForm->ID_confirm);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動"));
    // The port stays the server's while the board is away: nobody else can take it, and whatever is sent to
    // it meanwhile goes unanswered.
    QVERIFY(!PortIsFree(FPort));
    TClient stranger;
    // A datagram to the stopped server is counted as dropped and gets no reply.
    const quint64 dropped = FForm->IdUDPServer1->DroppedCount();
    stranger.Send(FID.toUtf8(), FPort);
    QTRY_COMPARE(FForm->IdUDPServer1->DroppedCount(), dropped + 1);
    QVERIFY(!stranger.socket.hasPendingDatagrams());

    Plug();
    QCOMPARE(Lines().mid(Lines().size() - 2), (QStringList{Ready, Started}));
    QVERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動中"));
    // A new login first; then the key bytes reach the new board.
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    client.Send(QByteArray(1, '\x03'), FPort);
    QTRY_VERIFY(FBoard->writeCount() > 0 && LastJ1() == 0x03);
}

void MainFormTest::portBoxReadAtRestart() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    // Changing the box while running takes effect only when the server starts again.
    const quint16 second = FreeUdpPort();
    FForm->Edit1->setText(QString::number(second));
    TClient client;
    // Still the old port until the server starts again.
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    Unplug();
    QCOMPARE(client.Receive().data(), QByteArray("STOP"));
    Plug();
    // Plug restarts the server, which reads the box then.
    QCOMPARE(ListeningPort(), second);
    QCOMPARE(client.Exchange(FID.toUtf8(), second), QByteArray("OK"));
}

void MainFormTest::idBoxReadAtNextStart() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    // setText does not finish editing, so the running server still compares with the old ID.
    FForm->Edit2->setText(QStringLiteral("new-id"));
    TClient client;
    QCOMPARE(client.Exchange("new-id", FPort), QByteArray("NO"));
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    Exit();
    // Exit saves the box as it stands.
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("ID=new-id")));

    // The next start compares with the saved ID.
    FSocket = std::make_unique<THandedUdpSocket>();
    FPort = FSocket->Port();
    // A file with only Port and ID, which Build(false) keeps.
    WriteFile(ServerIni(), QStringLiteral("[SERVER]\nPort=%1\nID=new-id\n").arg(FPort));
    Build(false);
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(FForm->Edit2->text(), QStringLiteral("new-id"));
    TClient second;
    QCOMPARE(second.Exchange(FID.toUtf8(), FPort), QByteArray("NO"));
    QCOMPARE(second.Exchange("new-id", FPort), QByteArray("OK"));
}

void MainFormTest::stopToClientInControlAtExit_data() {
    QTest::addColumn<bool>("boardLost");
    QTest::addColumn<bool>("sessionEnded");
    QTest::addRow("server running") << false << false;
    QTest::addRow("server stopped after the board was lost") << true << false;
    QTest::addRow("session ended by the client's own wrong ID") << false << true;
}

void MainFormTest::stopToClientInControlAtExit() {
    QFETCH(bool, boardLost);
    QFETCH(bool, sessionEnded);
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient keying;
    TClient stranger;
    QCOMPARE(keying.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    if (sessionEnded) {
        // A wrong ID from the logged-in client ends its session with "NO".
        QCOMPARE(keying.Exchange("wrong", FPort), QByteArray("NO"));
    }
    // A stranger heard from last does not take "STOP" away from the client that was in control.
    QCOMPARE(stranger.Exchange("wrong", FPort), QByteArray("NO"));
    if (boardLost) {
        Unplug();
        QVERIFY(!FForm->IdUDPServer1->Active());
    }
    Exit();
    // STOP comes from the server's port to the client that was in control, whether the server was
    // running, stopped by the lost board, or its session had ended.
    const QNetworkDatagram stop = keying.Receive();
    QCOMPARE(stop.data(), QByteArray("STOP"));
    QCOMPARE(stop.senderPort(), int(FPort));
    QVERIFY(!stranger.socket.hasPendingDatagrams());
    QVERIFY(FMessages.isEmpty());
}

void MainFormTest::stopToLastPeerWhenNobodyLoggedIn() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient first;
    TClient last;
    QCOMPARE(first.Exchange("wrong", FPort), QByteArray("NO"));
    QCOMPARE(last.Exchange("wrong too", FPort), QByteArray("NO"));
    // Nobody logged in, so STOP goes to the last peer heard from, and the earlier one gets
    // nothing.
    Exit();
    QCOMPARE(last.Receive().data(), QByteArray("STOP"));
    QVERIFY(!first.socket.hasPendingDatagrams());
}

void MainFormTest::releaseLostWhileAwayReachesReturningBoard() {
    Build();
    // A one-second time-out, set before showing; after Unplug the timer must not be running.
    FForm->TxTimeOut = 1;
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    client.Send(QByteArray(1, '\x83'), FPort);
    QTRY_VERIFY(FBoard->writeCount() > 0 && LastJ1() == 0x83);

    // The board goes while the key is down: the session ends, and its release reaches nothing.
    Unplug();
    QVERIFY(!FForm->ID_confirm);
    QVERIFY(!FForm->TxTimer->isActive());

    // The board that comes back, powered or not, gets the key line up before anything else.
    Plug();
    // Exactly one write reaches the new board, and its J1 is 0x82: the last state 0x83 with bit 0
    // dropped.
    QTRY_COMPARE(FBoard->writeCount(), 1);
    QCOMPARE(LastJ1(), 0x82);
    QCOMPARE(Lines().mid(Lines().size() - 2), (QStringList{Ready, Started}));
}

void MainFormTest::nothingSentWithoutPeer() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    QVERIFY(!FForm->IdUDPServer1->HasPeer());
    // A client that never sent anything; at exit no datagram may reach it.
    TClient bystander;
    QSignalSpy received(&bystander.socket, &QUdpSocket::readyRead);
    Exit();
    // 300 ms with no datagram is taken as none sent.
    QVERIFY(!received.wait(300));
    QVERIFY(FMessages.isEmpty());
    // Settings are still saved, with the port in use.
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("Port=%1").arg(FPort)));
}

void MainFormTest::stopFailureStillSavesSettings() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    Unplug();
    // The server keeps its port while stopped; should it ever be given up and taken by another program,
    // "STOP" cannot leave from it.
    FForm->IdUDPServer1->Close();
    QUdpSocket holder;
    // The port is now another socket's, so sending STOP at exit fails.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, FPort, QAbstractSocket::DontShareAddress));
    FForm->Edit2->setText(QStringLiteral("changed-id"));
    FForm->move(120, 90);
    Exit();
    // The failure is reported once, in a message starting with STOP, and the settings are still
    // written with the new position and ID.
    QCOMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages.first().startsWith(QStringLiteral("STOP")), qPrintable(FMessages.first()));
    QCOMPARE(FileLines(ServerIni()),
             (QStringList{"[SERVER]", "Left=120", "Top=90", QStringLiteral("Port=%1").arg(FPort), "ID=changed-id",
                          "[TxTimeOut]", "Time(S)=7"}));
}

void MainFormTest::logClearedFromMenu() {
    Build();
    Show();
    QTRY_VERIFY(!Lines().isEmpty());
    QWidget* viewport = FForm->Memo1->viewport();
    // A context-menu event on the log's viewport opens PopupMenu1 at that point.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(50, 50), viewport->mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(viewport, &menuEvent);
    QTRY_VERIFY(FForm->PopupMenu1->isVisible());
    QCOMPARE(FForm->N1->text(), QStringLiteral("クリア"));
    // Clicks the centre of the N1 item in the open menu.
    QTest::mouseClick(FForm->PopupMenu1, Qt::LeftButton, {}, FForm->PopupMenu1->actionGeometry(FForm->N1).center());
    QTRY_VERIFY(FForm->Memo1->Text().isEmpty());
    // Clearing from the menu does not bring up the hidden clear button.
    QVERIFY(!FForm->yxButton4->isVisible());
}

void MainFormTest::idMaskedAndNeverLogged() {
    Build();
    QList<QByteArray> echoed;
    // An echo attached before Show catches every line the log gets from the start.
    TLogEcho echo(FForm->Memo1, [&echoed](const QByteArray& line) { echoed << line; });
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    QCOMPARE(FForm->Edit2->echoMode(), QLineEdit::Password);
    QVERIFY(!FForm->Edit2->displayText().contains(FID));

    QTest::mouseClick(FForm->IDRevealButton, Qt::LeftButton);
    QCOMPARE(FForm->Edit2->echoMode(), QLineEdit::Normal);
    QCOMPARE(FForm->Edit2->displayText(), FID);
    QTest::mouseClick(FForm->IDRevealButton, Qt::LeftButton);
    QCOMPARE(FForm->Edit2->echoMode(), QLineEdit::Password);

    TClient client;
    // Differs from the ID only in the case of its last letter and is refused, so IDs are compared
    // with case.
    QCOMPARE(client.Exchange("JA1-secreT", FPort), QByteArray("NO"));
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    // The log is searched without case; the echoed lines are searched for the lower-case text.
    QVERIFY(!FForm->Memo1->Text().contains(QStringLiteral("secret"), Qt::CaseInsensitive));
    QVERIFY(!echoed.isEmpty());
    for (const QByteArray& line : echoed) {
        QVERIFY(!line.contains("secret"));
    }
}

void MainFormTest::usbButtonOpensBoardWindow() {
    Build();
    Show();
    QVERIFY(!FUsbIo->isVisible());
    QTest::mouseClick(FForm->yxButton3, Qt::LeftButton);
    QTRY_VERIFY(FUsbIo->isVisible());
    // Closing it leaves the main window and the server alone.
    FUsbIo->close();
    QVERIFY(FForm->isVisible());
    QVERIFY(FForm->IdUDPServer1->Active());
}

void MainFormTest::settingsFileProblemsLogged_data() {
    QTest::addColumn<QString>("kind");
    QTest::addRow("a folder in its place") << "folder";
    QTest::addRow("a link whose target appears later") << "link";
    QTest::addRow("a file others may write") << "o+w";
}

void MainFormTest::settingsFileProblemsLogged() {
    // A settings file that is there but cannot be read would leave the empty ID in force: with the board
    // ready the server still does not listen, one line says why, and nothing is written over the file.
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    if (kind == QLatin1String("link"))
        QSKIP("symbolic links are Linux's case: QFile::link makes a shortcut on Windows, to the program a plain file");
    if (kind == QLatin1String("o+w"))
        QSKIP("write access for others is a POSIX mode; Windows keeps access in lists that QFile does not set");
#endif
    const QString folder = FDir->path() + u'/';
    WriteFile(folder + QStringLiteral("USB_IO.ini"),
              QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine));
    const QString target = FDir->filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("folder")) {
        // A folder where the settings file should be.
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("QzControlServer.ini")));
    } else if (kind == QLatin1String("link")) {
        // A link to a target that does not exist yet.
        QVERIFY(QFile::link(target, ServerIni()));
    } else {
        WriteFile(ServerIni(), QStringLiteral("[SERVER]\nPort=%1\nID=%2\n").arg(FPort).arg(FID));
        // Owner read and write, plus write for others.
        QVERIFY(QFile::setPermissions(ServerIni(), QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
    }
    // Kept to show at the end that the file's bytes are unchanged.
    const QByteArray before = ReadBytes(ServerIni());
    // Nothing is handed over: whether the server binds a port is the question.
    FSocket.reset();
    Build(false);
    Show();
    QTRY_VERIFY(FUsbIo->Ready());
    const QStringList lines = Lines();
    // Exactly one line names the settings file, and it is the first line logged.
    QCOMPARE(lines.filter(QStringLiteral("設定ファイル")).size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("設定ファイル %1 を読み込めないため、接続を受け付けません（").arg(ServerIni())),
             qPrintable(lines.first()));
    QVERIFY(!FForm->IdUDPServer1->Active());
    QVERIFY(!FForm->IdUDPServer1->Bound());
    QCOMPARE(Count(Started), 0);
    // A click on start neither starts nor binds the server.
    QTest::mouseClick(FForm->yxButton1, Qt::LeftButton);
    QVERIFY(!FForm->IdUDPServer1->Active());
    QVERIFY(!FForm->IdUDPServer1->Bound());

    if (kind == QLatin1String("link")) {
        // The link's target appears while the program runs; after exit it must still hold only
        // this text.
        WriteFile(target, QStringLiteral("# the user's own file\n"));
    }
    Exit();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(ServerIni()).isDir());
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFileInfo(ServerIni()).isSymLink());
        QCOMPARE(ReadBytes(target), QByteArray("# the user's own file\n"));
    } else {
        QCOMPARE(ReadBytes(ServerIni()), before);
    }
}

void MainFormTest::boardGoneWithoutHotPlugStopsServer() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));

    // Pulled out on a system without a hot-plug service: only the next key write finds out.
    FBackend->removeDevice(FBoard->info().path);
    client.Send(QByteArray(1, '\x01'), FPort);
    // Up to 10 seconds for the failed write to stop the server.
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->IdUDPServer1->Active(), 10000);
    QVERIFY(!FUsbIo->Ready());
    const QStringList lines = Lines();
    // The write failure carries the system's error text; the lines after it are checked in order.
    const qsizetype failed = lines.indexOf(QStringLiteral("USB-IO への書き込みに失敗しました: No such device"));
    QVERIFY2(failed >= 0, qPrintable(lines.join(u'|')));
    const QString stopSent = TKeyingServer::StopSentLine(Loopback.toString(), client.socket.localPort());
    const TPeer peer{Loopback.toString(), client.socket.localPort()};
    // Five lines follow the failure: session end, the summary (compared by its start and removed),
    // STOP sent, Unusable and NotReady.
    QStringList after = lines.mid(failed + 1);
    QVERIFY2(after.size() == 5 && after.at(1).startsWith(SummaryStart(peer, 1)), qPrintable(after.join(u'|')));
    after.removeAt(1);
    QCOMPARE(after, (QStringList{TKeying::SessionEndLine(TKeying::TSessionEnd::BoardGone, peer), stopSent, Unusable,
                                 NotReady}));
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), QStringLiteral("起動"));
    QCOMPARE(client.Receive().data(), QByteArray("STOP"));
}

// The window is the buttons' form: a click writes its ModalResult there and releases the other buttons of
// its group, also when the window clicks the button from code.
void MainFormTest::buttonClickReachesTheWindow() {
    Build();
    Show();
    // A second button in the start button's group, set pushed and alternative.
    auto* partner = new TyxButton(FForm.get(), QStringLiteral("partner"));
    partner->SetTag(7);
    partner->SetGroupIndex(FForm->yxButton1->GroupIndex());
    partner->SetAlternative(true);
    partner->SetPush(true);

    FForm->SetModalResult(5);
    // Releases the partner and leaves the form's ModalResult at mrNone, replacing the 5 set just
    // before.
    FForm->ReadyActionExecute(); // clicks the start button
    QVERIFY(!partner->Push());
    QCOMPARE(FForm->ModalResult(), mrNone);

    FForm->yxButton4->SetModalResult(3);
    // yxButton4 is hidden, yet the menu click still passes its ModalResult 3 to the form.
    FForm->N1Click(); // clicks the hidden clear button
    QCOMPARE(FForm->ModalResult(), 3);
    QVERIFY(FForm->isVisible()); // a window that is not modal stays
}

namespace {
// As the operator types: focus, everything selected, the text, then Return.
void TypeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Everything selected, so the typed text replaces the box's text.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// As the user picks an item of a selector with the keyboard.
void Pick(QComboBox* box, int index) {
    box->setFocus();
    // Steps with arrow keys, one item per press, so the selector's own signals run as for a user.
    while (box->currentIndex() < index)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > index)
        QTest::keyClick(box, Qt::Key_Up);
}
} // namespace

void MainFormTest::idBoxTakesEffectWhenEditingFinished() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    TClient client;
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("OK"));
    // Key down: J1 becomes 0x81.
    client.Send(QByteArray(1, '\x81'), FPort);
    QTRY_VERIFY(FBoard->writeCount() > 0 && LastJ1() == 0x81);

    // While typing, the old ID stands.
    FForm->Edit2->setFocus();
    FForm->Edit2->selectAll();
    QTest::keyClicks(FForm->Edit2, QStringLiteral("new-id"));
    // Typing alone neither ends the session nor changes the key.
    QCOMPARE(LastJ1(), 0x81);
    QVERIFY(FForm->ID_confirm);
    QTest::keyClick(FForm->Edit2, Qt::Key_Return);

    // Finished: the old session ends with its key up, and the new ID is the one compared.
    QCOMPARE(LastJ1(), 0x80);
    QVERIFY(!FForm->ID_confirm);
    QCOMPARE(Count(TKeying::IDChangedLine()), 1);
    const TPeer peer{Loopback.toString(), client.socket.localPort()};
    QCOMPARE(Count(TKeying::SessionEndLine(TKeying::TSessionEnd::IDChanged, peer)), 1);
    // The new ID is never written to the log.
    QVERIFY(!FForm->Memo1->Text().contains(QStringLiteral("new-id")));
    QCOMPARE(client.Exchange(FID.toUtf8(), FPort), QByteArray("NO"));
    QCOMPARE(client.Exchange("new-id", FPort), QByteArray("OK"));
    // Finishing again without a change says nothing more.
    FForm->Edit2->setFocus();
    // Return without a change finishes editing again but logs no second change.
    QTest::keyClick(FForm->Edit2, Qt::Key_Return);
    QCOMPARE(Count(TKeying::IDChangedLine()), 1);
    Exit();
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("ID=new-id")));
}

void MainFormTest::portBoxRefusedWhenEditingFinished() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    QVERIFY(!FForm->Edit1->toolTip().isEmpty());
    // 70000 is above 65535: the box falls back to 50004 and one log line names both numbers.
    TypeInto(FForm->Edit1, QStringLiteral("70000"));
    QCOMPARE(FForm->Edit1->text(), QStringLiteral("50004"));
    QCOMPARE(Lines().filter(QStringLiteral("70000")).size(), 1);
    QVERIFY(Lines().filter(QStringLiteral("70000")).constFirst().contains(QStringLiteral("50004")));
    // The running server keeps its port.
    QCOMPARE(ListeningPort(), FPort);
    // A port that stands says nothing.
    const quint16 next = FreeUdpPort();
    // A valid port stays in the box, logs nothing and is saved at exit.
    TypeInto(FForm->Edit1, QString::number(next));
    QCOMPARE(FForm->Edit1->text(), QString::number(next));
    QCOMPARE(Lines().filter(QString::number(next)).size(), 0);
    Exit();
    QVERIFY(FileLines(ServerIni()).contains(QStringLiteral("Port=%1").arg(next)));
}

void MainFormTest::debugKeyDownTimedOut() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    // A one-second time-out, set after the server started, is still the one the debug timer uses.
    FForm->TxTimeOut = 1;
    FUsbIo->show();
    QVERIFY(QTest::qWaitForWindowExposed(FUsbIo.get()));
    // Turning on CheckBox1 lets the J1 bit selectors be changed by hand.
    FUsbIo->CheckBox1->click();
    QVERIFY(FUsbIo->EditingEnabled());
    // Bit 2 then bit 0 set: 0x04 | 0x01 = 0x05.
    Pick(FUsbIo->J1b2, 1);
    Pick(FUsbIo->J1b0, 1);
    QCOMPARE(LastJ1(), 0x05);

    // The period is the time-out's; its end is not waited for.
    QCOMPARE(FServer->DebugTimer->interval(), 1000);
    QVERIFY(Expire(FServer->DebugTimer));
    // The expiry clears bit 0 only, leaving 0x04, logs the time-out line once and sets J1b0's
    // selector back to 0.
    QCOMPARE(LastJ1(), 0x04);
    QCOMPARE(Count(TKeyingServer::DebugTimeOutLine()), 1);
    QCOMPARE(FUsbIo->J1b0->currentIndex(), 0);
    // Another bit changed later leaves the key line up.
    Pick(FUsbIo->J1b1, 1);
    QCOMPARE(LastJ1(), 0x06);
    // Set LOW by hand before the time-out: nothing to release, nothing logged, and no expiry left to come.
    Pick(FUsbIo->J1b0, 1);
    QVERIFY(FServer->DebugTimer->isActive());
    Pick(FUsbIo->J1b0, 0);
    // A false result shows that no expiry was pending once bit 0 was set low by hand.
    QVERIFY(!Expire(FServer->DebugTimer));
    QCOMPARE(LastJ1(), 0x06);
    QCOMPARE(Count(TKeyingServer::DebugTimeOutLine()), 1);
}

void MainFormTest::debugKeyDownReleasedAtExit() {
    Build();
    Show();
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
    // Zero means no time-out, so only the release at exit puts the key line up.
    FForm->TxTimeOut = 0;
    FUsbIo->show();
    QVERIFY(QTest::qWaitForWindowExposed(FUsbIo.get()));
    FUsbIo->CheckBox1->click();
    Pick(FUsbIo->J1b0, 1);
    // Bit 0 alone set: 0x01.
    QCOMPARE(LastJ1(), 0x01);
    // The program's first step at exit, whichever way it ends.
    FForm->ReleaseKey();
    // Bit 0 cleared leaves 0x00.
    QCOMPARE(LastJ1(), 0x00);
}

QTEST_MAIN(MainFormTest)
#include "tst_mainform.moc"
