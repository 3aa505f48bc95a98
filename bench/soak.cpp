// SPDX-License-Identifier: MIT
// Soak run: the built program for a set time on the real hidapi and libudev against a board emulated by
// hidemu, with a keying client at 25 datagrams/s, a hundred other sources sending random datagrams and wrong
// IDs, and the board unplugged and plugged in again every few seconds. Prints the program's memory,
// descriptors and threads at the start, middle and end, what was sent and what reached the board, and every
// moment the key stayed down longer than the time-out allows. See README.md.

#include "HidemuRun.h"
#include "QzProtocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int TxTimeOutSeconds = 5;
constexpr qint64 AllowedDownNs = (TxTimeOutSeconds * 1000LL + 100) * 1000000LL;
constexpr int KeyIntervalMs = 40;       // 25 datagrams/s
constexpr int HoldEveryDatagrams = 750; // every 30 s the key is held down for 7 s: the time-out must end it
constexpr int HoldDatagrams = 175;
// A datagram sent this shortly before the server stops for an unplug may still be waiting in the socket then.
constexpr qint64 StopGraceNs = 500000000;
constexpr qint64 StampGraceNs = 20000000; // the log's time stamps have milliseconds
const QString TheID = QStringLiteral("soak-id");

// The J1 byte of a report hidemu saw written, when it is a port write.
std::optional<uint8_t> PortWrite(const QByteArray& report) {
    return QzProtocol::DecodePortWrite(reinterpret_cast<const uint8_t*>(report.constData()), size_t(report.size()));
}

qint64 MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Sample {
    QString when;
    long rssKb = 0;
    int fds = 0;
    int threads = 0;
};

Sample Measure(const QString& when, qint64 pid) {
    Sample s{when};
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("Threads:"))
                s.threads = line.mid(8).trimmed().toInt();
        }
    }
    s.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    return s;
}

struct Sent {
    qint64 ns;
    uint8_t value;
};

