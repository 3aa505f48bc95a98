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
    if (FPending.size() > MaxLinesPerUpdate) {
        FPending.removeFirst();
        ++FOmitted;
    }
    if (!FUpdateTimer->isActive()) {
        FUpdateTimer->start();
    }
    emit lineAdded(line);
}

void TLogMemo::Clear() {
    FUpdateTimer->stop();
    FPending.clear();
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
}

QString TLogMemo::Text() {
    Flush();
    return toPlainText();
}
