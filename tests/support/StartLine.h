// SPDX-License-Identifier: MIT
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The start line without the addresses and the port it names, which depend on the host and the run:
// "起動しました（ポート 50004: ...）" becomes "起動しました", "Started (port 50004: ...)" becomes "Started". Every
// other line stays as it is.
inline QString WithoutAddresses(const QString& line) {
    static const QRegularExpression started(
        QStringLiteral("^(起動しました|Started)(（ポート | \\(port )\\d+: .*[）)]$"));
    const QRegularExpressionMatch match = started.match(line);
    return match.hasMatch() ? match.captured(1) : line;
}

inline QStringList WithoutAddresses(const QStringList& lines) {
    QStringList plain;
    plain.reserve(lines.size());
    for (const QString& line : lines)
        plain << WithoutAddresses(line);
    return plain;
}
