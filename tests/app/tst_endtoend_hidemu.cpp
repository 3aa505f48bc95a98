// SPDX-License-Identifier: MIT
// The built program on the real HID stack: hidemu gives it emulated hidraw boards that the real hidapi and
// libudev enumerate, open, write, read and hot-plug; a client talks to it inside its network namespace.

#include "BuildPaths.h"
#include "HidemuRun.h"
#include "ProgramRun.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace {

const QString TheID = QStringLiteral("JR1-hidemu");
const QString BoardLine = QStringLiteral("USB-IO2.0 Device VID=1352 PID=0120");
const QStringList Board{"--device", "1352:0120", "--product", "USB-IO2.0"};
const QStringList Receiver{"--device", "046d:c52b", "--manufacturer", "Logitech", "--product", "USB Receiver"};
const QStringList Unplugged{"--unplugged"};
const QString Board0 = QStringLiteral("/dev/hidraw0");
const QString Board1 = QStringLiteral("/dev/hidraw1");

const QString Usable = QStringLiteral("USBデバイスを使用できます");
const QString NotUsable = QStringLiteral("USBデバイスを使用できません");
const QString Started = QStringLiteral("起動しました");
const QString NotReady = QStringLiteral("USB-IO は準備できていません");
const QString Matched = QStringLiteral("IDが一致しました（127.0.0.1:%1）");
const QString Stopped = QStringLiteral("停止しました");
// The program runs as nobody there.
const QString NoPermission = QStringLiteral("USB-IO /dev/hidraw0 を開く権限がありません: ユーザー nobody をグループ "
                                            "plugdev に加えてください（確認: ls -l /dev/hidraw0 と id）");
// How often the program tries a board it cannot open again.
constexpr int OpenRetryMs = 3000;

bool EndsWith(const QStringList& lines, const QStringList& tail) {
    return lines.size() >= tail.size() && lines.mid(lines.size() - tail.size()) == tail;
}

// The server's whole world in one case: the program under hidemu and one client in its namespace.
class Rig {
public:
    explicit Rig(HidemuRun& run) : Run(run) {}

    bool Connect() {
        Client = Run.Socket();
        return Client != nullptr;
    }

    void Send(const QByteArray& bytes, QUdpSocket* from = nullptr) {
        (from ? from : Client.get())->writeDatagram(bytes, QHostAddress::LocalHost, Port);
    }

    // Sends and waits for the server's answer; empty when none came.
    QByteArray Exchange(const QByteArray& bytes, QUdpSocket* from = nullptr, int ms = 20000) {
        return ::Exchange(from ? *from : *Client, QHostAddress::LocalHost, Port, bytes, ms);
    }

    // Port-write reports that reached `node`, as their J1 bytes; each is checked to be the whole 65-byte
    // report 00 20 01 J1 00...
    QByteArray J1Writes(const QString& node = Board0) const {
        QByteArray j1;
        for (const HidemuRun::Event& e : Run.Events(QStringLiteral("write"))) {
            if (e.path != node)
                continue;
            if (e.data.size() != 65 || !e.data.startsWith(QByteArray::fromHex("002001")) ||
                e.data.mid(4) != QByteArray(61, '\0'))
                return "malformed report: " + e.data.toHex();
            j1 += e.data.at(3);
        }
        return j1;
    }

    // Keys one byte and waits until it has reached the board at `node`.
    bool Key(char value, const QString& node = Board0) {
        const QByteArray before = J1Writes(node);
        Send(QByteArray(1, value));
        return QTest::qWaitFor([&] { return J1Writes(node) == before + value; }, 20000);
    }

    int Opens(const QString& node) const {
        int n = 0;
        for (const HidemuRun::Event& e : Run.Events(QStringLiteral("open")))
            n += e.path == node;
        return n;
    }

    int Closes(const QString& node) const {
        int n = 0;
        for (const HidemuRun::Event& e : Run.Events(QStringLiteral("close")))
            n += e.path == node;
        return n;
    }

    bool WaitLog(const QStringList& expectedTail, int ms = 30000) {
        return QTest::qWaitFor([&] { return EndsWith(Run.LogLines(), expectedTail); }, ms);
    }

    // The board has gone under a session: its client is told "STOP", the log says to whom, and the server stops.
    bool WaitStopped(int ms = 30000) {
        const bool told = QTest::qWaitFor([&] { return Client->hasPendingDatagrams(); }, ms) &&
                          Client->receiveDatagram().data() == "STOP";
        return told && QTest::qWaitFor(
                           [&] {
                               const QStringList lines = Run.LogLines();
                               const qsizetype n = lines.size();
                               // The session's end and its key count come between the board and "STOP".
                               return n >= 5 && lines.at(n - 5) == NotUsable &&
                                      lines.at(n - 4).startsWith(QStringLiteral("USB-IO が使用できなくなったため")) &&
                                      lines.at(n - 3).contains(QStringLiteral(" の接続: キーダウン ")) &&
                                      lines.at(n - 2).startsWith(QStringLiteral("STOP を ")) &&
                                      lines.at(n - 1) == NotReady;
                           },
                           ms);
    }

