// SPDX-License-Identifier: MIT
// A protocol-2 server with a time-stamping board for jitter_bench.sh: the session logic of the program's
// protocol-2 library on a receiving thread, and a writer thread that takes each key edge from the playout queue
// at its due time and time-stamps it as the board's write. The stamps are saved to LOG in hidemu's log format
// when it ends (SIGTERM), for morse_edges; the session's log lines (with its late edges) go to standard output.
//
//   protocol2_stamp PORT ID LOG

#include "Playout.h"
#include "SessionServer.h"

#include "ReadyNotify.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t Stopping = 0;

void Stop(int) {
    Stopping = 1;
}

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t NowUs() {
    return MonotonicNs() / 1000;
}

struct TStamp {
    int64_t AtNs;
    uint8_t J1;
};

class TEffects : public qz2::TServerEffects {
public:
    TEffects(int fd, qz2::TPlayoutScheduler& queue, const std::atomic<uint8_t>& written)
        : FFd(fd), FQueue(queue), FWritten(written) {}
    int64_t NowUs() const override { return ::NowUs(); }
    void Reply(const qz2::TPeer& to, const qz2::TBytes& datagram) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr, to.Address.data() + 12, 4);
        address.sin_port = htons(to.Port);
        ::sendto(FFd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    void ScheduleWrite(int64_t dueUs, uint8_t byte) override { FQueue.Push({dueUs, byte}); }
    void CancelWrites() override { FQueue.Clear(); }
    qz2::TBoardState Board() const override { return {true, FWritten.load(), false}; }
    void Log(const QString& line) override {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

private:
    int FFd;
    qz2::TPlayoutScheduler& FQueue;
    const std::atomic<uint8_t>& FWritten;
};

} // namespace

int main(int argc, char** argv) {
    const int port = argc == 4 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: protocol2_stamp PORT ID LOG\n");
        return 2;
    }
    const std::string id = argv[2];
    struct sigaction stop {};
    stop.sa_handler = Stop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    qz2::TServerConfig config;
    qz2::RandomBytes(config.Salt);
    config.OpsLimit = qz2::MinOpsLimit;
    config.MemKiB = qz2::MinMemKiB;
    if (!qz2::DeriveLoginKey(id, config.Salt, config.OpsLimit, config.MemKiB, config.LoginKey)) {
        std::fprintf(stderr, "protocol2_stamp: cannot derive the login key\n");
        return 1;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        std::perror("protocol2_stamp: bind");
        return 1;
    }

    qz2::TPlayoutScheduler queue;
    std::atomic<uint8_t> written{0};
    std::vector<TStamp> stamps;
    stamps.reserve(100'000);
    std::atomic<bool> quit{false};
    // The board's writer: each edge at its due time, the last stretch waited out awake.
    std::thread writer([&] {
        constexpr int64_t SpinUs = 300;
        while (!quit.load()) {
            const auto next = queue.NextDueUs();
            if (!next) {
                queue.WaitUntil(NowUs() + 100'000, NowUs);
                continue;
            }
            if (*next - NowUs() > SpinUs) {
                queue.WaitUntil(*next - SpinUs, NowUs);
                continue;
            }
            while (NowUs() < *next) {
            }
            for (const qz2::TScheduledWrite& write : queue.TakeDue(NowUs())) {
                stamps.push_back({MonotonicNs(), write.Byte});
                written.store(write.Byte);
            }
        }
    });

    TEffects effects(fd, queue, written);
    qz2::TSessionServer server(config, effects);
    // Ready as the program says it, so that the scripts wait the same way for both.
    NotifyReady();
    while (!Stopping) {
        pollfd poll{fd, POLLIN, 0};
        if (::poll(&poll, 1, 50) > 0) {
            uint8_t data[2048];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n =
                ::recvfrom(fd, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n >= 0 && qz2::HasMagic(std::span<const uint8_t>(data, size_t(n)))) {
                qz2::TPeer peer;
                peer.Address[10] = peer.Address[11] = 0xFF;
                std::memcpy(peer.Address.data() + 12, &from.sin_addr, 4);
                peer.Port = ntohs(from.sin_port);
                server.Handle(std::span<const uint8_t>(data, size_t(n)), peer);
            }
        }
        server.Tick();
    }
    server.EndSession(QStringLiteral("the benchmark ends"), false);
    quit.store(true);
    queue.Wake();
    writer.join();

    std::FILE* log = std::fopen(argv[3], "w");
    if (log == nullptr) {
        std::perror("protocol2_stamp: log");
        return 1;
    }
    for (const TStamp& stamp : stamps) {
        std::fprintf(log, "write %lld 65 002001%02x\n", static_cast<long long>(stamp.AtNs), stamp.J1);
    }
    return std::fclose(log) == 0 ? 0 : 1;
}
