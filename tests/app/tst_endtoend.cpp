// SPDX-License-Identifier: MIT
// The built program itself, headless in a folder of its own, with a client on loopback: start-up with the
// chosen board, the handshake, keying, SIGTERM, SIGINT or SIGHUP releasing the key and bringing "STOP" and
// the saved settings, and keying that goes on while nobody reads the program's output.

#include "BuildPaths.h"
#include "HandedUdpSocket.h"
#include "NotifySocket.h"
#include "ProgramRun.h"
#include "StartLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <signal.h>

namespace {
const QHostAddress Loopback(QHostAddress::LocalHost);
const QByteArray TheID = "JR1-e2e-secret";
} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void helpAndVersion_data();
    void helpAndVersion();
    void simulatedBoard_data();
    void simulatedBoard();
    void hidapiStandIn();
    void wrongIDsCountedNotLost();
    void exitWithKeyDown_data();
    void exitWithKeyDown();
    void unreadOutputNeverStallsKeying();
    void language_data();
    void language();
    void unusableSettingsNeitherHangNorListen_data();
    void unusableSettingsNeitherHangNorListen();
    void headlessWithoutItsPortEnds();

private:
    // Copies the program into the folder, writes both settings files choosing `boardLine`, starts it and
    // waits until it listens. With `stdoutFd` the program's standard output goes there instead, unread by us,
    // and the start is not waited for.
    void Start(const QString& boardLine, const QStringList& arguments, const QProcessEnvironment& environment,
               int txTimeOut = 5, int stdoutFd = -1);
    // The environment that puts the hidapi stand-in in place of hidapi, logging to `log`; empty without it.
    static QProcessEnvironment StandInEnvironment(const QString& log);
    // The J1 bytes the hidapi stand-in has been given so far.
    QStringList J1Writes(const QString& log);
    QByteArray Exchange(const QByteArray& bytes);
    // `signalNumber`, then the program's exit; returns the datagram the client got.
    QNetworkDatagram Terminate(int signalNumber = SIGTERM);
    QString Output() const { return QString::fromUtf8(FOutput); }

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FProcess;
    QByteArray FOutput;
    quint16 FPort = 0;
    std::unique_ptr<QUdpSocket> FClient;
    std::unique_ptr<TNotifySocket> FNotify;
    // The server's port, bound before it starts.
    std::unique_ptr<THandedUdpSocket> FHanded;
};

void EndToEndTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FHanded = std::make_unique<THandedUdpSocket>();
    FPort = FHanded->Port();
    QVERIFY(FPort != 0);
    FClient = std::make_unique<QUdpSocket>();
    QVERIFY(FClient->bind(Loopback, 0));
    FOutput.clear();
    FNotify = std::make_unique<TNotifySocket>();
    QVERIFY(FNotify->IsBound());
}

void EndToEndTest::cleanup() {
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
    FProcess.reset();
    FNotify.reset();
    FClient.reset();
    FDir.reset();
}

void EndToEndTest::helpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addRow("help") << QStringList{"-platform", "offscreen", "--help"} << "--simulate-board";
    QTest::addRow("version") << QStringList{"-platform", "offscreen", "--version"} << "QzControlServer 4.1";
    // A station without a display: help and version must not need one.
    QTest::addRow("help without a display") << QStringList{"--help"} << "--simulate-board";
    QTest::addRow("version without a display") << QStringList{"--version"} << "QzControlServer 4.1";
}

void EndToEndTest::helpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QLatin1String(name));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(TreePath(QZ_SERVER_EXECUTABLE), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(expected));
}

