/*
 * Wraps a plain-text editor as a log capped at MaxLines blocks, where Add appends one line and
 * emits lineAdded.
 */
#include "LogMemo.h"

TLogMemo::TLogMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setMaximumBlockCount(MaxLines);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

TLogMemo::~TLogMemo() = default;

void TLogMemo::Add(const QString& line) {
    appendPlainText(line);
    emit lineAdded(line);
}

void TLogMemo::Clear() {
    clear();
}
