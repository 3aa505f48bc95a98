// SPDX-License-Identifier: MIT
#pragma once

// Telling the service manager how the server is doing: ready once it listens, a status line, stopping at the end.

#include <QByteArray>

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
