#pragma once

#include <QPlainTextEdit>

// The operator's log: one event per line, appended at the end. Keeps only the newest lines so that
// traffic from the network cannot grow it without bound. The operator may also type into it.
class TLogMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY(TLogMemo)

public:
    static constexpr int MaxLines = 5000;

    explicit TLogMemo(QWidget* parent = nullptr);
    ~TLogMemo() override;

    // Appends one line (no time stamp) and announces it.
    void Add(const QString& line);
    void Clear();

signals:
    void lineAdded(const QString& line);
};
