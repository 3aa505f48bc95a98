// SPDX-License-Identifier: MIT
#include "LogMemo.h"

#include <QTimer>

QString TLogMemo::OmittedLinesNotice() {
    return tr("表示が追いつかないため %1 行を省略しました");
}

TLogMemo::TLogMemo(QWidget* parent) : QPlainTextEdit(parent), FUpdateTimer(new QTimer(this)) {
    setMaximumBlockCount(MaxLines);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FUpdateTimer->setSingleShot(true);
    FUpdateTimer->setInterval(UpdateIntervalMs);
    connect(FUpdateTimer, &QTimer::timeout, this, &TLogMemo::Flush);
}

TLogMemo::~TLogMemo() = default;

void TLogMemo::Add(const QString& line) {
    FPending.append(line);
    FPendingFlood.append(IsFloodLine && IsFloodLine(line));
    if (FPending.size() > MaxLinesPerUpdate) {
        // The oldest flood line gives way; lines that must not be lost stay, up to a bound of their own.
        qsizetype drop = IsFloodLine ? FPendingFlood.indexOf(true) : 0;
        if (drop < 0 && FPending.size() > qsizetype(MaxLinesPerUpdate) * KeptLinesFactor)
            drop = 0;
        if (drop >= 0) {
            FPending.removeAt(drop);
            FPendingFlood.removeAt(drop);
            ++FOmitted;
        }
    }
    if (!FUpdateTimer->isActive()) {
        FUpdateTimer->start();
    }
    emit lineAdded(line);
}

void TLogMemo::Clear() {
    FUpdateTimer->stop();
    FPending.clear();
    FPendingFlood.clear();
    FOmitted = 0;
    clear();
}

void TLogMemo::Flush() {
    FUpdateTimer->stop();
    if (FOmitted > 0) {
        FPending.prepend(OmittedLinesNotice().arg(FOmitted));
        FOmitted = 0;
    }
    if (FPending.isEmpty()) {
        return;
    }
    // One edit for the whole batch: each line becomes a paragraph of its own.
    appendPlainText(FPending.join(QLatin1Char('\n')));
    FPending.clear();
    FPendingFlood.clear();
}

QString TLogMemo::Text() {
    Flush();
    return toPlainText();
}
