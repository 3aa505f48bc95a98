// SPDX-License-Identifier: MIT
// The socket and clock calls of the client on Windows.
#include "KeyClient.h"
#include "SocketAddress.h"

#include <QUdpSocket>

#include <algorithm>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace {

// Windows sleeps in steps of a millisecond at best (with a raised timer resolution): the last stretch before a
// deadline is waited out awake.
constexpr int64_t SpinNs = 1'500'000;
// A stop request (Ctrl-C) sets a flag only: waits look at it this often.
constexpr int64_t InterruptCheckNs = 50'000'000;

SOCKET SocketOf(const QUdpSocket& socket) {
    return static_cast<SOCKET>(socket.socketDescriptor());
}

QString SocketErrorText(int error) {
    return qt_error_string(error);
}

} // namespace

int64_t MonotonicNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t ticks = now.QuadPart;
    // Split so that the product cannot overflow over a long uptime.
    return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

bool TKeyClient::ConnectSocket(QUdpSocket& socket) {
    // Connected, so that only the server's datagrams reach the socket. Qt turns off Windows' report of an ICMP
    // port unreachable on its UDP sockets: a refused datagram here looks like a server that does not answer.
    sockaddr_storage peer{};
    const int length = ToSockaddr(FServer, FPort, peer);
    if (::connect(SocketOf(socket), reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        FError = SocketErrorText(WSAGetLastError());
        return false;
    }
    return true;
}

bool TKeyClient::Send(const QByteArray& bytes) {
    FRefused = false;
    if (::send(SocketOf(*FSocket), bytes.constData(), static_cast<int>(bytes.size()), 0) == bytes.size())
        return true;
    const int error = WSAGetLastError();
    FRefused = error == WSAECONNRESET || error == WSAECONNREFUSED;
    FError = SocketErrorText(error);
    return false;
}

bool TKeyClient::TakeRefusal() {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(SocketOf(*FSocket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return false;
    if (error != 0)
        FError = SocketErrorText(error);
    return error == WSAECONNRESET || error == WSAECONNREFUSED;
}

TKeyClient::TWake TKeyClient::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (IsInterrupted())
            return TWake::Interrupted;
        if (TakeRefusal())
            return TWake::Refused;
        if (FSocket->hasPendingDatagrams())
            return TWake::Datagram;
        const int64_t left = deadlineNs - MonotonicNs();
        if (left <= 0)
            return TWake::Due;
        if (left <= SpinNs)
            continue;
        const int64_t sleep = std::min(left - SpinNs, InterruptCheckNs);
        WSAPOLLFD fd{SocketOf(*FSocket), POLLRDNORM, 0};
        if (WSAPoll(&fd, 1, static_cast<INT>(std::max<int64_t>(sleep / 1'000'000, 1))) == SOCKET_ERROR) {
            FError = SocketErrorText(WSAGetLastError());
            return TWake::Failed;
        }
    }
}
