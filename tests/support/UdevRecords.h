// SPDX-License-Identifier: MIT
#pragma once

#include "UdevChangeSource.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One event as `udevadm monitor --udev --property` prints it, with its SEQNUM (-1 when it has none).
struct UdevRecord {
    UdevEvent event;
    int seq = -1;
};

// The events of such a print-out: records of KEY=VALUE lines separated by blank lines; other lines are skipped.
inline std::vector<UdevRecord> ParseUdevRecords(const QByteArray& text) {
    std::vector<UdevRecord> records;
    UdevRecord record;
    bool open = false;
    const auto flush = [&] {
        if (open)
            records.push_back(record);
        record = {};
        open = false;
    };
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) {
            flush();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        open = true;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "ACTION")
            record.event.action = value;
        else if (key == "SUBSYSTEM")
            record.event.subsystem = value;
        else if (key == "DEVNAME")
            record.event.devnode = value;
        else if (key == "SEQNUM")
            record.seq = value.toInt();
    }
    flush();
    return records;
}
