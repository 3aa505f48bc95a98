// SPDX-License-Identifier: MIT
#pragma once

#include "QzProtocol.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

class QUdpSocket;
class TNotifySocket;

// The built program run by hidemu (hidemu/main.cpp) against emulated hidraw boards, with the real hidapi and
// libudev, in a folder of its own and in a network namespace of its own. Shared by the end-to-end test and the
// soak run.
class HidemuRun {
public:
    // One event of hidemu's log that concerns a device file.
    struct Event {
        QString kind; // "write", "read", "open", "close", "unplug", "plug", ...
        qint64 ns = 0;
        QByteArray data; // write, read: the bytes
        QString path;    // "/dev/hidraw0"
        int handle = 0;  // "#H": the open file, numbered from 1 in the order of opening
    };

    struct Options {
        QString hidemu;         // the hidemu executable
        QString program;        // the program to copy into the folder and run
        QStringList deviceArgs; // "--device", "1352:0120", "--product", ...
        QString user;           // "UID:GID", or empty to run as root
        QString boardLine;      // the device line saved in USB_IO.ini
        QString id;             // the access ID
        // The server's port inside the namespace.
        quint16 port = QzProtocol::DefaultPort;
        int txTimeOut = 5;        // seconds
        int timeoutSeconds = 300; // hidemu's bound on the whole run
        QStringList extraEnvironment;
    };

    // Why hidemu cannot run here, or empty when it can (root, /dev/fuse, the executable built).
    static QString Unavailable(const QString& hidemu);

    explicit HidemuRun(Options options);
    ~HidemuRun();
    HidemuRun(const HidemuRun&) = delete;
    HidemuRun& operator=(const HidemuRun&) = delete;

    // Starts hidemu with the program; false with Error() set when it could not be started.
    bool Start();
    QString Error() const { return FError; }
    qint64 Pid() const;
    QProcess& Process() { return *FProcess; }
    QString Folder() const { return FDir.path(); }

    // A UDP socket inside the program's network namespace, bound to `address` (a 127.0.0.0/8 address) and an
    // ephemeral port; nullptr when that failed. Owned by the caller.
    std::unique_ptr<QUdpSocket> Socket(const QString& address = QStringLiteral("127.0.0.1")) const;

    // Writes one line ("unplug 0", "plug 1") to hidemu's control FIFO.
    bool Control(const QString& command) const;

    // Waits, handling events, until the program says READY=1 (it listens) on its notify socket; false when it
    // ended first or `ms` passed.
    bool WaitReady(int ms = 60000);
    // The notification lines the program has sent so far ("READY=1", "STATUS=...", "STOPPING=1").
    QList<QByteArray> Notifications();

    // The program's log lines so far, without their time stamps and without the line naming the board in use.
    QStringList LogLines();
    // hidemu's events so far, optionally only those of `kind`.
    std::vector<Event> Events(const QString& kind = QString()) const;

    // Forwards SIGTERM through hidemu and waits up to `ms` for the end; the exit code, or -1.
    int Terminate(int ms = 60000);
    // The process id of the program under hidemu (its child), or 0.
    qint64 ProgramPid() const;

private:
    Options FOptions;
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    std::unique_ptr<TNotifySocket> FNotify;
    QString FError;
};
