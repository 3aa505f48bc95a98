// The program block in-process: the two windows on a fake board, the real event loop, and the two ways out
// (closing the main window, a signal) with the shutdown order they share.

#include "Program.h"

#include "FakeHidBackend.h"
#include "QzServer.h"
#include "TitleBarPanel.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <functional>
#include <memory>

namespace {
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool WriteText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}
} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingWithBoardWindowOpen();
    void signalRunsShutdown_data();
    void signalRunsShutdown();

private:
    // Runs the program; `onLine` sees every echoed log line (text without time stamp) as it is written.
    int RunProgram(const std::function<void(const QString&)>& onLine);
    QStringList ReceivedByClient();

    std::unique_ptr<QTemporaryDir> FDir;
    QString FFolder;
    quint16 FPort = 0;
    QString FUsbIni;
    QStringList FLines;
    std::unique_ptr<QUdpSocket> FClient;
    std::unique_ptr<TProgram> FProgram;
};

void ProgramTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFolder = FDir->path() + u'/';
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        FPort = probe.localPort();
    }
    FUsbIni = QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine);
    QVERIFY(WriteText(FFolder + QStringLiteral("USB_IO.ini"), FUsbIni));
    QVERIFY(WriteText(FFolder + QStringLiteral("QzControlServer.ini"),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n").arg(FPort)));
    FClient = std::make_unique<QUdpSocket>();
    QVERIFY(FClient->bind(QHostAddress::LocalHost, 0));
    FLines.clear();
}

void ProgramTest::cleanup() {
    FProgram.reset();
    FClient.reset();
    FDir.reset();
}

int ProgramTest::RunProgram(const std::function<void(const QString&)>& onLine) {
    auto backend = std::make_unique<FakeHidBackend>();
    backend->addDevice("/dev/hidraw0", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    const QRegularExpression stamped(QStringLiteral("^\\S+ \\S+ (.*)\n$"));
    FProgram = std::make_unique<TProgram>(FFolder, std::move(backend), std::make_unique<ManualChangeSource>(),
                                          [this, stamped, onLine](const QByteArray& bytes) {
                                              const QString line = stamped.match(QString::fromUtf8(bytes)).captured(1);
                                              FLines << line;
                                              onLine(line);
                                          });
    // A test that goes wrong must not hang: the loop ends after a generous while.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    const int result = FProgram->Run();
    FProgram.reset();
    return result;
}

QStringList ProgramTest::ReceivedByClient() {
    QStringList texts;
    while (FClient->hasPendingDatagrams()) {
        texts << QString::fromLatin1(FClient->receiveDatagram().data());
    }
    return texts;
}

void ProgramTest::closingWithBoardWindowOpen() {
    const int result = RunProgram([](const QString& line) {
        if (line != QStringLiteral("起動しました")) {
            return;
        }
        QTimer::singleShot(0, [] {
            QZ_MainForm->yxButton3->Click();
            QTimer::singleShot(0, [] {
                QVERIFY(USB_IO->isVisible());
                // Closed by its own title bar, as the user does.
                TTitleBarPanel* bar = QZ_MainForm->TitleBarPanel1;
                const QPoint close = bar->ButtonRect(TTitleBarPanel::TCaptionButton::Close).center();
                QTest::mouseClick(bar, Qt::LeftButton, {}, close);
            });
        });
    });
    QCOMPARE(result, 0);
    QVERIFY(!FProgram);
    // The open USB-IO window was not closed on the way out, so its settings file is as it was.
    QCOMPARE(ReadText(FFolder + QStringLiteral("USB_IO.ini")), FUsbIni);
    QVERIFY(ReadText(FFolder + QStringLiteral("QzControlServer.ini")).contains(QStringLiteral("[TxTimeOut]")));
    QCOMPARE(FLines.constLast(), QStringLiteral("停止しました"));
    QVERIFY(!QZ_MainForm && !USB_IO);
}

void ProgramTest::signalRunsShutdown_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGINT") << SIGINT;
}

void ProgramTest::signalRunsShutdown() {
    QFETCH(int, signalNumber);
    QStringList receivedWhenBoardGivenUp;
    const int result = RunProgram([&](const QString& line) {
        if (line == QStringLiteral("起動しました")) {
            QTimer::singleShot(0, [this] { FClient->writeDatagram("abc", QHostAddress::LocalHost, FPort); });
        } else if (line == QStringLiteral("IDが一致しました")) {
            QTimer::singleShot(0, [signalNumber] { std::raise(signalNumber); });
        } else if (line == QStringLiteral("停止しました")) {
            receivedWhenBoardGivenUp = ReceivedByClient();
        }
    });
    QCOMPARE(result, 0);
    // The board is given up first; "STOP" follows.
    QCOMPARE(receivedWhenBoardGivenUp, QStringList{QStringLiteral("OK")});
    if (!FClient->hasPendingDatagrams()) {
        FClient->waitForReadyRead(10000);
    }
    QCOMPARE(ReceivedByClient(), QStringList{QStringLiteral("STOP")});
    QCOMPARE(FLines, (QStringList{QStringLiteral("USBデバイスを使用できます"), QStringLiteral("起動しました"),
                                  QStringLiteral("接続先 127.0.0.1"), QStringLiteral("IDが一致しました"),
                                  QStringLiteral("停止しました")}));
    QVERIFY(ReadText(FFolder + QStringLiteral("QzControlServer.ini")).contains(QStringLiteral("Time(S)=5")));
}

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
