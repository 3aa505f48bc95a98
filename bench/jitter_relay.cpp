// SPDX-License-Identifier: MIT
// A UDP relay on loopback that delays each datagram by a random time, as the internet does: clients send to
// LISTEN_PORT, the relay passes their datagrams on to SERVER_PORT from a socket of its own and the server's
// answers back to the client that sent last, each way after its own delay. Delays are independent, so datagrams
// overtake one another as they do on real paths.
//
//   jitter_relay LISTEN_PORT SERVER_PORT J_MS [--tail] [--seed N]
//
// Uniform: each delay is drawn from 0 to J ms. --tail: a heavy tail instead (Lomax, shape 1.5, scale J/8,
// capped at 5 J): most datagrams are quick, a few very late. The seed (default 1) makes a run repeatable. Says
// READY=1 to NOTIFY_SOCKET when it listens; ends with SIGTERM.

#include "ReadyNotify.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t Stopping = 0;

void Stop(int) {
    Stopping = 1;
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct TPending {
    long long DueNs = 0;
    long long Order = 0; // equal due times keep their arrival order
    bool ToServer = false;
    sockaddr_in To{};
    std::vector<char> Bytes;
    bool operator>(const TPending& other) const {
        return DueNs != other.DueNs ? DueNs > other.DueNs : Order > other.Order;
    }
};

int BoundSocket(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: jitter_relay LISTEN_PORT SERVER_PORT J_MS [--tail] [--seed N]\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const int serverPort = std::atoi(argv[2]);
    const double jitterMs = std::atof(argv[3]);
    bool tail = false;
    unsigned long seed = 1;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--tail") {
            tail = true;
        } else if (std::string(argv[i]) == "--seed" && i + 1 < argc) {
            seed = std::strtoul(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "jitter_relay: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (listenPort <= 0 || listenPort > 65535 || serverPort <= 0 || serverPort > 65535 || jitterMs < 0) {
        std::fprintf(stderr, "jitter_relay: bad port or jitter\n");
        return 2;
    }

    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto delayNs = [&]() -> long long {
        double ms = 0;
        if (tail) {
            const double u = 1.0 - unit(random);
            ms = std::min((jitterMs / 8.0) * (std::pow(u, -1.0 / 1.5) - 1.0), 5.0 * jitterMs);
        } else {
            ms = jitterMs * unit(random);
        }
        return static_cast<long long>(ms * 1e6);
    };

    struct sigaction stop {};
    stop.sa_handler = Stop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    const int clientSide = BoundSocket(listenPort);
    const int serverSide = BoundSocket(0);
    if (clientSide < 0 || serverSide < 0) {
        std::perror("jitter_relay: bind");
        return 1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(serverPort));
    sockaddr_in client{};
    bool haveClient = false;
    // Ready as the program says it, so that the scripts wait the same way for both.
    NotifyReady();

    std::priority_queue<TPending, std::vector<TPending>, std::greater<>> pending;
    long long order = 0;
    constexpr long long SpinNs = 200'000;
    while (!Stopping) {
        const long long now = MonotonicNs();
        while (!pending.empty() && pending.top().DueNs <= now) {
            const TPending& next = pending.top();
            ::sendto(next.ToServer ? serverSide : clientSide, next.Bytes.data(), next.Bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&next.To), sizeof next.To);
            pending.pop();
        }
        int waitMs = 100;
        if (!pending.empty()) {
            const long long left = pending.top().DueNs - MonotonicNs();
            // The last stretch is waited out awake, so that a datagram leaves on time to the tens of microseconds.
            waitMs = left <= SpinNs ? 0 : static_cast<int>((left - SpinNs) / 1'000'000);
        }
        pollfd fds[2] = {{clientSide, POLLIN, 0}, {serverSide, POLLIN, 0}};
        if (::poll(fds, 2, waitMs) <= 0) {
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN)) {
                continue;
            }
            char data[2048];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(fds[side].fd, data, sizeof data, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n < 0) {
                continue;
            }
            TPending item;
            item.DueNs = MonotonicNs() + delayNs();
            item.Order = order++;
            item.Bytes.assign(data, data + n);
            if (side == 0) {
                client = from;
                haveClient = true;
                item.ToServer = true;
                item.To = server;
            } else if (haveClient) {
                item.To = client;
            } else {
                continue;
            }
            pending.push(std::move(item));
        }
    }
    return 0;
}
