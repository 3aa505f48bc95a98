// SPDX-License-Identifier: MIT
#pragma once

// Small helpers for tests that run a built program in a folder of their own and talk to it over loopback.

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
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

inline bool WriteText(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

inline QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline QStringList Lines(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}
