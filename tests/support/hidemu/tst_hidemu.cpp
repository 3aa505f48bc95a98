// SPDX-License-Identifier: MIT
// hidemu itself: its emulated boards seen through the real hidapi, libudev and system calls (hidemu_probe runs
// inside it), its log, how the program's end becomes its own, and that nothing of it shows on the host.

#include "BuildPaths.h"
#include "HidemuRun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <sys/stat.h>
#include <time.h>

namespace {

// One device with only a product name; the data rows prepend, append or repeat it, and device
// options placed after it apply to it.
const QStringList Board{"--device", "1352:0120", "--product", "USB-IO2.0"};
// Sets the manufacturer, serial and bcd as well, so the "board" probe has a value for each string
// hidapi reports.
const QStringList FullBoard{"--device", "1352:0120", "--product", "USB-IO2.0", "--manufacturer",
                            "Km2Net",   "--serial",  "A1",        "--bcd",     "0203"};
// --silent makes hidemu leave its writes unanswered; in the "boards" row it comes first, so it is
// /dev/hidraw0 and the two boards follow as hidraw1 and hidraw2.
const QStringList Receiver{"--device", "046d:c52b", "--product", "USB Receiver", "--silent"};
// Vendor page FF60, usage 61, with a report ID: not the board's own descriptor.
const QString Descriptor = QStringLiteral("0660FF0961A10185010962150026FF0095207508810209639102C0");

// The same clock hidemu stamps its log with, so the stamps can be checked against the start and
// end taken here.
qint64 MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The host's mounts that are hidemu's: none, unless one leaked out of its namespace.
QStringList HidemuMounts() {
    // Read in the test's own mount namespace, so only mounts that escaped hidemu's namespace
    // match; an unreadable file yields a single marker line instead.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {QStringLiteral("(mountinfo unreadable)")};
    QStringList found;
    for (const QByteArray& line : mounts.readAll().split('\n'))
        if (line.contains("hidemu") || line.contains("/dev/hidraw"))
            found << QString::fromUtf8(line);
    return found;
}

// Empty when the file does not exist, as after an option error: hidemu parses its arguments before
// it opens the log.
QStringList LogLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A folder that another user may enter, with the probe copied in (the build folder may be closed to them).
struct Folder {
    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir exists before these paths are built
    // from it.
    QString probe = dir.filePath(QStringLiteral("hidemu_probe"));
    QString fifo = dir.filePath(QStringLiteral("control"));
    QString log = dir.filePath(QStringLiteral("hid.log"));

    // Mode 0755 lets the user of the --user rows reach the copied probe; the FIFO is created
    // before hidemu starts, because hidemu opens it at once.
    bool Prepare() {
        return dir.isValid() && ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0 &&
               QFile::copy(TreePath(QZ_HIDEMU_PROBE), probe) &&
               ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0;
    }
    // Puts the FIFO path into both hidemu's options and the probe's arguments, so both use the
    // same pipe.
    QStringList Fill(QStringList args) const { return args.replaceInStrings(QStringLiteral("%FIFO%"), fifo); }
};

} // namespace

class HidemuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void probe_data();
    void probe();
    void programEnd_data();
    void programEnd();
    void signalPassedOn();
};

