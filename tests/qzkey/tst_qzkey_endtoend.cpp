// SPDX-License-Identifier: MIT
// The built qzkey against the built server with its simulated board, both as an operator would run them: the
// handshake's answers, keying, and the "STOP" that the server's shutdown sends to a client holding the key; and
// protocol 2, qzkey's default, over IPv4 and IPv6.

#include "BuildPaths.h"
#include "HandedUdpSocket.h"
#include "NotifySocket.h"
#include "ProgramRun.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <unistd.h>

namespace {
const QByteArray TheID = "JR1-e2e-qzkey";
} // namespace

class QzKeyEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void keyingTheSimulatedBoard();
    void protocol2ByDefault_data();
    void protocol2ByDefault();

private:
    std::unique_ptr<QProcess> StartQzKey(const QStringList& command, const QByteArray& id);
    // qzkey with `arguments` as they are; waits for its end.
    std::unique_ptr<QProcess> RunQzKey(const QStringList& arguments, const QByteArray& id);
    QString ServerOutput() const { return QString::fromUtf8(FServerOutput); }
    // The built server copied to `program` in `dir`, beside settings for the simulated board, FPort and the ID.
    bool PlaceServer(const QTemporaryDir& dir, const QString& program) const {
        return QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program) &&
               WriteText(
                   dir.filePath(QStringLiteral("USB_IO.ini")),
                   QStringLiteral("[CurrentDevice]\nCurrentDevice=Simulated USB-IO Device VID=1352 PID=0120\n")) &&
               WriteText(dir.filePath(QStringLiteral("QzControlServer.ini")),
                         QStringLiteral("[SERVER]\nPort=%1\nID=%2\n").arg(FPort).arg(QString::fromUtf8(TheID)));
    }

    QByteArray FServerOutput;
    quint16 FPort = 0;
};

std::unique_ptr<QProcess> QzKeyEndToEndTest::StartQzKey(const QStringList& command, const QByteArray& id) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QZ_ID"), QString::fromUtf8(id));
    process->setProcessEnvironment(environment);
    process->setChildProcessModifier([] { ::setsid(); });
    process->start(TreePath(QZ_QZKEY_EXECUTABLE),
                   QStringList{"--protocol", "1", "--port", QString::number(FPort), "127.0.0.1"} + command);
    return process;
}

std::unique_ptr<QProcess> QzKeyEndToEndTest::RunQzKey(const QStringList& arguments, const QByteArray& id) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QZ_ID"), QString::fromUtf8(id));
    process->setProcessEnvironment(environment);
    process->start(TreePath(QZ_QZKEY_EXECUTABLE), arguments);
    process->waitForFinished(120000);
    return process;
}

void QzKeyEndToEndTest::protocol2ByDefault_data() {
    QTest::addColumn<QString>("host");
    QTest::addRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::addRow("IPv6") << QStringLiteral("::1");
}

