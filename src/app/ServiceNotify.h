// SPDX-License-Identifier: MIT
#pragma once

// Telling the service manager how the server is doing: ready once it listens, a status line, stopping at the end.

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class TServiceNotifier {
public:
    virtual ~TServiceNotifier() = default;
    // One notification in the service manager's "KEY=value" lines, e.g. "READY=1".
    virtual void Notify(const QByteArray& state) = 0;
};

// Through libsystemd's sd_notify to NOTIFY_SOCKET; sends nothing at all when it is unset (not run as a
// Type=notify service).
std::unique_ptr<TServiceNotifier> MakeSystemdNotifier();

// The UDP socket the service manager bound for the program and handed over (socket activation: LISTEN_FDS), or -1
// when there is none. Asked once: the handing over is not passed on to the program's own children.
qintptr TakeHandedUdpSocket();