void EndToEndTest::Start(const QString& boardLine, const QStringList& arguments, const QProcessEnvironment& environment,
                         int txTimeOut, int stdoutFd) {
    const QString program = FDir->filePath(QStringLiteral("QzControlServer"));
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program));
    QVERIFY(WriteStationSettings(FDir->path(), boardLine, FPort, QString::fromUtf8(TheID), txTimeOut));

    FProcess = std::make_unique<QProcess>();
    // Run as a service manager runs it, which also tells when it listens.
    QProcessEnvironment withNotify = environment;
    withNotify.insert(QStringLiteral("NOTIFY_SOCKET"), FNotify->Path());
    FProcess->setProcessEnvironment(withNotify);
    FProcess->setWorkingDirectory(FDir->path());
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    std::function<void()> inChild;
    if (stdoutFd >= 0) {
        inChild = [stdoutFd] { ::dup2(stdoutFd, STDOUT_FILENO); };
    }
    connect(FProcess.get(), &QProcess::readyReadStandardOutput, this,
            [this] { FOutput += FProcess->readAllStandardOutput(); });
    // Headless needs no platform at all; otherwise the windows are made off screen.
    const QStringList platform = arguments.contains(QStringLiteral("--headless"))
                                     ? QStringList()
                                     : QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")};
    FHanded->Start(*FProcess, program, platform + arguments, inChild);
    QVERIFY2(FProcess->waitForStarted(30000), qPrintable(FProcess->errorString()));
    // Listening once the first device check has taken the board into use: the program says it is ready.
    const bool ready = FNotify->WaitFor("READY=1", 60000, [this] { return FProcess->state() != QProcess::NotRunning; });
    QVERIFY2(ready, qPrintable(Output() + QString::fromUtf8(FProcess->readAllStandardError())));
    const QList<QByteArray> told = FNotify->Lines();
    QCOMPARE(told.first(), QByteArray("READY=1"));
    QVERIFY2(told.size() >= 2 && told[1].startsWith("STATUS=Listening on UDP port " + QByteArray::number(FPort)) &&
                 told[1].contains(boardLine.toUtf8()),
             told.join('|').constData());
}

QByteArray EndToEndTest::Exchange(const QByteArray& bytes) {
    return ::Exchange(*FClient, Loopback, FPort, bytes);
}

QProcessEnvironment EndToEndTest::StandInEnvironment(const QString& log) {
    const QString standIn = TreePath(QZ_HIDAPI_STANDIN_DIR);
    if (!QFileInfo::exists(standIn + QStringLiteral("/libhidapi-hidraw.so.0"))) {
        return {};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), standIn);
    environment.insert(QStringLiteral("QZ_HIDAPI_STANDIN_LOG"), log);
    return environment;
}

QNetworkDatagram EndToEndTest::Terminate(int signalNumber) {
    QSignalSpy received(FClient.get(), &QUdpSocket::readyRead);
    ::kill(static_cast<pid_t>(FProcess->processId()), signalNumber);
    [&] { QVERIFY(FProcess->waitForFinished(60000)); }();
    FOutput += FProcess->readAllStandardOutput();
    if (!FClient->hasPendingDatagrams()) {
        received.wait(20000);
    }
    // The program's last word is the one wanted; answers still queued from before the signal come first.
    QNetworkDatagram last;
    while (FClient->hasPendingDatagrams()) {
        last = FClient->receiveDatagram();
    }
    return last;
}

void EndToEndTest::simulatedBoard_data() {
    QTest::addColumn<bool>("headless");
    QTest::addRow("windows off screen") << false;
    QTest::addRow("headless") << true;
}

void EndToEndTest::simulatedBoard() {
    QFETCH(bool, headless);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList arguments{QStringLiteral("--simulate-board")};
    if (headless) {
        // No display, and a platform that does not exist: any GUI object made would end the program.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        arguments.prepend(QStringLiteral("--headless"));
    }
    Start(QStringLiteral("Simulated USB-IO Device VID=1352 PID=0120"), arguments, environment);

    QCOMPARE(Exchange("not-the-id"), QByteArray("NO"));
    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    FClient->writeDatagram(QByteArray(1, '\x01'), Loopback, FPort);
    FClient->writeDatagram(QByteArray(1, '\x00'), Loopback, FPort);

    const QNetworkDatagram stop = Terminate();
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 0);
    QCOMPARE(stop.data(), QByteArray("STOP"));
    QCOMPARE(FNotify->Lines().constLast(), QByteArray("STOPPING=1"));
    QCOMPARE(FNotify->Lines().count("READY=1"), 1);
    QCOMPARE(stop.senderPort(), int(FPort));

    QCOMPARE(Lines(ReadText(FDir->filePath(QStringLiteral("QzControlServer.ini")))),
             (QStringList{"[SERVER]", "Left=10", "Top=20", QStringLiteral("Port=%1").arg(FPort),
                          QStringLiteral("ID=%1").arg(QString::fromUtf8(TheID)), "[TxTimeOut]", "Time(S)=5"}));
    QVERIFY(ReadText(FDir->filePath(QStringLiteral("USB_IO.ini"))).contains(QStringLiteral("Simulated USB-IO")));

    // Every log line on standard output with a time stamp, in the order of events; never the ID.
    const QStringList lines = Lines(Output());
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    QStringList texts;
    for (const QString& line : lines) {
        const auto match = stamped.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The line naming the board in use has tests of its own.
        if (!match.captured(1).startsWith(QStringLiteral("使用する USB-IO: ")))
            texts << WithoutAddresses(match.captured(1));
    }
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(FClient->localPort());
    const QStringList expected{QStringLiteral("USBデバイスを使用できます"),
                               QStringLiteral("起動しました"),
                               QStringLiteral("接続先 127.0.0.1"),
                               QStringLiteral("IDが違います"),
                               QStringLiteral("接続先 127.0.0.1"),
                               QStringLiteral("IDが一致しました（%1）").arg(peer),
                               QStringLiteral("停止しました"),
                               QStringLiteral("終了するため、%1 の接続を終了しました").arg(peer),
                               QStringLiteral("%1 の接続: キーダウン - 回、合計 - 秒").arg(peer),
                               QStringLiteral("STOP を %1 に送信しました").arg(peer)};
    // The session's key count and time are whatever the run took: the key bytes sent just before SIGTERM may
    // still be waiting when the end comes.
    texts.replaceInStrings(QRegularExpression(QStringLiteral("キーダウン \\d+ 回、合計 \\d+\\.\\d 秒$")),
                           QStringLiteral("キーダウン - 回、合計 - 秒"));
    QCOMPARE(texts, expected);
    QVERIFY(!Output().contains(QString::fromUtf8(TheID)));
}

