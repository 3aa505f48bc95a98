// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include <functional>

class QTimer;

// The operator's log: one event per line, appended at the end. Keeps only the newest lines so that
// traffic from the network cannot grow it without bound. The operator may also type into it.
// Lines reach the widget in batches once per second: each update of the widget costs milliseconds of
// layout and painting, far more than handling the datagram behind a line, so a flood shown line by line
// would starve everything else.
class TLogMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY(TLogMemo)

public:
    static constexpr int MaxLines = 5000;
    // A batch shows at most this many of its newest lines; one line says how many before them were left out.
    static constexpr int MaxLinesPerUpdate = 50;
    static constexpr int UpdateIntervalMs = 1000;
    // Shown in place of the lines a batch leaves out; %1 is their number.
    static QString OmittedLinesNotice();

    // Lines that must not be lost may fill a batch this many times over before they are left out too.
    static constexpr int KeptLinesFactor = 4;

    explicit TLogMemo(QWidget* parent = nullptr);
    ~TLogMemo() override;

    // Appends one line (no time stamp) with the next batch and announces it at once.
    void Add(const QString& line);
    // Empties the log, lines still waiting for their batch included.
    void Clear();
    // Shows the waiting lines now, as their batch would.
    void Flush();
    // Tells the lines that a flood can bring in any number; a full batch leaves those out first and keeps the
    // others (sessions, releases, boards). Unset, a full batch leaves out its oldest lines.
    std::function<bool(const QString& line)> IsFloodLine;
    // The log's text once the waiting lines are shown.
    QString Text();

signals:
    void lineAdded(const QString& line);

private:
    QTimer* FUpdateTimer;
    QStringList FPending;
    // Per waiting line: whether a flood may have brought it.
    QList<bool> FPendingFlood;
    qint64 FOmitted = 0;
};
