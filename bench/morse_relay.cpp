// SPDX-License-Identifier: MIT
// The least any server has to do between a key datagram and the board, as a baseline for morse_bench.sh: a
// blocking receive on one thread and a hidapi write of the port-write report, nothing else (no event loop, no
// log, no time-out). Run under hidemu in place of the program, it shows what loopback, the wake-ups and the
// emulated board's own hop cost, so that the program's part of a Morse run can be told from them.
//
//   morse_relay PORT ID VID:PID
//   morse_relay PORT ID --stamp LOG
//
// Answers "OK" to ID and "NO" to any other handshake; every one-byte datagram after an "OK" goes to the board
// as 00 20 01 J1. With --stamp there is no board: each key byte is time-stamped as it is received and the
// stamps are saved to LOG in hidemu's log format when the relay ends, for the same comparison with the
// program's own time-stamping board (keying_bench --morse). Ends with SIGTERM, as the program does under hidemu.

#include "QzProtocol.h"

#include <hidapi/hidapi.h>

#include "ReadyNotify.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The emulated board's output report is 64 bytes without report IDs; hidapi takes a leading 0 for that.
constexpr size_t ReportBytes = QzProtocol::ReportFrameSize;

bool ParseIds(const char* text, unsigned short& vendor, unsigned short& product) {
    unsigned v = 0;
    unsigned p = 0;
    if (std::sscanf(text, "%x:%x", &v, &p) != 2 || v > 0xFFFF || p > 0xFFFF) {
        return false;
    }
    vendor = static_cast<unsigned short>(v);
    product = static_cast<unsigned short>(p);
    return true;
}

volatile std::sig_atomic_t Stopping = 0;

void Stop(int) {
    Stopping = 1;
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct TStamp {
    long long AtNs;
    unsigned char J1;
};

} // namespace

int main(int argc, char** argv) {
    unsigned short vendor = 0;
    unsigned short product = 0;
    const int port = argc >= 4 ? std::atoi(argv[1]) : 0;
    const bool stamping = argc == 5 && std::string(argv[3]) == "--stamp";
    if (port <= 0 || port > 65535 || !(stamping || (argc == 4 && ParseIds(argv[3], vendor, product)))) {
        std::fprintf(stderr, "usage: morse_relay PORT ID VID:PID\n       morse_relay PORT ID --stamp LOG\n");
        return 2;
    }
    const std::string id = argv[2];

    hid_device* board = nullptr;
    if (!stamping) {
        if (hid_init() != 0) {
            std::fprintf(stderr, "morse_relay: hidapi did not start\n");
            return 1;
        }
        board = hid_open(vendor, product, nullptr);
        if (board == nullptr) {
            std::fprintf(stderr, "morse_relay: no board %04x:%04x\n", vendor, product);
            return 1;
        }
    }
    std::vector<TStamp> stamps;
    stamps.reserve(100'000);
    // Without SA_RESTART, so that the blocking receive returns and the stamps get saved.
    struct sigaction stop {};
    stop.sa_handler = Stop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_ANY);
    self.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        std::perror("morse_relay: bind");
        return 1;
    }
    // Ready as the program says it, so that the scripts wait the same way for both.
    NotifyReady();

    bool confirmed = false;
    while (!Stopping) {
        char data[1500];
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        const ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
        if (n < 0) {
            continue;
        }
        if (confirmed && n == 1 && stamping) {
            stamps.push_back({MonotonicNs(), static_cast<unsigned char>(data[0])});
            continue;
        }
        if (confirmed && n == 1) {
            const std::vector<uint8_t> report = QzProtocol::PortWriteReport(static_cast<uint8_t>(data[0]), ReportBytes);
            if (hid_write(board, report.data(), report.size()) < 0) {
                std::fprintf(stderr, "morse_relay: write failed\n");
            }
            continue;
        }
        const bool match = std::string(data, static_cast<size_t>(n)) == id;
        confirmed = confirmed || match;
        const char* reply = match ? QzProtocol::ReplyOk : QzProtocol::ReplyNo;
        ::sendto(fd, reply, std::strlen(reply), 0, reinterpret_cast<const sockaddr*>(&peer), peerSize);
    }
    if (stamping) {
        std::FILE* log = std::fopen(argv[4], "w");
        if (log == nullptr) {
            std::perror("morse_relay: stamp log");
            return 1;
        }
        for (const TStamp& stamp : stamps) {
            std::fprintf(log, "write %lld 65 002001%02x\n", stamp.AtNs, stamp.J1);
        }
        return std::fclose(log) == 0 ? 0 : 1;
    }
    hid_close(board);
    hid_exit();
    return 0;
}