// A burst of wrong IDs from the client, fewer than a hold needs, then its login, then the end: the login is told at
// once, and every wrong ID either has its own line or is counted in a line of its second, however the seconds fall
// (the program's end writes the count of the last one).
void EndToEndTest::wrongIDsCountedNotLost() {
    Start(QStringLiteral("Simulated USB-IO Device VID=1352 PID=0120"), {QStringLiteral("--simulate-board")},
          QProcessEnvironment::systemEnvironment());
    constexpr int Wrong = 4;
    for (int i = 0; i < Wrong; ++i)
        QCOMPARE(Exchange("not-the-id"), QByteArray("NO"));
    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    const QNetworkDatagram stop = Terminate();
    QCOMPARE(FProcess->exitCode(), 0);
    QCOMPARE(stop.data(), QByteArray("STOP"));

    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    const QRegularExpression counted(
        QStringLiteral("^この1秒間にほかに (\\d+) 件のIDの誤りがありました（(\\d+) か所のアドレスから）$"));
    QStringList texts;
    for (const QString& line : Lines(Output()))
        texts << stamped.match(line).captured(1);
    int told = 0;
    for (const QString& text : std::as_const(texts)) {
        const QRegularExpressionMatch match = counted.match(text);
        if (match.hasMatch()) {
            told += match.captured(1).toInt();
            QCOMPARE(match.captured(2), QStringLiteral("1"));
        }
    }
    told += int(texts.count(QStringLiteral("IDが違います")));
    QCOMPARE(told, Wrong);
    // The first wrong ID has its lines at once, in a quiet second.
    const qsizetype first = texts.indexOf(QStringLiteral("IDが違います"));
    QVERIFY2(first > 0 && texts.at(first - 1) == QStringLiteral("接続先 127.0.0.1"), qPrintable(texts.join(u'\n')));
    const QString matched = QStringLiteral("IDが一致しました（127.0.0.1:%1）").arg(FClient->localPort());
    const qsizetype login = texts.indexOf(matched);
    QVERIFY2(login > first && texts.at(login - 1) == QStringLiteral("接続先 127.0.0.1"), qPrintable(texts.join(u'\n')));
}

