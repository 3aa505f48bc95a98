// SPDX-License-Identifier: MIT
#pragma once

// Small helpers for tests that run a built program in a folder of their own and talk to it over loopback.

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

// A UDP port that was free a moment ago (0 when none could be had).
inline quint16 FreeUdpPort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress)) {
        return 0;
    }
    return probe.localPort();
}

// Sends `bytes` to the server from `socket` and waits for its answer; empty when none came. A late answer to an
// earlier datagram (a slow start answers each retried login) is not this one's, and is dropped first.
inline QByteArray Exchange(QUdpSocket& socket, const QHostAddress& server, quint16 port, const QByteArray& bytes,
                           int timeoutMs = 20000) {
    while (socket.hasPendingDatagrams()) {
        socket.receiveDatagram();
    }
    socket.writeDatagram(bytes, server, port);
    if (!socket.hasPendingDatagrams()) {
        QSignalSpy(&socket, &QUdpSocket::readyRead).wait(timeoutMs);
    }
    return socket.hasPendingDatagrams() ? socket.receiveDatagram().data() : QByteArray();
}

inline bool WriteText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// The program's two settings files in `folder`, as a station keeps them: the board, and the window's place, the
// port, the ID and the time-out.
inline bool WriteStationSettings(const QString& folder, const QString& boardLine, quint16 port, const QString& id,
                                 int txTimeOut) {
    const QString prefix = folder + u'/';
    return WriteText(prefix + QStringLiteral("USB_IO.ini"),
                     QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(boardLine)) &&
           WriteText(prefix + QStringLiteral("QzControlServer.ini"),
                     QStringLiteral("[SERVER]\nLeft=10\nTop=20\nPort=%1\nID=%2\n[TxTimeOut]\nTime(S)=%3\n")
                         .arg(port)
                         .arg(id)
                         .arg(txTimeOut));
}

inline QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline QStringList Lines(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}
