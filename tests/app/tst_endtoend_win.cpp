// SPDX-License-Identifier: MIT
// The built Windows program itself, headless in a folder of its own with the simulated board, and a client on
// loopback: the handshake, keying up to the transmit time-out, and each way Windows asks a program to end
// (WM_CLOSE as taskkill sends it, the session's end) releasing the key and bringing "STOP" and the saved settings.
#include "BuildPaths.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <windows.h>

#include <memory>

namespace {
const QHostAddress Loopback(QHostAddress::LocalHost);
const QByteArray TheID = "JR1-e2e-secret";
const QString Board = QStringLiteral("Simulated USB-IO Device VID=1352 PID=0120");

struct TFindWindow {
    DWORD ProcessId;
    HWND Found;
};

// The program's hidden session window: the one of its class in its process.
HWND SessionWindowOf(qint64 processId) {
    TFindWindow search{static_cast<DWORD>(processId), nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* find = reinterpret_cast<TFindWindow*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == find->ProcessId && QString::fromWCharArray(name) == QLatin1String("QzRemoteSessionWindow")) {
                find->Found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}
} // namespace

class EndToEndWinTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helpAndVersion();
    void keyingAndEnd_data();
    void keyingAndEnd();

private:
    void Start(int txTimeOut);
    QByteArray Exchange(QUdpSocket& socket, const QByteArray& bytes, int timeoutMs = 20000);
    QString Output() const { return QString::fromUtf8(FOutput); }

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FProcess;
    QByteArray FOutput;
    quint16 FPort = 0;
    std::unique_ptr<QUdpSocket> FClient;
};

void EndToEndWinTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FPort = FreeUdpPort();
    QVERIFY(FPort != 0);
    FClient = std::make_unique<QUdpSocket>();
    QVERIFY(FClient->bind(Loopback, 0));
    FOutput.clear();
}

void EndToEndWinTest::cleanup() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
    FProcess.reset();
    FClient.reset();
    FDir.reset();
}

void EndToEndWinTest::helpAndVersion() {
    QProcess process;
    process.start(TreePath(QZ_SERVER_EXECUTABLE), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(QStringLiteral("QzControlServer 4.1")));
}

QByteArray EndToEndWinTest::Exchange(QUdpSocket& socket, const QByteArray& bytes, int timeoutMs) {
    return ::Exchange(socket, Loopback, FPort, bytes, timeoutMs);
}

void EndToEndWinTest::Start(int txTimeOut) {
    // Beside the program, as a portable copy keeps them.
    const QString program = FDir->filePath(QStringLiteral("QzControlServer.exe"));
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program));
    QVERIFY(WriteStationSettings(FDir->path(), Board, FPort, QString::fromUtf8(TheID), txTimeOut));
    FProcess = std::make_unique<QProcess>();
    FProcess->setWorkingDirectory(FDir->path());
    connect(FProcess.get(), &QProcess::readyReadStandardOutput, this,
            [this] { FOutput += FProcess->readAllStandardOutput(); });
    // The lines are compared in Japanese, whatever language wine's locale would choose.
    FProcess->start(program, {QStringLiteral("--headless"), QStringLiteral("--simulate-board"),
                              QStringLiteral("--language"), QStringLiteral("ja")});
    QVERIFY2(FProcess->waitForStarted(30000), qPrintable(FProcess->errorString()));

    // Listening once a stranger's guess is answered: the handshake itself says the server is up.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Loopback, 0));
    QByteArray answer;
    for (int i = 0; i < 120 && answer.isEmpty() && FProcess->state() == QProcess::Running; ++i)
        answer = Exchange(stranger, "not-the-id", 500);
    QVERIFY2(answer == "NO", qPrintable(Output() + QString::fromUtf8(FProcess->readAllStandardError())));
}

void EndToEndWinTest::keyingAndEnd_data() {
    QTest::addColumn<QString>("how");
    QTest::addRow("WM_CLOSE, as taskkill sends it") << "close";
    QTest::addRow("the session ends") << "session";
}

void EndToEndWinTest::keyingAndEnd() {
    QFETCH(QString, how);
    Start(1);
    QCOMPARE(Exchange(*FClient, TheID), QByteArray("OK"));
    // A key held past the one-second time-out is released by the server: the byte went all the way to the key.
    FClient->writeDatagram(QByteArray(1, '\x01'), Loopback, FPort);
    QTRY_VERIFY_WITH_TIMEOUT(Output().contains(QStringLiteral("送信タイムアウトでキーを離しました")), 30000);
    FClient->writeDatagram(QByteArray(1, '\x00'), Loopback, FPort);
    FClient->writeDatagram(QByteArray(1, '\x01'), Loopback, FPort);

    QSignalSpy received(FClient.get(), &QUdpSocket::readyRead);
    if (how == "close") {
        // WM_CLOSE to the program's top-level windows, by the system's own command.
        QProcess taskkill;
        taskkill.start(QStringLiteral("taskkill"), {QStringLiteral("/PID"), QString::number(FProcess->processId())});
        QVERIFY(taskkill.waitForFinished(60000));
        QVERIFY2(taskkill.exitCode() == 0, taskkill.readAllStandardOutput() + taskkill.readAllStandardError());
        QVERIFY(FProcess->waitForFinished(60000));
        QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
        QCOMPARE(FProcess->exitCode(), 0);
    } else {
        // A process without a window of its own may not see the desktop's windows yet (wine): it joins it first.
        GetDesktopWindow();
        HWND window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = SessionWindowOf(FProcess->processId())) != nullptr, 10000);
        DWORD_PTR answer = 0;
        QVERIFY(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 20000, &answer) != 0);
        QCOMPARE(answer, DWORD_PTR(TRUE));
        // Windows ends the process right after this answer: everything must be done by then.
        QVERIFY(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 20000, &answer) != 0);
    }
    if (!FClient->hasPendingDatagrams())
        received.wait(20000);
    QVERIFY(FClient->hasPendingDatagrams());
    const QNetworkDatagram stop = FClient->receiveDatagram();
    QCOMPARE(stop.data(), QByteArray("STOP"));
    QCOMPARE(stop.senderPort(), int(FPort));

    QCOMPARE(Lines(ReadText(FDir->filePath(QStringLiteral("QzControlServer.ini")))),
             (QStringList{"[SERVER]", "Left=10", "Top=20", QStringLiteral("Port=%1").arg(FPort),
                          QStringLiteral("ID=%1").arg(QString::fromUtf8(TheID)), "[TxTimeOut]", "Time(S)=1"}));
    if (how == "session") {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
    FOutput += FProcess->readAllStandardOutput();
    QVERIFY2(Output().contains(QStringLiteral("停止しました")), qPrintable(Output()));
    QVERIFY(Output().contains(QStringLiteral("USBデバイスを使用できます")));
    QVERIFY(!Output().contains(QString::fromUtf8(TheID)));
}

QTEST_GUILESS_MAIN(EndToEndWinTest)
#include "tst_endtoend_win.moc"