void EndToEndTest::hidapiStandIn() {
    const QString log = FDir->filePath(QStringLiteral("hidapi.log"));
    const QProcessEnvironment environment = StandInEnvironment(log);
    if (environment.isEmpty()) {
        QSKIP("no hidapi stand-in on this platform");
    }
    Start(QStringLiteral("USB-IO Device VID=1352 PID=0120"), {}, environment);

    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    for (const char key : {'\x01', '\x81', '\x00', '\x7e'}) {
        FClient->writeDatagram(QByteArray(1, key), Loopback, FPort);
    }
    // Each key byte is one port write 00 20 01 J1, padded to the board's 65 bytes.
    QTRY_COMPARE_WITH_TIMEOUT(ReadText(log).count(QStringLiteral("write ")), 4, 30000);

    const QNetworkDatagram stop = Terminate();
    QCOMPARE(FProcess->exitCode(), 0);
    QCOMPARE(stop.data(), QByteArray("STOP"));

    QStringList j1;
    for (const QString& line : Lines(ReadText(log))) {
        if (!line.startsWith(QStringLiteral("write "))) {
            continue;
        }
        const QStringList bytes = line.mid(6).split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(bytes.size(), 65);
        QCOMPARE(bytes.mid(0, 3), (QStringList{"00", "20", "01"}));
        QCOMPARE(bytes.mid(4), QStringList(61, QStringLiteral("00")));
        j1 << bytes.at(3);
    }
    QCOMPARE(j1, (QStringList{"01", "81", "00", "7e"}));
    // The board was opened through hidapi and let go again at exit.
    QVERIFY(Lines(ReadText(log)).contains(QStringLiteral("open standin:usb-io")));
    QCOMPARE(Lines(ReadText(log)).constLast(), QStringLiteral("close"));
}

void EndToEndTest::exitWithKeyDown_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGINT") << SIGINT;
    QTest::addRow("SIGHUP") << SIGHUP;
}

void EndToEndTest::exitWithKeyDown() {
    QFETCH(int, signalNumber);
    const QString log = FDir->filePath(QStringLiteral("hidapi.log"));
    const QProcessEnvironment environment = StandInEnvironment(log);
    if (environment.isEmpty()) {
        QSKIP("no hidapi stand-in on this platform");
    }
    // No time-out: only the way out can take the key line up.
    Start(QStringLiteral("USB-IO Device VID=1352 PID=0120"), {}, environment, 0);

    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    FClient->writeDatagram(QByteArray(1, '\x83'), Loopback, FPort);
    QTRY_COMPARE_WITH_TIMEOUT(ReadText(log).count(QStringLiteral("write ")), 1, 30000);
    // A stranger heard from last must not get the client's "STOP".
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Loopback, 0));
    stranger.writeDatagram("guess", Loopback, FPort);
    QTRY_VERIFY_WITH_TIMEOUT(stranger.hasPendingDatagrams(), 20000);
    QCOMPARE(stranger.receiveDatagram().data(), QByteArray("NO"));

    const QNetworkDatagram stop = Terminate(signalNumber);
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 0);
    QCOMPARE(stop.data(), QByteArray("STOP"));
    QCOMPARE(stop.senderPort(), int(FPort));
    QVERIFY(!stranger.hasPendingDatagrams() && !stranger.waitForReadyRead(300));

    // The board's last J1 has the key line up, and it got there before the board was closed: only closing
    // follows the last write.
    QStringList j1;
    QStringList afterLastWrite;
    for (const QString& line : Lines(ReadText(log))) {
        if (line.startsWith(QStringLiteral("write "))) {
            j1 << line.mid(6).split(u' ').value(3);
            afterLastWrite.clear();
        } else {
            afterLastWrite << line;
        }
    }
    QCOMPARE(j1, (QStringList{"83", "82"}));
    QVERIFY(!afterLastWrite.isEmpty());
    QCOMPARE(afterLastWrite, QStringList(afterLastWrite.size(), QStringLiteral("close")));
}

QStringList EndToEndTest::J1Writes(const QString& log) {
    QStringList j1;
    for (const QString& line : Lines(ReadText(log))) {
        if (line.startsWith(QStringLiteral("write 00 20 01 "))) {
            j1 << line.mid(15, 2);
        }
    }
    return j1;
}