    // The log as it stands once the login's own lines are out: the echo may trail the answer.
    QStringList LogAfterLogin() {
        WaitLog({Matched.arg(Client->localPort())});
        return Run.LogLines();
    }

    HidemuRun& Run;
    std::unique_ptr<QUdpSocket> Client;
    quint16 Port = 50004;
};

using Scenario = std::function<void(Rig&)>;

} // namespace

Q_DECLARE_METATYPE(Scenario)

class EndToEndHidemuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void program_data();
    void program();
};

void EndToEndHidemuTest::initTestCase() {
    const QString why = HidemuRun::Unavailable(TreePath(QZ_HIDEMU_EXECUTABLE));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

void EndToEndHidemuTest::program_data() {
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("user");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("txTimeOut"); // seconds

    QTest::addRow("board found by its product string, keys reach it in order, answers read")
        << Receiver + Board << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange("not-the-id"), QByteArray("NO"));
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               for (const char key : {'\x01', '\x81', '\x00', '\x7e'})
                   r.Send(QByteArray(1, key));
               QTRY_COMPARE_WITH_TIMEOUT(r.J1Writes(Board1), QByteArray::fromHex("0181007e"), 20000);
               QCOMPARE(r.J1Writes(Board0), QByteArray());
               // Every answer of the board (20 J1 J2, J2 = 0A) was taken in by the program's reader.
               QTRY_VERIFY_WITH_TIMEOUT(r.Run.Events(QStringLiteral("read")).size() >= 4, 20000);
               QByteArray answers;
               for (const HidemuRun::Event& e : r.Run.Events(QStringLiteral("read"))) {
                   QCOMPARE(e.path, Board1);
                   QCOMPARE(e.data.left(3).at(2), '\x0a');
                   answers += e.data.at(1);
               }
               QCOMPARE(answers, QByteArray::fromHex("0181007e"));
           })
        << 5;

    QTest::addRow("unplugged while keyed: STOP to the client, the server stops and says so")
        << Board << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               QVERIFY(r.Key('\x01'));
               QVERIFY(r.Run.Control(QStringLiteral("unplug 0")));
               QVERIFY(r.WaitStopped());
               QCOMPARE(r.Exchange(TheID.toUtf8(), nullptr, 2000), QByteArray()); // nobody listens
           })
        << 5;

    QTest::addRow("plugged back: taken into use again and keying works") << Board << QString() << Scenario([](Rig& r) {
        QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
        QVERIFY(r.Key('\x00'));
        QVERIFY(r.Run.Control(QStringLiteral("unplug 0")));
        QVERIFY(r.WaitStopped());
        const int opens = r.Opens(Board0);
        QVERIFY(r.Run.Control(QStringLiteral("plug 0")));
        QVERIFY(r.WaitLog({Usable, Started}));
        QTRY_VERIFY_WITH_TIMEOUT(r.Opens(Board0) > opens, 20000); // opened once it is in use
        // The session ended with the board: a new login first.
        QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
        QVERIFY(r.Key('\x01'));
        QVERIFY(r.Key('\x00'));
    }) << 5;

    QTest::addRow("board back after a key-down ended by its going: it gets the release")
        << Board << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               QVERIFY(r.Key('\x01'));
               QVERIFY(r.Run.Control(QStringLiteral("unplug 0")));
               QVERIFY(r.WaitStopped());
               QTest::qWait(2500); // TxTimeOut 2 s would have expired while the board is away
               const QByteArray before = r.J1Writes();
               QVERIFY(r.Run.Control(QStringLiteral("plug 0")));
               QVERIFY(r.WaitLog({Usable, Started}));
               QTRY_COMPARE_WITH_TIMEOUT(r.J1Writes(), before + '\x00', 10000);
           })
        << 2;

    QTest::addRow("an unrelated device coming and going changes nothing")
        << Board + Receiver + Unplugged << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               QVERIFY(r.Key('\x01'));
               const QStringList log = r.LogAfterLogin();
               // Each change rebuilds the device list, which closes the board and opens it again.
               for (const QString& change : {QStringLiteral("plug 1"), QStringLiteral("unplug 1")}) {
                   const int opens = r.Opens(Board0);
                   QVERIFY(r.Run.Control(change));
                   QTRY_VERIFY_WITH_TIMEOUT(r.Opens(Board0) > opens, 20000);
               }
               QVERIFY(r.Key('\x00'));
               QCOMPARE(r.Opens(Board1), 0); // listed, never opened
               QCOMPARE(r.Run.LogLines(), log);
           })
        << 5;

    QTest::addRow("a second identical board: the first is used, the second takes over when it goes")
        << Board + Board << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               QVERIFY(r.Key('\x02'));
               QCOMPARE(r.J1Writes(Board1), QByteArray());
               const QStringList log = r.LogAfterLogin();
               QVERIFY(r.Run.Control(QStringLiteral("unplug 0")));
               QTRY_COMPARE_WITH_TIMEOUT(r.Run.LogLines(), log + QStringList{Usable}, 20000);
               QVERIFY(r.Key('\x04', Board1));
               QCOMPARE(r.Run.LogLines(), log + QStringList{Usable});
           })
        << 5;

    QTest::addRow("no permission: never OK, one log line naming the node, the user and the group")
        << Board << QStringLiteral("65534:65534") << Scenario([](Rig& r) {
               QTRY_COMPARE_WITH_TIMEOUT(r.Run.LogLines().count(NoPermission), 1, 20000);
               QCOMPARE(r.Exchange(TheID.toUtf8(), nullptr, 1000), QByteArray());
               // The retries that follow stay quiet.
               QTest::qWait(OpenRetryMs + 1000);
               QCOMPARE(r.Run.LogLines().count(NoPermission), 1);
               QCOMPARE(r.Exchange(TheID.toUtf8(), nullptr, 1000), QByteArray());
               QCOMPARE(r.Run.Events(QStringLiteral("write")).size(), size_t(0));
               QCOMPARE(r.Run.Events(QStringLiteral("open")).size(), size_t(0));
           })
        << 5;

    QTest::addRow("SIGTERM while keyed: key released, STOP to the keying client, board closed, exit 0")
        << Board << QString() << Scenario([](Rig& r) {
               QCOMPARE(r.Exchange(TheID.toUtf8()), QByteArray("OK"));
               QVERIFY(r.Key('\x81'));
               // A stranger's wrong ID after the login must not take the "STOP" away from the client.
               const std::unique_ptr<QUdpSocket> stranger = r.Run.Socket(QStringLiteral("127.0.0.9"));
               QVERIFY(stranger);
               QCOMPARE(r.Exchange("guess", stranger.get()), QByteArray("NO"));
               QCOMPARE(r.Run.Terminate(), 0);
               const std::vector<HidemuRun::Event> events = r.Run.Events();
               qint64 lastWrite = 0, lastClose = 0;
               for (const HidemuRun::Event& e : events) {
                   if (e.kind == QLatin1String("write"))
                       lastWrite = e.ns;
                   if (e.kind == QLatin1String("close") && e.path == Board0)
                       lastClose = e.ns;
               }
               QVERIFY(lastClose > lastWrite); // closed, and nothing written after
               QCOMPARE(r.Closes(Board0), r.Opens(Board0));
               // The board is given up first; then the session ends with its key count, and "STOP" goes out.
               const QStringList lines = r.Run.LogLines();
               QVERIFY2(lines.size() >= 4 && lines.at(lines.size() - 4) == Stopped &&
                            lines.at(lines.size() - 3).startsWith(QStringLiteral("終了するため、")) &&
                            lines.at(lines.size() - 2).contains(QStringLiteral(" の接続: キーダウン 1 回")) &&
                            lines.constLast().startsWith(QStringLiteral("STOP を ")),
                        qPrintable(lines.join(u'|')));
               QSignalSpy(r.Client.get(), &QUdpSocket::readyRead).wait(r.Client->hasPendingDatagrams() ? 0 : 5000);
               const bool stopToClient =
                   r.Client->hasPendingDatagrams() && r.Client->receiveDatagram().data() == QByteArray("STOP");
               QVERIFY(stopToClient);
               QCOMPARE(r.J1Writes(), QByteArray::fromHex("8180"));
           })
        << 5;
}

