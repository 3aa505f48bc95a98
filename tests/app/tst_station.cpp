// SPDX-License-Identifier: MIT
// The built program set up from the command line alone, as on a station without a display: the device list, the
// choice of the board, the port, the ID and the time-out, used for the run and saved; refused values write nothing.

#include "BuildPaths.h"
#include "NotifySocket.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <signal.h>

namespace {
// The line the simulated board is known by: passed to --device, expected at the head of the
// listing's last line, and expected among the candidates when --device names a device that is not
// there.
const QString SimulatedLine = QStringLiteral("Simulated USB-IO Device VID=1352 PID=0120");

// Without any display, as over SSH.
QProcessEnvironment NoDisplay() {
    // Start from the test's own environment and remove every variable that picks a Qt platform or
    // names an X11 or Wayland display, so the program finds none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    return environment;
}

// Returns the marker "(missing)" when the file cannot be opened, so a comparison with the expected
// bytes fails instead of quietly matching nothing.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}
} // namespace

// Each test runs its own copy of the built server in a fresh temporary folder, with no display in
// its environment.
class StationTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listDevices();
    void refusedValuesWriteNothing_data();
    void refusedValuesWriteNothing();
    void optionsUsedAndSaved();

private:
    // The program in a folder of its own, where its settings are kept.
    QString Program() const { return FDir->filePath(QStringLiteral("QzControlServer")); }
    // The settings files the program keeps beside itself; the tests write them beforehand and read
    // them back afterwards.
    QString ServerIni() const { return FDir->filePath(QStringLiteral("QzControlServer.ini")); }
    QString UsbIoIni() const { return FDir->filePath(QStringLiteral("USB_IO.ini")); }

    // Created anew in init and deleted in cleanup, so no settings carry over from one test to the
    // next.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FProcess;
};

// The executable is copied into the temporary folder, which is also the working directory, so
// every file the program reads or writes lands there; a failed QVERIFY here fails the test before
// it runs.
void StationTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), Program()));
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(NoDisplay());
    FProcess->setWorkingDirectory(FDir->path());
}

// A program still running is killed and waited for before the folder goes; the process is reset
// before the folder so the folder is never removed under it.
void StationTest::cleanup() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
    FProcess.reset();
    FDir.reset();
}

void StationTest::listDevices() {
    // With --list-devices the program prints the devices and exits by itself; --simulate-board
    // adds the simulated one.
    FProcess->start(Program(), {QStringLiteral("--simulate-board"), QStringLiteral("--list-devices")});
    QVERIFY(FProcess->waitForFinished(60000));
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 0);
    const QStringList lines = Lines(QString::fromUtf8(FProcess->readAllStandardOutput()));
    // The simulated board comes last, after whatever the machine has.
    QVERIFY(!lines.isEmpty());
    // One tab-separated line per device: the device line, VID:PID, serial, path, and what it is
    // accepted as.
    QCOMPARE(lines.constLast(), SimulatedLine + QStringLiteral("\tVID:PID 1352:0120\tserial SIM0001\tpath "
                                                               "simulated:usb-io\taccepted: a USB-IO board"));
    // Nothing is written by a listing.
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList{QStringLiteral("QzControlServer")});
}

// Each refused value: exit status 2, a message naming the option and what it allows, and both settings files as
// they were.
void StationTest::refusedValuesWriteNothing_data() {
    // Each row gives the extra arguments and a piece of text the standard error must contain.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::addRow("port 0") << QStringList{"--port", "0"} << "for --port: use a port from 1 to 65535";
    // Only the quoted value is checked for a port too large for 16 bits.
    QTest::addRow("port beyond 16 bits") << QStringList{"--port", "70000"} << "'70000' for --port";
    QTest::addRow("time-out") << QStringList{"--timeout", "-5"} << "for --timeout: use 0 to 3600 seconds";
    QTest::addRow("unknown device, with the candidates")
        << QStringList{"--device", "1352:0121"} << "Unknown device '1352:0121' for --device. The devices present:";
    QTest::addRow("an ID file that is not there") << QStringList{"--id-file", "no-such-file"} << "--id-file";
    QTest::addRow("an empty ID file") << QStringList{"--id-file", "/dev/null"} << "the ID must have 1 or more";
    // A valid device must not be saved when another option in the same run is refused.
    QTest::addRow("a good device with a bad port")
        << QStringList{"--device", SimulatedLine, "--port", "65536"} << "'65536' for --port";
}

