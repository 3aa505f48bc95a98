// SPDX-License-Identifier: MIT
// Keying path benchmark: a loopback client keys the program's own services on their keying thread, with both
// windows attached (or, with --gui-thread, everything on the GUI thread as it once was), and a board behind the
// HID layer that time-stamps every report written to it. See bench/README.md.

#include "DeviceChangeSource.h"
#include "HidBackend.h"
#include "IniFiles.h"
#include "KeyingServer.h"
#include "LogEcho.h"
#include "Program.h"
#include "QzProtocol.h"
#include "QzServer.h"
#include "ThreadCall.h"
#include "USB_IO_Cnt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Config {
    int pacedCount = 10'000; // per latency run, at 1,000/s
    int saturationCount = 200'000;
    int memoryCount = 1'000'000;
    int window = 64;          // key datagrams in flight at most during the saturating runs
    int handshakeEvery = 100; // a wrong-ID handshake from a second client among the memory run's datagrams
    std::chrono::seconds limit{300};
    // The flood: wrong IDs round robin from this many source addresses at this rate, while the confirmed
    // client keys at its own rate.
    int floodAddresses = 2'048;
    int floodRate = 20'000;
    int floodKeyRate = 200;
    std::chrono::seconds floodDuration{10};
    bool floodOnly = false;
    // Only the latency rows at 1,000/s: for runs of two builds taken in turns.
    bool latencyOnly = false;
    // Everything on the GUI thread, the layout before the keying thread: for the figures before and after.
    bool guiThread = false;
    // The stand-in for a slow repaint: the GUI thread blocked this long at this period.
    std::chrono::milliseconds busyFor{5};
    std::chrono::milliseconds busyEvery{20};
    // With a client program given, only a Morse run of that client (qzkey) into the program, the board's
    // writes then saved in hidemu's log format for morse_edges.
    QString morseClient;
    QString morseText = QStringLiteral("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS");
    QString morseSendLog;
    QString morseBoardLog;
    // The protocol qzkey speaks, the playout delay it asks for (protocol 2; 0: the server's), the port the program
    // listens on (0: one that is free) and the port qzkey sends to (0: the program's; another for a relay between).
    int morseProtocol = 1;
    int morsePlayoutMs = 0;
    quint16 serverPort = 0;
    quint16 morseClientPort = 0;
    // qzkey at real-time priority, so that the machine's other work cannot hold its datagrams back.
    bool morseClientRealtime = false;
    // Figures go here: standard output itself carries the program's log echo, sent to /dev/null.
    FILE* out = stdout;
};

// Arrival times recorded by one writer thread and read by another once the count says they are there.
class Stamps {
public:
    void Reset(size_t capacity) {
        count.store(0, std::memory_order_relaxed);
        times.assign(capacity, 0);
        bytes.assign(capacity, 0);
    }
    void Record(uint8_t byte) {
        const uint64_t n = count.load(std::memory_order_relaxed);
        if (n < times.size()) {
            times[n] = NowNs();
            bytes[n] = byte;
        }
        count.store(n + 1, std::memory_order_release);
    }
    uint64_t Count() const { return count.load(std::memory_order_acquire); }

    std::vector<int64_t> times;
    std::vector<uint8_t> bytes;

private:
    std::atomic<uint64_t> count{0};
};

// The board: accepts every report and time-stamps the J1 byte of each port write. No input reports.
class TimingConnection : public HidConnection {
public:
    explicit TimingConnection(Stamps& stamps) : FStamps(stamps) {}
    bool write(const uint8_t* data, size_t length, uint32_t& error) override {
        if (length < 4) {
            error = EINVAL;
            return false;
        }
        if (const std::optional<uint8_t> j1 = QzProtocol::DecodePortWrite(data, length)) {
            FStamps.Record(*j1);
        }
        return true;
    }
    int read(uint8_t*, size_t, int timeoutMs) override {
        std::unique_lock lock(FMutex);
        FIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        return 0;
    }

private:
    Stamps& FStamps;
    std::mutex FMutex;
    std::condition_variable FIdle;
};

class TimingBackend : public HidBackend {
public:
    static constexpr uint16_t VendorID = 0x1352;
    static constexpr uint16_t ProductID = 0x0120;
    static QString Product() { return QStringLiteral("Bench USB-IO"); }

