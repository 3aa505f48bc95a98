// SPDX-License-Identifier: MIT
#pragma once

// A UDP port for a program under test, bound before the program starts and handed to it as a service manager
// hands a socket it bound (descriptor 3, LISTEN_FDS=1, LISTEN_PID the program's own), so that no other test running
// at the same time can take the port between its choosing and the program's binding it. In-process, the keying
// service adopts the descriptor itself (Hand, TUdpServer::Adopt). Windows has no such hand-over between programs:
// there Start closes the socket just before the program starts, which binds the port itself.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

#ifdef _WIN32
// Without GDI: its RGB macro would take the place of the controls' own RGB in the tests that include both.
#ifndef NOGDI
#define NOGDI
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class THandedUdpSocket {
public:
    // Bound to 0.0.0.0 and `port`, or a port of the system's choosing; Port() is 0 when `port` is taken.
    explicit THandedUdpSocket(quint16 port = 0) {
#ifdef _WIN32
        // Qt may not have started the socket library yet; each start is matched by its cleanup.
        WSADATA data;
        FStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, 0);
        FFd = handle == INVALID_SOCKET ? -1 : qintptr(handle);
        int length = sizeof(sockaddr_in);
        const auto socketOf = [this] { return SOCKET(FFd); };
#else
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof(sockaddr_in);
        const auto socketOf = [this] { return int(FFd); };
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (FFd < 0 || ::bind(socketOf(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socketOf(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Release();
            return;
        }
        FPort = ntohs(address.sin_port);
    }
    ~THandedUdpSocket() {
        Release();
#ifdef _WIN32
        if (FStarted)
            ::WSACleanup();
#endif
    }
    THandedUdpSocket(const THandedUdpSocket&) = delete;
    THandedUdpSocket& operator=(const THandedUdpSocket&) = delete;

    // 0 when no socket could be bound.
    quint16 Port() const {
        return FPort;
    }

    // Gives the bound socket away (to TUdpServer::Adopt, which owns it from then on); -1 when there is none.
    qintptr Hand() {
        return std::exchange(FFd, -1);
    }

    // Starts `program` with the socket handed over (`inChild` runs in the child before it, async-signal-safe
    // only); this side's copy is closed once it has started, so the port is the program's alone and free again
    // when it ends. The program runs through /bin/sh, which gives it its own process id for LISTEN_PID and then
    // becomes it. A second start has no socket to hand over and starts the program as it is.
    void Start(QProcess& process, const QString& program, const QStringList& arguments,
               const std::function<void()>& inChild = {}) {
#ifdef _WIN32
        Q_UNUSED(inChild);
        Release();
        process.start(program, arguments);
#else
        const int fd = int(FFd);
        if (fd < 0) {
            if (inChild)
                process.setChildProcessModifier(inChild);
            process.start(program, arguments);
            return;
        }
        process.setChildProcessModifier([fd, inChild] {
            // dup2 leaves the copy without close-on-exec.
            if (fd == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(fd, 3);
            if (inChild)
                inChild();
        });
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"),
                                  QStringLiteral("LISTEN_PID=$$ LISTEN_FDS=1; export LISTEN_PID LISTEN_FDS; "
                                                 "exec \"$0\" \"$@\""),
                                  program} +
                          arguments);
        process.waitForStarted(30000);
        Release();
#endif
    }

private:
    void Release() {
#ifdef _WIN32
        if (FFd >= 0)
            ::closesocket(SOCKET(FFd));
#else
        if (FFd >= 0)
            ::close(int(FFd));
#endif
        FFd = -1;
    }

    qintptr FFd = -1;
#ifdef _WIN32
    bool FStarted = false;
#endif
    quint16 FPort = 0;
};
