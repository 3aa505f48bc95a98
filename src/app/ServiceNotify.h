// SPDX-License-Identifier: MIT
#pragma once

// Telling the service manager how the server is doing: ready once it listens, a status line, stopping at the end.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class TServiceNotifier {
public:
    virtual ~TServiceNotifier() = default;
    // One notification in the service manager's "KEY=value" lines, e.g. "READY=1".
    virtual void Notify(const QByteArray& state) = 0;
};

// Hands each notification to `send` on a thread of its own, so that a manager that stops reading its socket holds
// up that thread and never the caller (the keying). Of the status lines waiting, only the latest is sent; READY and
// STOPPING always are. At its end it gives what is waiting a moment to go out, then leaves it.
std::unique_ptr<TServiceNotifier> MakeQueuedNotifier(std::function<void(const QByteArray&)> send);

// Through libsystemd's sd_notify to NOTIFY_SOCKET, queued as above; sends nothing at all when it is unset (not
// run as a Type=notify service).
std::unique_ptr<TServiceNotifier> MakeSystemdNotifier();

// The UDP socket the service manager bound for the program and handed over (socket activation: LISTEN_FDS), or -1
// when there is none. Asked once: the handing over is not passed on to the program's own children.
qintptr TakeHandedUdpSocket();
