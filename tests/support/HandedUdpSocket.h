// SPDX-License-Identifier: MIT
#pragma once

// A UDP port for a program under test, bound before the program starts and handed to it as a service manager
// hands a socket it bound (descriptor 3, LISTEN_FDS=1, LISTEN_PID the program's own), so that no other test running
// at the same time can take the port between its choosing and the program's binding it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class THandedUdpSocket {
public:
    // Bound to 0.0.0.0 and a port of the system's choosing.
    THandedUdpSocket() {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        FPort = ntohs(address.sin_port);
    }
    ~THandedUdpSocket() { Release(); }
    THandedUdpSocket(const THandedUdpSocket&) = delete;
    THandedUdpSocket& operator=(const THandedUdpSocket&) = delete;

    // 0 when no socket could be bound.
    quint16 Port() const { return FPort; }

    // Starts `program` with the socket handed over (`inChild` runs in the child before it, async-signal-safe
    // only); this side's copy is closed once it has started, so the port is the program's alone and free again
    // when it ends. The program runs through /bin/sh, which gives it its own process id for LISTEN_PID and then
    // becomes it. A second start has no socket to hand over and starts the program as it is.
    void Start(QProcess& process, const QString& program, const QStringList& arguments,
               const std::function<void()>& inChild = {}) {
        const int fd = FFd;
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
    }

private:
    void Release() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    int FFd = -1;
    quint16 FPort = 0;
};
