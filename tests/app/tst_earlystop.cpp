// SPDX-License-Identifier: MIT
// The built program asked to stop before its event loop runs: it ends at once instead of starting up first,
// and never listens.

#include "BuildPaths.h"
#include "NotifySocket.h"
#include "ProgramRun.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

class EarlyStopTest : public QObject {
    Q_OBJECT

private slots:
    void stopDuringStartUp_data();
    void stopDuringStartUp();
};

void EarlyStopTest::stopDuringStartUp_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("SIGTERM, headless") << int(SIGTERM) << QStringList{"--headless", "--simulate-board"};
    QTest::addRow("SIGINT, headless") << int(SIGINT) << QStringList{"--headless", "--simulate-board"};
    QTest::addRow("SIGHUP, with windows") << int(SIGHUP) << QStringList{"-platform", "offscreen", "--simulate-board"};
}

void EarlyStopTest::stopDuringStartUp() {
    QFETCH(int, signalNumber);
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    const QString program = dir.filePath(QStringLiteral("QzControlServer"));
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program));
    QVERIFY(WriteText(dir.filePath(QStringLiteral("QzControlServer.ini")),
                      QStringLiteral("[SERVER]\nPort=%1\nID=early\n").arg(port)));
    TNotifySocket notify;
    QVERIFY(notify.IsBound());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    // A start-up that would take two minutes before its event loop runs.
    environment.insert(QStringLiteral("QZ_TEST_START_PAUSE_MS"), QStringLiteral("120000"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(program, arguments);
    QVERIFY(process.waitForStarted(30000));
    const auto running = [&process] { return process.state() != QProcess::NotRunning; };
    QVERIFY2(notify.WaitFor("STATUS=Pausing before the event loop", 60000, running),
             process.readAllStandardError().constData());

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    // Well within the pause: the stop did not wait for it to end.
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(stopping.elapsed() < 60000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!notify.Lines().contains("READY=1"));
    // Nothing was written over the settings it read.
    QCOMPARE(ReadText(dir.filePath(QStringLiteral("QzControlServer.ini"))),
             QStringLiteral("[SERVER]\nPort=%1\nID=early\n").arg(port));
}

QTEST_GUILESS_MAIN(EarlyStopTest)
#include "tst_earlystop.moc"