void StationTest::refusedValuesWriteNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Contents that differ from anything a row would write, so any write at all shows up as a byte
    // difference.
    const QString server = QStringLiteral("[SERVER]\nPort=50010\nID=old-id\n[TxTimeOut]\nTime(S)=5\n");
    const QString usbIo = QStringLiteral("[CurrentDevice]\nCurrentDevice=Other Device VID=1352 PID=0121\n");
    QVERIFY(WriteText(ServerIni(), server));
    QVERIFY(WriteText(UsbIoIni(), usbIo));

    FProcess->start(Program(),
                    QStringList{QStringLiteral("--simulate-board"), QStringLiteral("--headless")} + arguments);
    QVERIFY(FProcess->waitForFinished(60000));
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    // Exit code 2 is the one expected for every refused value.
    QCOMPARE(FProcess->exitCode(), 2);
    const QString error = QString::fromUtf8(FProcess->readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    // Only the unknown-device row names --device in its message; for it the simulated board must
    // also be listed, followed by a tab, as a candidate.
    if (message.contains(QStringLiteral("--device")))
        QVERIFY2(error.contains(SimulatedLine + u'\t'), qPrintable(error));
    QCOMPARE(FileBytes(ServerIni()), server.toUtf8());
    QCOMPARE(FileBytes(UsbIoIni()), usbIo.toUtf8());
}

void StationTest::optionsUsedAndSaved() {
    // A free UDP port found beforehand; 0 means none was found.
    const quint16 port = FreeUdpPort();
    QVERIFY(port != 0);
    // NOTIFY_SOCKET points the program at this socket, where it reports READY=1 once it is
    // serving.
    TNotifySocket notify;
    QVERIFY(notify.IsBound());
    QProcessEnvironment environment = NoDisplay();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    FProcess->setProcessEnvironment(environment);
    // Standard output is gathered as it arrives, so the pipe never fills and the log can be
    // checked after the run.
    QByteArray output;
    connect(FProcess.get(), &QProcess::readyReadStandardOutput, this,
            [&] { output += FProcess->readAllStandardOutput(); });

    // A fresh folder: no settings at all. The board by its line in other letter case, the ID from standard input.
    FProcess->start(Program(), {QStringLiteral("--simulate-board"), QStringLiteral("--headless"),
                                QStringLiteral("--device"), SimulatedLine.toLower(), QStringLiteral("--port"),
                                QString::number(port), QStringLiteral("--timeout"), QStringLiteral("7"),
                                QStringLiteral("--id-file"), QStringLiteral("-")});
    // "--id-file -" reads the ID from standard input; closing the write channel gives the program
    // its end of file.
    QVERIFY(FProcess->waitForStarted(30000));
    FProcess->write("JA1-station\n");
    FProcess->closeWriteChannel();
    // The lambda lets the wait see whether the program still runs; if READY=1 never comes, the
    // gathered output and standard error are shown.
    QVERIFY2(notify.WaitFor("READY=1", 60000, [this] { return FProcess->state() != QProcess::NotRunning; }),
             qPrintable(QString::fromUtf8(output + FProcess->readAllStandardError())));
    // The choice is saved at once, as the save button saves it.
    QVERIFY(ReadText(UsbIoIni()).contains(QStringLiteral("CurrentDevice=") + SimulatedLine));

    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    // The ID sent as a datagram is answered "OK" when the program accepts it.
    client.writeDatagram("JA1-station", QHostAddress::LocalHost, port);
    QVERIFY(QTest::qWaitFor([&client] { return client.hasPendingDatagrams(); }, 20000));
    QCOMPARE(client.receiveDatagram().data(), QByteArray("OK"));

    ::kill(pid_t(FProcess->processId()), SIGTERM);
    QVERIFY(FProcess->waitForFinished(60000));
    QCOMPARE(FProcess->exitCode(), 0);
    output += FProcess->readAllStandardOutput();
    QVERIFY(QTest::qWaitFor([&client] { return client.hasPendingDatagrams(); }, 20000));
    QCOMPARE(client.receiveDatagram().data(), QByteArray("STOP"));

    // The settings are read only after the program has exited.
    const QStringList saved = Lines(ReadText(ServerIni()));
    QVERIFY2(saved.contains(QStringLiteral("Port=%1").arg(port)), qPrintable(saved.join(u'|')));
    QVERIFY2(saved.contains(QStringLiteral("ID=JA1-station")), qPrintable(saved.join(u'|')));
    QVERIFY2(saved.contains(QStringLiteral("Time(S)=7")), qPrintable(saved.join(u'|')));
    // The log tells the session from its login to its end, and never the ID.
    const QString log = QString::fromUtf8(output);
    // Each log line checked below names the peer as address:port, taken from the client's own
    // bound port.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.localPort());
    QVERIFY2(log.contains(QStringLiteral("IDが一致しました（%1）").arg(peer)), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("終了するため、%1 の接続を終了しました").arg(peer)), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("%1 の接続: キーダウン 0 回、合計 0.0 秒").arg(peer)), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("STOP を %1 に送信しました").arg(peer)), qPrintable(log));
    // The ID is printed nowhere in the log, not even in the login line.
    QVERIFY(!log.contains(QStringLiteral("JA1-station")));
}

// No GUI application object, as for a program run headless.
QTEST_GUILESS_MAIN(StationTest)
#include "tst_station.moc"