    explicit TimingBackend(Stamps& stamps) : FStamps(stamps) {}
    std::vector<HidDeviceInfo> enumerate() override {
        return {HidDeviceInfo{"bench:0", {VendorID, ProductID}, Product(), {}}};
    }
    HidCaps readCaps(const HidDeviceInfo&) override { return {65, 65}; }
    std::unique_ptr<HidConnection> open(const HidDeviceInfo&, uint32_t&) override {
        return std::make_unique<TimingConnection>(FStamps);
    }

private:
    Stamps& FStamps;
};

// A plain loopback UDP socket for the client side and the bare baseline.
class Socket {
public:
    Socket() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        timeval tv{0, 100'000};
        if (fd >= 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    quint16 Port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool SendTo(quint16 port, const void* data, size_t size) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(size);
    }
    // Waits up to 100 ms; -1 when nothing came.
    ssize_t Receive(void* buffer, size_t size, int flags = 0) const { return ::recv(fd, buffer, size, flags); }
    void Drain() const {
        char buffer[64];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }

    int fd;
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0; // microseconds
};

Percentiles Summarise(std::vector<int64_t> ns) {
    Percentiles p;
    if (ns.empty()) {
        return p;
    }
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) {
        const size_t i = std::min(ns.size() - 1, static_cast<size_t>(q * static_cast<double>(ns.size())));
        return static_cast<double>(ns[i]) / 1000.0;
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.max = static_cast<double>(ns.back()) / 1000.0;
    return p;
}

// 1234567 as "1,234,567".
std::string Grouped(double value) {
    std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<size_t>(i), 1, ',');
    }
    return digits;
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The key byte of datagram i: bits 1 to 7 number it (mod 128) so writes can be matched to sends; bit 0 holds
// the key down for four datagrams, then up for four, so repeats arm the time-out and changes disarm it,
// and every run of a multiple of eight datagrams ends with the key up and the timer stopped.
uint8_t KeyByte(uint64_t i) {
    return static_cast<uint8_t>(((i & 0x7F) << 1) | (((i >> 2) & 1) ^ 1));
}

// Latency of each write matched to the send of the datagram it carried, skipping lost datagrams.
std::vector<int64_t> MatchLatencies(const std::vector<int64_t>& sendTimes, const Stamps& arrivals, uint64_t arrived,
                                    const std::function<uint8_t(uint8_t)>& sequenceOf) {
    std::vector<int64_t> latencies;
    latencies.reserve(arrived);
    size_t next = 0;
    for (uint64_t n = 0; n < arrived && n < arrivals.times.size(); ++n) {
        const uint8_t seq = sequenceOf(arrivals.bytes[n]);
        while (next < sendTimes.size() && (next & 0x7F) != seq) {
            ++next;
        }
        if (next == sendTimes.size()) {
            break;
        }
        latencies.push_back(arrivals.times[n] - sendTimes[next]);
        ++next;
    }
    return latencies;
}

class Bench {
public:
    Bench(const Config& config, quint16 serverPort, Stamps& board, Stamps& qtBare, TQZ_MainForm& form, QTimer& guiBusy)
        : FConfig(config), FServerPort(serverPort), FBoard(board), FQtBare(qtBare), FForm(form), FGuiBusy(guiBusy),
          FDeadline(Clock::now() + config.limit) {}