void EndToEndHidemuTest::program() {
    QFETCH(QStringList, devices);
    QFETCH(QString, user);
    QFETCH(Scenario, scenario);
    QFETCH(int, txTimeOut);

    HidemuRun::Options options;
    options.txTimeOut = txTimeOut;
    options.hidemu = TreePath(QZ_HIDEMU_EXECUTABLE);
    options.program = TreePath(QZ_SERVER_EXECUTABLE);
    options.deviceArgs = devices;
    options.user = user;
    options.boardLine = BoardLine;
    options.id = TheID;
    HidemuRun run(options);
    QVERIFY2(run.Start(), qPrintable(run.Error()));
    // Ready once the first device check has taken the board into use; a board that is not the user's is never
    // taken into use, so the program never says it is ready.
    const bool boardDenied = !user.isEmpty();
    if (boardDenied) {
        QTRY_VERIFY_WITH_TIMEOUT(run.LogLines().contains(NoPermission) || run.Process().state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(run.LogLines().contains(NoPermission), qPrintable(run.LogLines().join(u'\n')));
        QVERIFY(!run.Notifications().contains("READY=1"));
    } else {
        QVERIFY2(run.WaitReady(60000), qPrintable(run.LogLines().join(u'\n')));
        QTRY_COMPARE(run.LogLines().mid(0, 2), (QStringList{Usable, Started}));
    }
    Rig rig(run);
    QVERIFY(rig.Connect());
    scenario(rig);
    if (QTest::currentTestFailed())
        qWarning().noquote() << "program log:\n" << run.LogLines().join(u'\n');
}

QTEST_GUILESS_MAIN(EndToEndHidemuTest)
#include "tst_endtoend_hidemu.moc"