int Usage() {
    std::fprintf(stderr, "usage: soak --hidemu PATH --program PATH [--seconds N] [--check]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString hidemu, program;
    int seconds = 1800;
    bool check = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--hidemu") && i + 1 < args.size())
            hidemu = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == QLatin1String("--program") && i + 1 < args.size())
            program = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--check"))
            check = true;
        else
            return Usage();
    }
    if (hidemu.isEmpty() || program.isEmpty() || seconds <= 0)
        return Usage();
    if (const QString why = HidemuRun::Unavailable(hidemu); !why.isEmpty()) {
        std::printf("soak: not run: %s\n", qPrintable(why));
        return check ? 1 : 0;
    }

    HidemuRun::Options options;
    options.hidemu = hidemu;
    options.program = program;
    options.deviceArgs = {"--device", "1352:0120", "--product", "USB-IO2.0"};
    options.boardLine = QStringLiteral("USB-IO2.0 Device VID=1352 PID=0120");
    options.id = TheID;
    options.txTimeOut = TxTimeOutSeconds;
    options.timeoutSeconds = seconds + 300;
    HidemuRun run(options);
    if (!run.Start()) {
        std::printf("soak: hidemu did not start: %s\n", qPrintable(run.Error()));
        return 1;
    }
    const bool ready = run.WaitReady(60000);
    const std::unique_ptr<QUdpSocket> client = run.Socket();
    if (!ready || !client) {
        std::printf("soak: the program did not start listening\n%s\n", qPrintable(run.LogLines().join(u'\n')));
        return 1;
    }
    const qint64 programPid = run.ProgramPid();
    const QHostAddress server(QHostAddress::LocalHost);
    const quint16 port = options.port;

    std::vector<std::unique_ptr<QUdpSocket>> others;
    for (int i = 2; i < 102; ++i) {
        if (auto socket = run.Socket(QStringLiteral("127.0.0.%1").arg(i)))
            others.push_back(std::move(socket));
    }
    qint64 othersSent = 0, othersAnswered = 0;
    for (const auto& socket : others) {
        QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [&othersAnswered, s = socket.get()] {
            while (s->hasPendingDatagrams()) {
                s->receiveDatagram();
                ++othersAnswered;
            }
        });
    }

    // The program's log is stamped with the wall clock, hidemu's with the monotonic one.
    const qint64 wallAtStartMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 monotonicAtStartNs = MonotonicNs();
    std::vector<Sample> samples{Measure(QStringLiteral("start"), programPid)};
    std::vector<Sent> sent;
    bool loggedIn = false;
    qint64 handshakes = 0;
    // "STOP" (the board went) and "NO" (the server no longer knows this client) end the login; the keyer then
    // logs in again before it keys, as a client that keeps its operator on the air does.
    QObject::connect(client.get(), &QUdpSocket::readyRead, client.get(), [&] {
        while (client->hasPendingDatagrams()) {
            const QByteArray reply = client->receiveDatagram().data();
            if (reply == QzProtocol::ReplyOk)
                loggedIn = true;
            else if (reply == QzProtocol::ReplyStop || reply == QzProtocol::ReplyNo)
                loggedIn = false;
        }
    });
    const auto login = [&] {
        client->writeDatagram(TheID.toUtf8(), server, port);
        ++handshakes;
    };
    login();

    // The keying client: bits 1 to 7 number the datagrams, bit 0 is the key: four down, four up, and now and
    // then a long hold that only the time-out ends.
    QTimer keyer;
    keyer.setTimerType(Qt::PreciseTimer);
    int n = 0;
    QObject::connect(&keyer, &QTimer::timeout, [&] {
        if (!loggedIn) {
            login();
            return;
        }
        const int phase = n % HoldEveryDatagrams;
        const bool down = phase < HoldDatagrams ? true : (n / 4) % 2 == 0;
        const auto value = uint8_t(((n & 0x7f) << 1) | (down ? 1 : 0));
        ++n;
        const qint64 now = MonotonicNs();
        if (client->writeDatagram(QByteArray(1, char(value)), server, port) == 1)
            sent.push_back({now, value});
    });
    keyer.start(KeyIntervalMs);

    // A hundred other sources, 100 datagrams/s in all: random bytes of random length, or a wrong ID.
    QTimer noise;
    QRandomGenerator random(20261213);
    QObject::connect(&noise, &QTimer::timeout, [&] {
        if (others.empty())
            return;
        QUdpSocket* s = others[random.bounded(int(others.size()))].get();
        QByteArray bytes;
        if (random.bounded(2) == 0) {
            bytes = "wrong-" + QByteArray::number(random.bounded(1000));
        } else {
            bytes.resize(random.bounded(24));
            for (char& c : bytes)
                c = char(random.bounded(256));
        }
        s->writeDatagram(bytes, server, port);
        ++othersSent;
    });
    noise.start(10);

    // The board: 4 s plugged in, 1 s away, again and again. Samples are taken a second after a plug-in, so
    // that each finds the board in use.
    QTimer plugger;
    bool plugged = true;
    bool middleDue = false;
    QObject::connect(&plugger, &QTimer::timeout, [&] {
        plugged = !plugged;
        run.Control(plugged ? QStringLiteral("plug 0") : QStringLiteral("unplug 0"));
        plugger.start(plugged ? 4000 : 1000);
        if (plugged && middleDue) {
            middleDue = false;
            QTimer::singleShot(1000, [&] { samples.push_back(Measure(QStringLiteral("middle"), programPid)); });
        }
    });
    plugger.start(4000);

    QTimer::singleShot(seconds * 500, [&] { middleDue = true; });
    QTimer::singleShot(seconds * 1000, [&] {
        keyer.stop();
        noise.stop();
        plugger.stop();
        if (!plugged)
            run.Control(QStringLiteral("plug 0"));
        QTimer::singleShot(2000, [&] {
            samples.push_back(Measure(QStringLiteral("end"), programPid));
            QCoreApplication::quit();
        });
    });
    QCoreApplication::exec();
    const int exitCode = run.Terminate();

    // What reached the board, and when it was there.
    struct Window {
        qint64 from, to;
    };
    std::vector<Window> present;
    qint64 pluggedAt = 0;
    long boardWrites = 0;
    std::vector<std::pair<qint64, uint8_t>> writes;
    std::vector<qint64> longDowns; // how long, for each time the key stayed down too long
    qint64 downSince = -1;
    const auto release = [&](qint64 at) {
        if (downSince >= 0 && at - downSince > AllowedDownNs)
            longDowns.push_back(at - downSince);
        downSince = -1;
    };
    qint64 lastNs = 0;
    for (const HidemuRun::Event& e : run.Events()) {
        lastNs = std::max(lastNs, e.ns);
        if (e.kind == QLatin1String("unplug")) {
            present.push_back({pluggedAt, e.ns});
            pluggedAt = -1;
            release(e.ns); // a board without power drops its outputs
        } else if (e.kind == QLatin1String("plug")) {
            pluggedAt = e.ns;
        } else if (e.kind == QLatin1String("write") && PortWrite(e.data)) {
            ++boardWrites;
            const uint8_t j1 = *PortWrite(e.data);
            writes.push_back({e.ns, j1});
            if (QzProtocol::IsKeyDown(j1)) {
                if (downSince < 0)
                    downSince = e.ns;
            } else {
                release(e.ns);
            }
        }
    }
    if (pluggedAt >= 0)
        present.push_back({pluggedAt, lastNs});
    release(lastNs);

    // When the server listened: from each "起動しました" to the next stop, on the monotonic clock.
    std::vector<Window> listening;
    {
        QFile out(run.Folder() + QStringLiteral("/stdout.txt"));
        qint64 startedAt = -1;
        if (out.open(QIODevice::ReadOnly)) {
            for (const QByteArray& raw : out.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw);
                const QDateTime stamp = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
                if (!stamp.isValid())
                    continue;
                const qint64 ns = monotonicAtStartNs + (stamp.toMSecsSinceEpoch() - wallAtStartMs) * 1000000;
                const QString text = line.mid(24);
                if (text.startsWith(QStringLiteral("起動しました"))) {
                    startedAt = ns;
                } else if (text == QStringLiteral("USB-IO は準備できていません") && startedAt >= 0) {
                    listening.push_back({startedAt, ns});
                    startedAt = -1;
                }
            }
        }
        if (startedAt >= 0)
            listening.push_back({startedAt, sent.empty() ? startedAt : sent.back().ns + StopGraceNs});
    }

    // A keying datagram sent while the server listened with the board there must have reached the board.
    long expected = 0, lost = 0;
    std::vector<std::pair<qint64, qint64>> lostAt; // after the server started, before it stopped
    size_t w = 0;
    for (const Sent& s : sent) {
        const Window* in = nullptr;
        for (const Window& win : listening) {
            if (s.ns >= win.from + StampGraceNs && s.ns + StopGraceNs <= win.to) {
                in = &win;
                break;
            }
        }
        // The board must have been there too: an unplug and the plug-in after it may reach the program as one
        // device check when it is kept from running for a while, and then the server never stops.
        bool boardThere = false;
        for (const Window& win : present)
            boardThere = boardThere || (s.ns >= win.from && s.ns + StopGraceNs <= win.to);
        if (in == nullptr || !boardThere)
            continue;
        ++expected;
        while (w < writes.size() && writes[w].first < s.ns)
            ++w;
        bool found = false;
        for (size_t k = w; k < writes.size() && writes[k].first < s.ns + 2000000000LL; ++k) {
            if ((writes[k].second & 0xfe) == (s.value & 0xfe)) {
                found = true;
                break;
            }
        }
        if (!found) {
            ++lost;
            lostAt.push_back({s.ns - in->from, in->to - s.ns});
        }
    }

    std::printf("soak: %d s, board unplugged and plugged in %zu times\n", seconds, present.size() - 1);
    std::printf("%-8s %10s %6s %8s\n", "sample", "RSS kB", "fds", "threads");
    for (const Sample& s : samples)
        std::printf("%-8s %10ld %6d %8d\n", qPrintable(s.when), s.rssKb, s.fds, s.threads);
    std::printf("keying client: %zu key datagrams sent (+%lld handshakes), %ld while the server listened with "
                "the board there, %ld of those lost\n",
                sent.size(), handshakes, expected, lost);
    for (size_t i = 0; i < lostAt.size() && i < 10; ++i)
        std::printf("  lost: sent %.3f s after the server started, %.3f s before it stopped\n",
                    double(lostAt[i].first) / 1e9, double(lostAt[i].second) / 1e9);
    std::printf("other sources: %zu addresses, %lld datagrams sent, %lld answered\n", others.size(), othersSent,
                othersAnswered);
    std::printf("key writes that reached the board: %ld\n", boardWrites);
    std::printf("key down longer than %d.1 s: %zu times\n", TxTimeOutSeconds, longDowns.size());
    for (const qint64 ns : longDowns)
        std::printf("  down for %.3f s\n", double(ns) / 1e9);
    std::printf("program exit status: %d\n", exitCode);
    const bool ok = exitCode == 0 && longDowns.empty() && lost == 0 && samples.size() == 3;
    if (!ok) {
        QFile err(run.Folder() + QStringLiteral("/stderr.txt"));
        if (err.open(QIODevice::ReadOnly))
            std::printf("program stderr (tail):\n%s\n", err.readAll().right(4000).constData());
    }
    return check && !ok ? 1 : 0;
}
