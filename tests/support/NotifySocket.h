// SPDX-License-Identifier: MIT
#pragma once

// A service manager's notification socket for a program under test: bound in a folder of its own, handed to the
// program as NOTIFY_SOCKET, read for the "KEY=value" lines it is sent (READY=1, STATUS=..., STOPPING=1).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TNotifySocket {
public:
    TNotifySocket() {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        FPath = FDir.filePath(QStringLiteral("notify")).toUtf8();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (FFd < 0 || size_t(FPath.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, FPath.constData(), size_t(FPath.size()));
        FBound = ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Read as lines come, like a service manager: the kernel queues only a few datagrams (ten by default),
        // and beyond them the program's next notification would wait for us.
        if (FBound && QCoreApplication::instance() != nullptr) {
            FReader = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
            QObject::connect(FReader.get(), &QSocketNotifier::activated, [this] { Lines(); });
        }
    }
    ~TNotifySocket() {
        FReader.reset();
        if (FFd >= 0)
            ::close(FFd);
    }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    bool IsBound() const { return FBound; }
    // The value for NOTIFY_SOCKET.
    QString Path() const { return QString::fromUtf8(FPath); }

    // Every line received so far, in order.
    QList<QByteArray> Lines() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            FLines += QByteArray(buffer, qsizetype(n)).split('\n');
            FLines.removeAll(QByteArray());
        }
        return FLines;
    }

    // Waits, handling events, until `line` has been received or `running` says the program has ended.
    template <typename Running>
    bool WaitFor(const QByteArray& line, int timeoutMs, Running running) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!Lines().contains(line)) {
            if (deadline.hasExpired() || !running())
                return Lines().contains(line);
            QTest::qWait(10);
        }
        return true;
    }

private:
    QTemporaryDir FDir;
    QByteArray FPath;
    int FFd = -1;
    bool FBound = false;
    QList<QByteArray> FLines;
    std::unique_ptr<QSocketNotifier> FReader;
};