void QzKeyEndToEndTest::protocol2ByDefault() {
    QFETCH(QString, host);
    if (host == QLatin1String("::1")) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this host has no IPv6 loopback");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FPort = FreeUdpPort();
    QVERIFY(FPort != 0);
    const QString program = dir.filePath(QStringLiteral("QzControlServer"));
    QVERIFY(PlaceServer(dir, program));
    QProcess server;
    TNotifySocket notify;
    QVERIFY(notify.IsBound());
    QProcessEnvironment serverEnvironment = QProcessEnvironment::systemEnvironment();
    serverEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    server.setProcessEnvironment(serverEnvironment);
    server.setWorkingDirectory(dir.path());
    FServerOutput.clear();
    connect(&server, &QProcess::readyReadStandardOutput, this,
            [&] { FServerOutput += server.readAllStandardOutput(); });
    server.start(program, {"--headless", "--simulate-board", "--language", "ja"});
    QVERIFY(server.waitForStarted(30000));
    // Ready once both protocols answer.
    QVERIFY2(notify.WaitFor("READY=1", 60000, [&server] { return server.state() != QProcess::NotRunning; }),
             qPrintable(ServerOutput()));
    const QStringList to{"--port", QString::number(FPort), host};

    // Without --protocol, qzkey logs in with protocol 2.
    const auto login = RunQzKey(to + QStringList{"login"}, TheID);
    QCOMPARE(login->exitCode(), 0);
    QVERIFY(login->readAllStandardOutput().startsWith("OK "));
    QVERIFY2(!login->readAllStandardError().contains("protocol 1"), "no fall-back to protocol 1");
    QTRY_VERIFY_WITH_TIMEOUT(ServerOutput().contains(QStringLiteral("のセッション")), 10000);

    const auto keyed = RunQzKey(QStringList{"--protocol", "2"} + to + QStringList{"key", "--down", "300"}, TheID);
    QCOMPARE(keyed->exitCode(), 0);
    const auto morse =
        RunQzKey(QStringList{"--protocol", "2"} + to + QStringList{"morse", "TEST", "--wpm", "40"}, TheID);
    QCOMPARE(morse->exitCode(), 0);
    const auto status = RunQzKey(QStringList{"--protocol", "2"} + to + QStringList{"status"}, TheID);
    QCOMPARE(status->exitCode(), 0);
    const QStringList told = Lines(QString::fromUtf8(status->readAllStandardOutput()));
    QVERIFY2(told.contains(QStringLiteral("board: ready")), qPrintable(told.join(u'\n')));
    QVERIFY2(told.contains(QStringLiteral("key: up (J1 0x00)")), qPrintable(told.join(u'\n')));

    // A wrong ID is never answered in protocol 2, and --protocol 2 does not fall back.
    const auto wrong =
        RunQzKey(QStringList{"--protocol", "2", "--timeout", "2000"} + to + QStringList{"login"}, "not-the-id");
    QVERIFY(wrong->exitCode() != 0);
    QVERIFY(!ServerOutput().contains(QStringLiteral("IDが違います")));

    // Protocol-1 clients are answered as before, over the same family.
    const auto old = RunQzKey(QStringList{"--protocol", "1"} + to + QStringList{"login"}, TheID);
    QCOMPARE(old->exitCode(), 0);
    QVERIFY(old->readAllStandardOutput().startsWith("OK "));

    server.terminate();
    QVERIFY(server.waitForFinished(60000));
    QCOMPARE(server.exitCode(), 0);
}

void QzKeyEndToEndTest::keyingTheSimulatedBoard() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The server's port, bound before it starts.
    THandedUdpSocket handed;
    FPort = handed.Port();
    QVERIFY(FPort != 0);
    const QString program = dir.filePath(QStringLiteral("QzControlServer"));
    QVERIFY(PlaceServer(dir, program));

    QProcess server;
    // Ready is told, as to a service manager, once the server listens.
    TNotifySocket notify;
    QVERIFY(notify.IsBound());
    QProcessEnvironment serverEnvironment = QProcessEnvironment::systemEnvironment();
    serverEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    server.setProcessEnvironment(serverEnvironment);
    server.setWorkingDirectory(dir.path());
    connect(&server, &QProcess::readyReadStandardOutput, this,
            [&] { FServerOutput += server.readAllStandardOutput(); });
    // Japanese, whatever the locale: the lines waited for are the texts as written.
    handed.Start(server, program, {"-platform", "offscreen", "--simulate-board", "--language", "ja"});
    QVERIFY(server.waitForStarted(30000));
    QVERIFY2(notify.WaitFor("READY=1", 60000, [&server] { return server.state() != QProcess::NotRunning; }),
             qPrintable(ServerOutput()));

    const auto refused = StartQzKey({"login"}, "not-the-id");
    QVERIFY(refused->waitForFinished(60000));
    QCOMPARE(refused->exitCode(), 1);
    QVERIFY(refused->readAllStandardOutput().startsWith("NO "));

    const auto morse = StartQzKey({"morse", "TEST", "--wpm", "40"}, TheID);
    QVERIFY(morse->waitForFinished(60000));
    QCOMPARE(morse->exitCode(), 0);
    QVERIFY(morse->readAllStandardOutput().startsWith("OK "));

    // A client holding the key when the server shuts down hears "STOP" and ends.
    const auto held = StartQzKey({"key", "--down", "600000"}, TheID);
    QVERIFY(held->waitForStarted(30000));
    QTRY_COMPARE_WITH_TIMEOUT(ServerOutput().count(QStringLiteral("IDが一致しました")), 2, 60000);
    server.terminate();
    QVERIFY(server.waitForFinished(60000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(held->waitForFinished(60000));
    QCOMPARE(held->exitCode(), 4);
    QCOMPARE(Lines(QString::fromUtf8(held->readAllStandardOutput())).mid(1), QStringList{"STOP"});
}

QTEST_GUILESS_MAIN(QzKeyEndToEndTest)
#include "tst_qzkey_endtoend.moc"