void HidemuTest::initTestCase() {
    // An empty reason means hidemu can run here; any other reason skips every test.
    const QString why = HidemuRun::Unavailable(TreePath(QZ_HIDEMU_EXECUTABLE));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

void HidemuTest::probe_data() {
    // options go to hidemu before "--", probe goes to hidemu_probe after it, its first entry
    // naming the case.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("probe");

    QTest::addRow("one board: enumeration, strings, reads and writes, ioctls as hidraw")
        << FullBoard << QStringList{"board"};
    QTest::addRow("several devices, one silent: each answers on its own node")
        << Receiver + Board + Board << QStringList{"boards"};
    QTest::addRow("a report descriptor of its own: in sysfs, the ioctls and hidapi's usage")
        << QStringList{"--device", "feed:6060", "--rdesc", Descriptor} << QStringList{"descriptor", Descriptor};
    // Hot-plug events are sent only with --netns, and the probe drives unplug and plug through the
    // FIFO.
    QTest::addRow("unplugged and plugged back: node, sysfs, open files and udev events")
        << QStringList{"--netns", "--control", "%FIFO%"} + Board << QStringList{"hotplug", "%FIFO%"};
    // --unplugged follows Board, so it applies to that device, which is absent until the probe
    // plugs it in.
    QTest::addRow("plugged in after the start")
        << QStringList{"--netns", "--control", "%FIFO%"} + Board + QStringList{"--unplugged"}
        << QStringList{"late", "%FIFO%"};
    // With the default mode 0600 and group 0, user 65534 cannot open the node.
    QTest::addRow("an ordinary user without the udev rule: denied")
        << QStringList{"--user", "65534:65534"} + Board << QStringList{"denied"};
    // Mode 0660 with group 65534 lets the same user open it through its group.
    QTest::addRow("an ordinary user in the node's group: allowed")
        << QStringList{"--user", "65534:65534"} + Board + QStringList{"--mode", "0660", "--gid", "65534"}
        << QStringList{"allowed"};
}

void HidemuTest::probe() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, probe);
    Folder folder;
    QVERIFY(folder.Prepare());
    // Taken before the run so the checks at the end compare with the host as it was, even on a
    // host with a real /dev/hidraw0.
    const QStringList mountsBefore = HidemuMounts();
    const bool hidrawBefore = QFile::exists(QStringLiteral("/dev/hidraw0"));

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 start = MonotonicNs();
    // hidemu's own limit of 120 s ends a hung probe before the 180 s wait below gives up.
    run.start(TreePath(QZ_HIDEMU_EXECUTABLE), QStringList{"--log", folder.log, "--timeout", "120"} +
                                                  folder.Fill(options) + QStringList{"--", folder.probe} +
                                                  folder.Fill(probe));
    QVERIFY(run.waitForFinished(180000));
    const qint64 end = MonotonicNs();
    const QByteArray output = run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());

    // The log: from ready to the exit, every time stamp within the run, writes in the order they came, and each
    // answer the port write just before it on the same node.
    const QStringList log = LogLines(folder.log);
    QVERIFY(log.size() >= 2);
    QVERIFY2(log.first().startsWith(QLatin1String("ready ")), qPrintable(log.first()));
    QVERIFY2(log.last().startsWith(QLatin1String("exit ")) && log.last().endsWith(QLatin1String(" status=0")),
             qPrintable(log.last()));
    qint64 lastWrite = 0;
    std::map<QString, QByteArray> written; // the last write on each node
    for (const QString& line : log) {
        const QStringList f = line.split(u' ');
        // open and close lines put the path before the time stamp; every other line has the time
        // stamp second.
        const bool pathFirst = f[0] == QLatin1String("open") || f[0] == QLatin1String("close");
        const qint64 ns = f.value(pathFirst ? 2 : 1).toLongLong();
        QVERIFY2(ns >= start && ns <= end, qPrintable(line));
        if (f[0] == QLatin1String("write")) {
            QVERIFY2(ns >= lastWrite, qPrintable(line));
            lastWrite = ns;
            // LEN bytes give twice as many hex digits, e.g. a 65-byte write gives 130.
            QCOMPARE(f.value(2).toInt() * 2, f.value(3).size());
            written[f.value(4)] = QByteArray::fromHex(f.value(3).toLatin1());
        } else if (f[0] == QLatin1String("answer")) {
            // A board without report IDs logs the write with its leading 0, so a port write reads
            // 00 20 01 J1 and its answer 20 J1 0A, J1 being byte 3 of the write.
            const QByteArray write = written[f.value(3)];
            const QByteArray answer = QByteArray::fromHex(f.value(2).toLatin1());
            QVERIFY2(write.startsWith(QByteArray::fromHex("002001")) && answer.size() == 64 &&
                         answer.startsWith(QByteArray::fromHex("20") + write.at(3) + '\x0a'),
                     qPrintable(line));
        }
    }
    // Only the denied and descriptor probes write nothing.
    QVERIFY(lastWrite > 0 || probe.first() == QLatin1String("denied") || probe.first() == QLatin1String("descriptor"));

    QCOMPARE(HidemuMounts(), mountsBefore);
    QCOMPARE(QFile::exists(QStringLiteral("/dev/hidraw0")), hidrawBefore);
}

void HidemuTest::programEnd_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLogLine");

    QTest::addRow("its exit status") << Board + QStringList{"--", "sh", "-c", "exit 3"} << false << 3 << "status=3";
    // hidemu raises SIGKILL again on itself, so QProcess sees a crash and the exit code is not
    // compared.
    QTest::addRow("the signal that ended it")
        << Board + QStringList{"--", "sh", "-c", "kill -KILL $$"} << true << 0 << "status=signal9";
    // After one second hidemu kills the sleep and exits with 124 instead of the program's status.
    QTest::addRow("killed at the time limit")
        << QStringList{"--timeout", "1"} + Board + QStringList{"--", "sleep", "30"} << false << 124 << "status=timeout";
    // The child exits with 127 when exec fails, and hidemu passes that on like any other status.
    QTest::addRow("a program that cannot be run")
        << Board + QStringList{"--", "/nonexistent/program"} << false << 127 << "status=127";
    // Option errors end with 125 before the log is opened, so the log stays empty.
    QTest::addRow("a bad option: nothing run")
        << Board + QStringList{"--bogus", "1", "--", "true"} << false << 125 << QString();
    QTest::addRow("no device: nothing run") << QStringList{"--", "true"} << false << 125 << QString();
    QTest::addRow("a device option before any device: nothing run")
        << QStringList{"--silent"} + Board + QStringList{"--", "true"} << false << 125 << QString();
}

void HidemuTest::programEnd() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLogLine);
    Folder folder;
    QVERIFY(folder.Prepare());
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(TreePath(QZ_HIDEMU_EXECUTABLE), QStringList{"--log", folder.log} + arguments);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus() == QProcess::CrashExit, crashed);
    if (!crashed)
        QCOMPARE(run.exitCode(), exitCode);
    const QStringList log = LogLines(folder.log);
    if (lastLogLine.isEmpty())
        QCOMPARE(log, QStringList());
    else
        QVERIFY2(!log.isEmpty() && log.last().endsWith(u' ' + lastLogLine), qPrintable(log.join(u'\n')));
}

void HidemuTest::signalPassedOn() {
    Folder folder;
    QVERIFY(folder.Prepare());
    // The program creates this file only after its trap is set, so SIGTERM is not sent before the
    // trap can catch it.
    const QString armed = folder.dir.filePath(QStringLiteral("armed"));
    QProcess run;
    run.start(TreePath(QZ_HIDEMU_EXECUTABLE),
              Board +
                  QStringList{"--", "sh", "-c",
                              QStringLiteral("trap 'exit 7' TERM; touch %1; while :; do sleep 0.05; done").arg(armed)});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(armed), 30000);
    // SIGTERM reaches hidemu, which passes it on to sh; the trap exits with 7, and hidemu exits
    // with that status.
    run.terminate();
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 7);
}

QTEST_GUILESS_MAIN(HidemuTest)
#include "tst_hidemu.moc"