void EndToEndTest::unreadOutputNeverStallsKeying() {
    const QString log = FDir->filePath(QStringLiteral("hidapi.log"));
    const QProcessEnvironment environment = StandInEnvironment(log);
    if (environment.isEmpty()) {
        QSKIP("no hidapi stand-in on this platform");
    }
    int fds[2] = {-1, -1};
    QCOMPARE(::pipe(fds), 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(fds[0]);
        ::close(fds[1]);
    });
    const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    Start(QStringLiteral("USB-IO Device VID=1352 PID=0120"), {}, environment, 1, fds[1]);
    ::close(fds[1]);
    fds[1] = -1;

    // Listening (Start waited for its READY=1): the handshake is answered.
    QCOMPARE(Exchange(TheID), QByteArray("OK"));

    // Logins from many addresses (all of 127.0.0.0/8 is loopback), a few each, until the output pipe is full;
    // wrong IDs would not do, as beyond a budget those from strangers are dropped without a line.
    std::vector<std::unique_ptr<QUdpSocket>> strangers;
    for (int host = 2; host <= 250; ++host) {
        auto socket = std::make_unique<QUdpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), 0));
        strangers.push_back(std::move(socket));
    }
    // Full when the program's writes no longer get in: a pipe's pages are filled by whole writes, so it may stop
    // short of its nominal size, and then it stops growing however much more is sent.
    const auto queued = [&] {
        int bytes = 0;
        return ::ioctl(fds[0], FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    int before = -1;
    const auto pipeFull = [&] {
        const int now = queued();
        const bool full = now >= capacity - 4096 || (now == before && now > capacity / 2);
        before = now;
        return full;
    };
    for (int round = 0; round < 8 && !pipeFull(); ++round) {
        for (const auto& stranger : strangers) {
            stranger->writeDatagram(TheID, Loopback, FPort);
        }
        QTest::qWait(500);
    }
    QTRY_VERIFY_WITH_TIMEOUT(pipeFull(), 30000);

    // With its output stuck, the program still answers, keys and times out: the key-down arms the time-out
    // of one second, whose expiry releases the key.
    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    FClient->writeDatagram(QByteArray(1, '\x01'), Loopback, FPort);
    QTRY_COMPARE_WITH_TIMEOUT(J1Writes(log), (QStringList{"01", "00"}), 30000);

    // And it still ends cleanly, giving up on the output it cannot write.
    const QNetworkDatagram stop = Terminate();
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 0);
    QCOMPARE(stop.data(), QByteArray("STOP"));
}

void EndToEndTest::language_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withJapaneseFont");
    QTest::addColumn<QStringList>("lines"); // board usable, started, ID accepted; then the font warning or none

    // %1: the client's port.
    const QStringList japanese{"USBデバイスを使用できます", "起動しました", "IDが一致しました（127.0.0.1:%1）"};
    const QStringList english{"USB device is usable", "Started", "ID accepted (127.0.0.1:%1)"};
    QTest::addRow("LANG=ja_JP") << "ja_JP.UTF-8" << QStringList{} << true << japanese;
    QTest::addRow("LANG=C") << "C" << QStringList{} << true << japanese;
    QTest::addRow("LANG=en_US") << "en_US.UTF-8" << QStringList{} << true << english;
    QTest::addRow("LANG=de_DE") << "de_DE.UTF-8" << QStringList{} << true << english;
    QTest::addRow("--language ja over LANG=en_US")
        << "en_US.UTF-8" << QStringList{"--language", "ja"} << true << japanese;
    QTest::addRow("--language en over LANG=ja_JP")
        << "ja_JP.UTF-8" << QStringList{"--language", "en"} << true << english;
    QTest::addRow("Japanese without a Japanese font")
        << "ja_JP.UTF-8" << QStringList{} << false
        << japanese + QStringList{"日本語フォントがありません。fonts-noto-cjk を導入してください"};
    QTest::addRow("English without a Japanese font") << "en_US.UTF-8" << QStringList{} << false << english;
}

// The language of the log echo, from the locale of the session and from --language; a missing Japanese font is
// one line, and only where Japanese is shown.
void EndToEndTest::language() {
    QFETCH(QString, lang);
    QFETCH(QStringList, arguments);
    QFETCH(bool, withJapaneseFont);
    QFETCH(QStringList, lines);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("LANG"), lang);
    if (!withJapaneseFont) {
        // Fontconfig with the DejaVu fonts alone: no font that can write Japanese.
        const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu");
        if (!QFileInfo(dejavu).isDir())
            QSKIP("the DejaVu fonts (fonts-dejavu-core) are not installed");
        const QString config = FDir->filePath(QStringLiteral("fonts.conf"));
        QVERIFY(WriteText(config, QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><dir>%1</dir>"
                                                 "<cachedir>%2</cachedir></fontconfig>\n")
                                      .arg(dejavu, FDir->filePath(QStringLiteral("fontconfig-cache")))));
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    }
    Start(QStringLiteral("Simulated USB-IO Device VID=1352 PID=0120"),
          QStringList{QStringLiteral("--simulate-board")} + arguments, environment);
    QTRY_VERIFY_WITH_TIMEOUT(Output().contains(lines[1]), 60000);
    QCOMPARE(Exchange(TheID), QByteArray("OK"));
    for (QString& line : lines)
        line.replace(QLatin1String("%1"), QString::number(FClient->localPort()));
    QCOMPARE(Terminate().data(), QByteArray("STOP"));

    // The echo's lines without their time stamps.
    QStringList echoed;
    for (const QString& line : Lines(Output()))
        echoed << WithoutAddresses(line.section(u' ', 2, -1));
    for (const QString& line : lines)
        QVERIFY2(echoed.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + echoed.join(u'\n')));
    const bool fontWarned = std::any_of(echoed.cbegin(), echoed.cend(),
                                        [](const QString& line) { return line.contains("fonts-noto-cjk"); });
    QCOMPARE(fontWarned, lines.size() > 3);
}