    // Runs on its own thread while the main thread runs the event loop. False when a step failed.
    bool Run(quint16 qtBarePort) {
        if (!FConfig.morseClient.isEmpty()) {
            return RunMorse();
        }
        if (!Handshake()) {
            return false;
        }
        if (!FConfig.floodOnly) {
            RunPathFigures(qtBarePort);
        }
        if (!FConfig.latencyOnly) {
            RunFloodFigures();
        }
        return !FFailed;
    }

private:
    // qzkey logs in and sends Morse at 40 words per minute; each board write is saved as hidemu logs it
    // ("write NS LEN HEX", monotonic nanoseconds), the clock qzkey's send log uses too.
    bool RunMorse() {
        FBoard.Reset(100'000);
        // qzkey adds to a send log that is there already.
        QFile::remove(FConfig.morseSendLog);
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QZ_ID"), QStringLiteral("bench"));
        client.setProcessEnvironment(environment);
        client.setStandardOutputFile(QProcess::nullDevice());
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--protocol"), QString::number(FConfig.morseProtocol)};
        if (FConfig.morsePlayoutMs > 0)
            arguments << QStringLiteral("--playout") << QString::number(FConfig.morsePlayoutMs);
        arguments << QStringLiteral("--timeout") << QStringLiteral("5000") << QStringLiteral("--port")
                  << QString::number(FConfig.morseClientPort != 0 ? FConfig.morseClientPort : FServerPort)
                  << QStringLiteral("127.0.0.1") << QStringLiteral("morse") << FConfig.morseText
                  << QStringLiteral("--wpm") << QStringLiteral("40") << QStringLiteral("--send-log")
                  << FConfig.morseSendLog;
        if (FConfig.morseClientRealtime) {
            client.setChildProcessModifier([] {
                sched_param param{};
                param.sched_priority = 1;
                ::sched_setscheduler(0, SCHED_FIFO, &param);
            });
        }
        client.start(FConfig.morseClient, arguments);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - Clock::now());
        if (!client.waitForFinished(static_cast<int>(left.count())) || client.exitStatus() != QProcess::NormalExit ||
            client.exitCode() != 0) {
            std::fprintf(stderr, "the Morse client failed: %s\n", qPrintable(client.errorString()));
            client.kill();
            client.waitForFinished();
            return false;
        }
        // The last key-up may still be on its way, through a relay and a playout delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::FILE* log = std::fopen(FConfig.morseBoardLog.toLocal8Bit().constData(), "w");
        if (log == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(FConfig.morseBoardLog));
            return false;
        }
        const uint64_t written = std::min<uint64_t>(FBoard.Count(), FBoard.times.size());
        for (uint64_t i = 0; i < written; ++i) {
            std::fprintf(log, "write %lld 65 002001%02x\n", static_cast<long long>(FBoard.times[i]), FBoard.bytes[i]);
        }
        return std::fclose(log) == 0;
    }

    void RunPathFigures(quint16 qtBarePort) {
        std::fprintf(FConfig.out, "Latency at 1,000 datagrams/s, %s datagrams per run (microseconds):\n",
                     Grouped(FConfig.pacedCount).c_str());
        std::fprintf(FConfig.out, "  %-52s %9s %9s %9s\n", "", "p50", "p99", "max");
        const Percentiles bare = BareBlocking();
        Print("bare loopback, blocking receive on a thread", bare);
        const Percentiles qtBare = BareQt(qtBarePort);
        Print("bare loopback, QUdpSocket on the main event loop", qtBare);
        const Percentiles threadLoop = BareThreadLoop();
        Print("bare loopback, notifier on a thread's event loop", threadLoop);
        uint64_t lost = 0;
        const Percentiles keyed = KeyedPaced(lost);
        Print("keying path, client send to board write", keyed);
        SetGuiBusy(true);
        uint64_t lostBusy = 0;
        const Percentiles busy = KeyedPaced(lostBusy);
        SetGuiBusy(false);
        char busyRow[80];
        std::snprintf(busyRow, sizeof busyRow, "keying path, GUI thread blocked %lld ms every %lld ms",
                      static_cast<long long>(FConfig.busyFor.count()),
                      static_cast<long long>(FConfig.busyEvery.count()));
        Print(busyRow, busy);
        std::fprintf(FConfig.out,
                     "  keying p50 / bare p50: %.2fx (event-loop baseline: %.2fx; thread's event loop: %.2fx)\n",
                     bare.p50 > 0 ? keyed.p50 / bare.p50 : 0.0, qtBare.p50 > 0 ? keyed.p50 / qtBare.p50 : 0.0,
                     threadLoop.p50 > 0 ? keyed.p50 / threadLoop.p50 : 0.0);
        std::fprintf(FConfig.out, "  keying p99 with the GUI thread blocked / without: %.2fx\n",
                     keyed.p99 > 0 ? busy.p99 / keyed.p99 : 0.0);
        std::fprintf(FConfig.out, "  lost at 1,000/s: %s of %s (GUI thread blocked: %s)\n",
                     Grouped(static_cast<double>(lost)).c_str(), Grouped(FConfig.pacedCount).c_str(),
                     Grouped(static_cast<double>(lostBusy)).c_str());
        if (FConfig.latencyOnly) {
            return;
        }

        const double rate = Saturate(FConfig.saturationCount, 0);
        std::fprintf(FConfig.out, "Saturation: %s key datagrams, at most %d in flight: %s datagrams handled/s\n",
                     Grouped(FConfig.saturationCount).c_str(), FConfig.window, Grouped(rate).c_str());

        // Two halves, so that growth still going on at the end shows apart from the log filling up at first.
        const long before = RssKb();
        const double firstRate = Saturate(FConfig.memoryCount / 2, FConfig.handshakeEvery);
        const long half = RssKb();
        const double secondRate = Saturate(FConfig.memoryCount / 2, FConfig.handshakeEvery);
        const long after = RssKb();
        int logLines = 0;
        QMetaObject::invokeMethod(
            &FForm, [&] { logLines = FForm.Memo1->blockCount(); }, Qt::BlockingQueuedConnection);
        std::fprintf(FConfig.out, "Memory: %s datagrams (1 in %d a wrong-ID handshake from a second client), %s/s\n",
                     Grouped(FConfig.memoryCount).c_str(), FConfig.handshakeEvery,
                     Grouped((firstRate + secondRate) / 2).c_str());
        std::fprintf(FConfig.out,
                     "  RSS before %ld kB, after half %ld kB, after all %ld kB (%+ld kB over the second half); "
                     "log lines kept: %d\n",
                     before, half, after, after - half, logLines);
    }

    // The confirmed client keys while wrong IDs pour in from more addresses than any per-address hold tracks;
    // first with the window hidden, then shown.
    void RunFloodFigures() {
        const auto seconds = static_cast<long long>(FConfig.floodDuration.count());
        std::fprintf(FConfig.out,
                     "Under a flood: wrong IDs from %s addresses round robin at %s/s, the confirmed client's key "
                     "datagrams at %d/s for %lld s (microseconds):\n",
                     Grouped(FConfig.floodAddresses).c_str(), Grouped(FConfig.floodRate).c_str(), FConfig.floodKeyRate,
                     seconds);
        std::fprintf(FConfig.out, "  %-20s %9s %9s %9s %13s %20s\n", "", "p50", "p99", "max", "keys lost",
                     "wrong IDs answered");
        for (const bool shown : {false, true}) {
            QMetaObject::invokeMethod(
                &FForm, [this, shown] { FForm.setVisible(shown); }, Qt::BlockingQueuedConnection);
            // Whatever the last run left queued is worked off first.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const FloodResult r = Flood();
            std::fprintf(FConfig.out, "  %-20s %9.1f %9.1f %9.1f %6s of %-5s %9s of %-9s\n",
                         shown ? "window shown" : "no window", r.latency.p50, r.latency.p99, r.latency.max,
                         Grouped(static_cast<double>(r.lost)).c_str(), Grouped(static_cast<double>(r.keys)).c_str(),
                         Grouped(static_cast<double>(r.answered)).c_str(),
                         Grouped(static_cast<double>(r.floodSent)).c_str());
            std::fflush(FConfig.out);
        }
    }

    struct FloodResult {
        Percentiles latency;
        uint64_t keys = 0;
        uint64_t lost = 0;
        uint64_t floodSent = 0;
        uint64_t answered = 0;
    };

    FloodResult Flood() {
        FloodResult result;
        const auto keys = static_cast<int>(FConfig.floodKeyRate * FConfig.floodDuration.count());
        result.keys = static_cast<uint64_t>(keys);
        FBoard.Reset(static_cast<size_t>(keys));
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> sent{0};
        std::atomic<uint64_t> answered{0};
        std::thread flooder([&] { RunFlood(stop, sent, answered); });
        // The flood is in full swing before the first key datagram.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<int64_t> sendTimes =
            Paced(FClient, FServerPort, keys, std::chrono::microseconds(1'000'000 / FConfig.floodKeyRate));
        stop.store(true);
        flooder.join();
        const uint64_t arrived = AwaitArrivals(FBoard, static_cast<uint64_t>(keys));
        result.lost = result.keys - std::min<uint64_t>(arrived, result.keys);
        result.latency =
            Summarise(MatchLatencies(sendTimes, FBoard, arrived, [](uint8_t b) { return uint8_t(b >> 1); }));
        result.floodSent = sent.load();
        result.answered = answered.load();
        return result;
    }

    // Wrong IDs from 127.1.0.0/16, one source address after the other, from one socket that picks the source
    // of each datagram (all of 127.0.0.0/8 is local); the server's "NO" replies come back to it and are counted.
    void RunFlood(const std::atomic<bool>& stop, std::atomic<uint64_t>& sent, std::atomic<uint64_t>& answered) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        const int bufferBytes = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            ::close(fd);
            return;
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(FServerPort);
        char wrongId[] = "not-the-id";
        iovec payload{wrongId, sizeof wrongId - 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &server;
        message.msg_namelen = sizeof server;
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        auto* info = reinterpret_cast<in_pktinfo*>(CMSG_DATA(header));

        const auto start = Clock::now();
        uint64_t n = 0;
        char reply[16];
        for (int64_t tick = 1; !stop.load(std::memory_order_relaxed) && !Expired(); ++tick) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
            const auto due = static_cast<uint64_t>(tick) * static_cast<uint64_t>(FConfig.floodRate) / 1000;
            for (; n < due; ++n) {
                const auto host = static_cast<uint32_t>(n % static_cast<uint64_t>(FConfig.floodAddresses));
                info->ipi_spec_dst.s_addr = htonl((127u << 24) | (1u << 16) | ((host / 250) << 8) | (host % 250 + 1));
                if (::sendmsg(fd, &message, 0) > 0) {
                    sent.fetch_add(1, std::memory_order_relaxed);
                }
            }
            while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
                answered.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // Replies to the last datagrams still on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
            answered.fetch_add(1, std::memory_order_relaxed);
        }
        ::close(fd);
    }

    bool Expired() const { return Clock::now() > FDeadline; }

    void SetGuiBusy(bool busy) {
        QMetaObject::invokeMethod(
            &FGuiBusy, [this, busy] { busy ? FGuiBusy.start() : FGuiBusy.stop(); }, Qt::BlockingQueuedConnection);
    }

    void Print(const char* what, const Percentiles& p) {
        std::fprintf(FConfig.out, "  %-52s %9.1f %9.1f %9.1f\n", what, p.p50, p.p99, p.max);
        std::fflush(FConfig.out);
    }

    bool Handshake() {
        const QByteArray id = QByteArrayLiteral("bench");
        char reply[16] = {};
        for (int attempt = 0; attempt < 20 && !Expired(); ++attempt) {
            FClient.SendTo(FServerPort, id.constData(), static_cast<size_t>(id.size()));
            const ssize_t n = FClient.Receive(reply, sizeof reply);
            if (std::string_view(reply, size_t(std::max<ssize_t>(n, 0))) == QzProtocol::ReplyOk) {
                return true;
            }
        }
        std::fprintf(stderr, "handshake failed\n");
        return false;
    }

    // Sends `count` datagrams to `port` one per `period` (1,000/s unless told), time-stamping each send.
    std::vector<int64_t> Paced(const Socket& from, quint16 port, int count,
                               std::chrono::microseconds period = std::chrono::milliseconds(1)) {
        std::vector<int64_t> sendTimes(static_cast<size_t>(count), 0);
        const auto start = Clock::now() + std::chrono::milliseconds(5);
        for (int i = 0; i < count && !Expired(); ++i) {
            std::this_thread::sleep_until(start + i * period);
            const uint8_t byte = KeyByte(static_cast<uint64_t>(i));
            sendTimes[static_cast<size_t>(i)] = NowNs();
            from.SendTo(port, &byte, 1);
        }
        return sendTimes;
    }

    // Waits until `stamps` holds `count` arrivals or the stream has been quiet for a second.
    uint64_t AwaitArrivals(const Stamps& stamps, uint64_t count) {
        uint64_t seen = stamps.Count();
        auto quietSince = Clock::now();
        while (seen < count && Clock::now() - quietSince < std::chrono::seconds(1) && !Expired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const uint64_t now = stamps.Count();
            if (now != seen) {
                seen = now;
                quietSince = Clock::now();
            }
        }
        return seen;
    }

    Percentiles BareBlocking() {
        Socket receiver;
        Stamps arrivals;
        arrivals.Reset(static_cast<size_t>(FConfig.pacedCount));
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            uint8_t byte = 0;
            while (!stop.load()) {
                if (receiver.Receive(&byte, 1) == 1) {
                    arrivals.Record(byte);
                }
            }
        });
        const std::vector<int64_t> sendTimes = Paced(FClient, receiver.Port(), FConfig.pacedCount);
        const uint64_t arrived = AwaitArrivals(arrivals, static_cast<uint64_t>(FConfig.pacedCount));
        stop.store(true);
        reader.join();
        return Summarise(MatchLatencies(sendTimes, arrivals, arrived, [](uint8_t b) { return uint8_t(b >> 1); }));
    }

    // The floor of any server that waits in an event loop of its own thread: one read per wake-up, as the
    // keying thread does for a lone datagram.
    Percentiles BareThreadLoop() {
        Socket receiver;
        Stamps arrivals;
        arrivals.Reset(static_cast<size_t>(FConfig.pacedCount));
        QThread thread;
        thread.start();
        auto* notifier = new QSocketNotifier(receiver.fd, QSocketNotifier::Read);
        notifier->setEnabled(false);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&] {
            uint8_t byte = 0;
            if (receiver.Receive(&byte, 1, MSG_DONTWAIT) == 1) {
                arrivals.Record(byte);
            }
        });
        notifier->moveToThread(&thread);
        QMetaObject::invokeMethod(
            notifier, [notifier] { notifier->setEnabled(true); }, Qt::BlockingQueuedConnection);
        const std::vector<int64_t> sendTimes = Paced(FClient, receiver.Port(), FConfig.pacedCount);
        const uint64_t arrived = AwaitArrivals(arrivals, static_cast<uint64_t>(FConfig.pacedCount));
        QMetaObject::invokeMethod(
            notifier, [notifier] { delete notifier; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        return Summarise(MatchLatencies(sendTimes, arrivals, arrived, [](uint8_t b) { return uint8_t(b >> 1); }));
    }

    Percentiles BareQt(quint16 port) {
        FQtBare.Reset(static_cast<size_t>(FConfig.pacedCount));
        const std::vector<int64_t> sendTimes = Paced(FClient, port, FConfig.pacedCount);
        const uint64_t arrived = AwaitArrivals(FQtBare, static_cast<uint64_t>(FConfig.pacedCount));
        return Summarise(MatchLatencies(sendTimes, FQtBare, arrived, [](uint8_t b) { return uint8_t(b >> 1); }));
    }

    Percentiles KeyedPaced(uint64_t& lost) {
        FBoard.Reset(static_cast<size_t>(FConfig.pacedCount));
        const std::vector<int64_t> sendTimes = Paced(FClient, FServerPort, FConfig.pacedCount);
        const uint64_t arrived = AwaitArrivals(FBoard, static_cast<uint64_t>(FConfig.pacedCount));
        lost = static_cast<uint64_t>(FConfig.pacedCount) - std::min<uint64_t>(arrived, FConfig.pacedCount);
        if (arrived > static_cast<uint64_t>(FConfig.pacedCount)) {
            std::fprintf(stderr, "unexpected extra board writes: %llu\n", static_cast<unsigned long long>(arrived));
        }
        // Bit 0 may have been forced off; bits 1 to 7 always pass.
        return Summarise(MatchLatencies(sendTimes, FBoard, arrived, [](uint8_t b) { return uint8_t(b >> 1); }));
    }

    // Sends `count` key datagrams as fast as the server takes them, keeping at most `window` unhandled.
    // With `handshakeEvery` set, a second client adds a wrong-ID handshake after every that many.
    double Saturate(int count, int handshakeEvery) {
        FBoard.Reset(0);
        Socket stranger;
        const QByteArray wrongId = QByteArrayLiteral("not-the-id");
        const auto start = Clock::now();
        const auto total = static_cast<uint64_t>(count);
        uint64_t sent = 0;
        while (sent < total && !Expired()) {
            if (sent - FBoard.Count() >= static_cast<uint64_t>(FConfig.window)) {
                std::this_thread::yield();
                continue;
            }
            const uint8_t byte = KeyByte(sent);
            if (!FClient.SendTo(FServerPort, &byte, 1)) {
                continue; // the socket buffer was full for a moment: send it again
            }
            if (handshakeEvery > 0 && sent % static_cast<uint64_t>(handshakeEvery) == 0) {
                stranger.SendTo(FServerPort, wrongId.constData(), static_cast<size_t>(wrongId.size()));
                stranger.Drain();
            }
            ++sent;
        }
        const uint64_t handled = AwaitArrivals(FBoard, total);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (handled != total) {
            std::fprintf(stderr, "saturation run: %llu of %llu handled\n", static_cast<unsigned long long>(handled),
                         static_cast<unsigned long long>(total));
            FFailed = true;
        }
        return static_cast<double>(handled) / seconds;
    }

    const Config FConfig;
    const quint16 FServerPort;
    Stamps& FBoard;
    Stamps& FQtBare;
    TQZ_MainForm& FForm;
    QTimer& FGuiBusy;
    const Clock::time_point FDeadline;
    Socket FClient;
    bool FFailed = false;
};

