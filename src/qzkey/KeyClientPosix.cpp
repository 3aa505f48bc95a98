// SPDX-License-Identifier: MIT
// The socket and clock calls of the client on POSIX systems.
#include "KeyClient.h"
#include "SocketAddress.h"

#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The last stretch before a deadline is waited out awake: a sleeping thread wakes late by the scheduler's
// latency, a spinning one only when it is preempted.
constexpr int64_t SpinNs = 200'000;

} // namespace

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool TKeyClient::ConnectSocket(QUdpSocket& socket) {
    // Connected, so that the kernel tells us of an ICMP port unreachable from the server's host; an unconnected
    // UDP socket never hears of it, and a refused datagram would look like a slow server.
    sockaddr_storage peer{};
    const auto length = static_cast<socklen_t>(ToSockaddr(FServer, FPort, peer));
    if (::connect(static_cast<int>(socket.socketDescriptor()), reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool TKeyClient::Send(const QByteArray& bytes) {
    FRefused = false;
    const int fd = static_cast<int>(FSocket->socketDescriptor());
    for (;;) {
        if (::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size()) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // A refusal of an earlier datagram is reported by this send; this datagram itself was not sent.
        FRefused = errno == ECONNREFUSED;
        FError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}

bool TKeyClient::TakeRefusal() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(static_cast<int>(FSocket->socketDescriptor()), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    if (error != 0) {
        FError = QString::fromLocal8Bit(std::strerror(error));
    }
    return error == ECONNREFUSED;
}

TKeyClient::TWake TKeyClient::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (IsInterrupted()) {
            return TWake::Interrupted;
        }
        // Before looking for datagrams: a failed peek would take the pending error with it.
        if (TakeRefusal()) {
            return TWake::Refused;
        }
        if (FSocket->hasPendingDatagrams()) {
            return TWake::Datagram;
        }
        const int64_t left = deadlineNs - MonotonicNs();
        if (left <= 0) {
            return TWake::Due;
        }
        if (left <= SpinNs) {
            continue;
        }
        const int64_t sleep = left - SpinNs;
        pollfd fd{static_cast<int>(FSocket->socketDescriptor()), POLLIN, 0};
        const timespec wait{static_cast<time_t>(sleep / 1'000'000'000), static_cast<long>(sleep % 1'000'000'000)};
        if (ppoll(&fd, 1, &wait, FWaitMask) < 0 && errno != EINTR) {
            FError = QString::fromLocal8Bit(std::strerror(errno));
            return TWake::Failed;
        }
    }
}