void EndToEndTest::unusableSettingsNeitherHangNorListen_data() {
    QTest::addColumn<QString>("kind");
    QTest::addRow("a FIFO: start-up must not wait for a writer") << "fifo";
    QTest::addRow("a link to /dev/zero: start-up must not read it forever") << "zero";
}

void EndToEndTest::unusableSettingsNeitherHangNorListen() {
    QFETCH(QString, kind);
    const QString program = FDir->filePath(QStringLiteral("QzControlServer"));
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program));
    QVERIFY(WriteText(FDir->filePath(QStringLiteral("USB_IO.ini")),
                      QStringLiteral("[CurrentDevice]\nCurrentDevice=Simulated USB-IO Device VID=1352 PID=0120\n")));
    const QString ini = FDir->filePath(QStringLiteral("QzControlServer.ini"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ini));
    }
    FProcess = std::make_unique<QProcess>();
    FProcess->setWorkingDirectory(FDir->path());
    connect(FProcess.get(), &QProcess::readyReadStandardOutput, this,
            [this] { FOutput += FProcess->readAllStandardOutput(); });
    FProcess->start(program,
                    {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--simulate-board")});
    QVERIFY2(FProcess->waitForStarted(30000), qPrintable(FProcess->errorString()));

    // One line says why, and the board is taken into use, yet nothing listens: not even the default port's
    // empty ID is answered.
    const QString refused = QStringLiteral("設定ファイル %1 を読み込めないため、接続を受け付けません").arg(ini);
    QTRY_VERIFY_WITH_TIMEOUT(Output().contains(QStringLiteral("USBデバイスを使用できます")), 60000);
    QVERIFY2(Output().contains(refused), qPrintable(Output()));
    QVERIFY(!Output().contains(QStringLiteral("起動しました")));

    // A stop request ends it at once, and the file in the settings' place is left as it was.
    ::kill(static_cast<pid_t>(FProcess->processId()), SIGTERM);
    QVERIFY(FProcess->waitForFinished(30000));
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 0);
    const QFileInfo after(ini);
    QVERIFY(kind == QLatin1String("fifo") ? !after.isSymLink() && !after.isFile() && after.exists()
                                          : after.isSymLink());
}

void EndToEndTest::headlessWithoutItsPortEnds() {
    // Another program holds the port: one line names it with the reason, and the server ends with a failure, so
    // that a service manager tries again, instead of running on without a port.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const QString program = FDir->filePath(QStringLiteral("QzControlServer"));
    QVERIFY(QFile::copy(TreePath(QZ_SERVER_EXECUTABLE), program));
    QVERIFY(WriteText(FDir->filePath(QStringLiteral("QzControlServer.ini")),
                      QStringLiteral("[SERVER]\nPort=%1\nID=abc\n").arg(holder.localPort())));
    FProcess = std::make_unique<QProcess>();
    FProcess->setWorkingDirectory(FDir->path());
    connect(FProcess.get(), &QProcess::readyReadStandardOutput, this,
            [this] { FOutput += FProcess->readAllStandardOutput(); });
    FProcess->start(program, {QStringLiteral("--headless"), QStringLiteral("--language"), QStringLiteral("ja")});
    QVERIFY2(FProcess->waitForStarted(30000), qPrintable(FProcess->errorString()));
    QVERIFY(FProcess->waitForFinished(30000));
    FOutput += FProcess->readAllStandardOutput();
    QCOMPARE(FProcess->exitStatus(), QProcess::NormalExit);
    QCOMPARE(FProcess->exitCode(), 1);
    const QString told = QStringLiteral("ポート %1 を開けません: ").arg(holder.localPort());
    QCOMPARE(Output().count(told), 1);
    QVERIFY(!Output().contains(QStringLiteral("起動しました")));
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