void Usage() {
    std::printf("Usage: keying_bench [--quick] [--flood | --latency] [--gui-thread]\n"
                "       keying_bench --morse QZKEY SEND_LOG BOARD_LOG [TEXT] [--protocol 1|2] [--playout MS]\n"
                "                    [--server-port PORT] [--client-port PORT] [--client-realtime]\n"
                "Runs the keying path over loopback and prints latency, throughput, loss and memory.\n"
                "  --quick  short runs (about 20 s) instead of the full ones (about a minute and a half)\n"
                "  --flood  only the figures under a flood of wrong IDs\n"
                "  --latency  only the latency rows at 1,000 datagrams/s\n"
                "  --gui-thread  the services on the GUI thread with the windows, not on the keying thread\n"
                "  --morse  only a run of QZKEY sending TEXT as Morse at 40 WPM; its send log and the board's\n"
                "           writes are saved for morse_edges (see morse_bench.sh); qzkey speaks --protocol\n"
                "           (default 1), asks for --playout, and sends to --client-port (a relay in front of the\n"
                "           program's --server-port; see jitter_bench.sh), at SCHED_FIFO with --client-realtime\n");
}

} // namespace

int main(int argc, char** argv) {
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            config.pacedCount = 1'000;
            config.saturationCount = 20'000;
            config.memoryCount = 100'000;
            config.floodDuration = std::chrono::seconds(3);
            config.limit = std::chrono::seconds(60);
        } else if (arg == "--flood") {
            config.floodOnly = true;
        } else if (arg == "--latency") {
            config.latencyOnly = true;
        } else if (arg == "--gui-thread") {
            config.guiThread = true;
        } else if (arg == "--morse" && i + 3 < argc) {
            config.morseClient = QString::fromLocal8Bit(argv[++i]);
            config.morseSendLog = QString::fromLocal8Bit(argv[++i]);
            config.morseBoardLog = QString::fromLocal8Bit(argv[++i]);
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                config.morseText = QString::fromLocal8Bit(argv[++i]);
            }
        } else if (arg == "--protocol" && i + 1 < argc) {
            config.morseProtocol = std::atoi(argv[++i]);
        } else if (arg == "--playout" && i + 1 < argc) {
            config.morsePlayoutMs = std::atoi(argv[++i]);
        } else if (arg == "--server-port" && i + 1 < argc) {
            config.serverPort = static_cast<quint16>(std::atoi(argv[++i]));
        } else if (arg == "--client-port" && i + 1 < argc) {
            config.morseClientPort = static_cast<quint16>(std::atoi(argv[++i]));
        } else if (arg == "--client-realtime") {
            config.morseClientRealtime = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString folder = settings.path() + QLatin1Char('/');
    const QString line = TimingBackend::Product() + QStringLiteral(" Device VID=%1 PID=%2")
                                                        .arg(TimingBackend::VendorID, 4, 16, QLatin1Char('0'))
                                                        .arg(TimingBackend::ProductID, 4, 16, QLatin1Char('0'))
                                                        .toUpper();
    IniWriteString(folder + QStringLiteral("USB_IO.ini"), QStringLiteral("CurrentDevice"),
                   QStringLiteral("CurrentDevice"), line);

    // The program reads its port, ID and time-out from its file; the port is one that was free a moment ago.
    const QString serverIni = folder + QStringLiteral("QzControlServer.ini");
    quint16 freePort = config.serverPort;
    if (freePort == 0) {
        QUdpSocket probe;
        if (probe.bind(QHostAddress::AnyIPv4, 0))
            freePort = probe.localPort();
    }
    IniWriteInteger(serverIni, QStringLiteral("SERVER"), QStringLiteral("Port"), freePort);
    IniWriteString(serverIni, QStringLiteral("SERVER"), QStringLiteral("ID"), QStringLiteral("bench"));
    IniWriteInteger(serverIni, QStringLiteral("TxTimeOut"), QStringLiteral("Time(S)"), 5);

    Stamps board;
    Stamps qtBare;
    std::unique_ptr<TProgram> program;
    std::unique_ptr<TQZ_MainForm> ownForm;
    std::unique_ptr<TUSB_IO> usbIo;
    TQZ_MainForm* form = nullptr;
    quint16 serverPort = 0;
    if (config.guiThread) {
        ownForm = std::make_unique<TQZ_MainForm>(folder);
        form = ownForm.get();
        usbIo = std::make_unique<TUSB_IO>(folder, std::make_unique<TimingBackend>(board),
                                          std::make_unique<DeviceChangeSource>());
        form->SetUsbIo(usbIo.get());
        usbIo->ParentMemo = form->Memo1;

        // The first device check runs from the event loop.
        QElapsedTimer waited;
        waited.start();
        while (!usbIo->Ready() && waited.elapsed() < 10'000) {
            app.processEvents(QEventLoop::AllEvents, 50);
        }
        if (!usbIo->Ready()) {
            std::fprintf(stderr, "the board did not become ready\n");
            return 1;
        }
        if (QString error; !form->IdUDPServer1->SetActive(true, &error)) {
            std::fprintf(stderr, "server: %s\n", qPrintable(error));
            return 1;
        }
        serverPort = form->IdUDPServer1->BoundPort();
        // The log is echoed to standard output as in the program.
        new TLogEcho(form->Memo1, TLogEcho::TSink(), form->Memo1);
    } else {
        // The program itself, its log echoed to standard output; it starts keying once the board is found.
        program = std::make_unique<TProgram>(folder, std::make_unique<TimingBackend>(board),
                                             std::make_unique<DeviceChangeSource>());
        form = program->MainForm();
    }

    // A slow repaint on demand: the GUI thread blocked for a while at a steady period.
    QTimer guiBusy;
    guiBusy.setInterval(config.busyEvery);
    QObject::connect(&guiBusy, &QTimer::timeout, [&config] { std::this_thread::sleep_for(config.busyFor); });

    QUdpSocket qtReceiver;
    qtReceiver.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&qtReceiver, &QUdpSocket::readyRead, [&] {
        while (qtReceiver.hasPendingDatagrams()) {
            char byte = 0;
            if (qtReceiver.readDatagram(&byte, 1) >= 0) {
                qtBare.Record(static_cast<uint8_t>(byte));
            }
        }
    });

    // The log echo goes to /dev/null, the figures to a copy of the original standard output.
    std::fflush(stdout);
    config.out = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (const int devNull = ::open("/dev/null", O_WRONLY); config.out && devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    } else {
        std::fprintf(stderr, "cannot set the log echo aside\n");
        return 1;
    }

    if (config.morseClient.isEmpty()) {
        std::fprintf(config.out, "Keying path benchmark: loopback client -> UDP server -> board (%s; %s)\n",
                     config.guiThread ? "everything on the GUI thread" : "the program's keying thread",
                     qPrintable(QGuiApplication::platformName()));
    }
    std::fflush(config.out);
    const quint16 qtReceiverPort = qtReceiver.localPort();
    bool ok = false;
    std::thread driver([&] {
        // The program starts its server by itself once its first device check has found the board.
        // Protocol 2 answers once its login key is derived.
        for (int i = 0; program && serverPort == 0 && i < 3000; ++i) {
            TKeyingServer* server = program->Server();
            serverPort = CallOn(server, [server] {
                return server->Active() && server->Protocol2->Settled() ? server->Udp->BoundPort() : quint16(0);
            });
            if (serverPort == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (serverPort == 0) {
            std::fprintf(stderr, "the server did not start\n");
        } else {
            Bench bench(config, serverPort, board, qtBare, *form, guiBusy);
            ok = bench.Run(qtReceiverPort);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    if (program) {
        program->Run();
    } else {
        app.exec();
    }
    driver.join();

    if (ownForm) {
        ownForm->IdUDPServer1->SetActive(false);
    }
    usbIo.reset();
    ownForm.reset();
    program.reset();
    std::fclose(config.out);
    return ok ? 0 : 1;
}
