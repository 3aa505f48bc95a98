// SPDX-License-Identifier: MIT
// The log's batches: lines reach the widget a few times per second, a burst larger than a batch is summed up
// in one line, and the newest lines are what the operator sees.

#include "LogMemo.h"

#include <QSignalSpy>
#include <QTest>

class LogMemoTest : public QObject {
    Q_OBJECT

private slots:
    void batches_data();
    void batches();
    void shownByTheTimerWithoutFlush();
    void clearDropsWaitingLines();
    void floodGivesWayToKeptLines_data();
    void floodGivesWayToKeptLines();
};

void LogMemoTest::batches_data() {
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("omitted");

    QTest::addRow("one line") << 1 << 0;
    QTest::addRow("a full batch") << TLogMemo::MaxLinesPerUpdate << 0;
    QTest::addRow("one line too many") << TLogMemo::MaxLinesPerUpdate + 1 << 1;
    QTest::addRow("a flood") << 20 * TLogMemo::MaxLinesPerUpdate << 19 * TLogMemo::MaxLinesPerUpdate;
}

void LogMemoTest::batches() {
    QFETCH(int, added);
    QFETCH(int, omitted);
    TLogMemo memo;
    QSignalSpy announced(&memo, &TLogMemo::lineAdded);
    for (int i = 0; i < added; ++i) {
        memo.Add(QStringLiteral("line %1").arg(i));
    }
    // Announced at once, shown with the batch.
    QCOMPARE(announced.size(), added);
    QVERIFY(memo.toPlainText().isEmpty());

    QStringList expected;
    if (omitted > 0) {
        expected << TLogMemo::OmittedLinesNotice().arg(omitted);
    }
    for (int i = omitted; i < added; ++i) {
        expected << QStringLiteral("line %1").arg(i);
    }
    QCOMPARE(memo.Text().split(u'\n'), expected);

    // The next batch follows the last one.
    memo.Add(QStringLiteral("later"));
    QCOMPARE(memo.Text().split(u'\n'), expected << QStringLiteral("later"));
}

void LogMemoTest::shownByTheTimerWithoutFlush() {
    TLogMemo memo;
    memo.Add(QStringLiteral("first"));
    memo.Add(QStringLiteral("second"));
    QTRY_COMPARE(memo.toPlainText(), QStringLiteral("first\nsecond"));
}

void LogMemoTest::clearDropsWaitingLines() {
    TLogMemo memo;
    memo.Add(QStringLiteral("shown"));
    memo.Flush();
    for (int i = 0; i <= TLogMemo::MaxLinesPerUpdate; ++i) {
        memo.Add(QStringLiteral("waiting"));
    }
    memo.Clear();
    QVERIFY(memo.Text().isEmpty());
    QTest::qWait(2 * TLogMemo::UpdateIntervalMs);
    QVERIFY(memo.toPlainText().isEmpty());
}

// A session's lines among a flood of handshake lines: the flood is left out first, the session's lines stay in
// their order, up to their own bound.
void LogMemoTest::floodGivesWayToKeptLines_data() {
    QTest::addColumn<int>("kept");  // session lines, each after `flood` flood lines
    QTest::addColumn<int>("flood"); // flood lines before each session line
    QTest::addColumn<int>("shownKept");

    QTest::addRow("a few among a flood") << 10 << 500 << 10;
    QTest::addRow("more than a batch of them")
        << 3 * TLogMemo::MaxLinesPerUpdate << 20 << 3 * TLogMemo::MaxLinesPerUpdate;
    QTest::addRow("beyond their own bound")
        << 5 * TLogMemo::MaxLinesPerUpdate << 1 << TLogMemo::KeptLinesFactor * TLogMemo::MaxLinesPerUpdate;
}

void LogMemoTest::floodGivesWayToKeptLines() {
    QFETCH(int, kept);
    QFETCH(int, flood);
    QFETCH(int, shownKept);
    TLogMemo memo;
    memo.IsFloodLine = [](const QString& line) { return line.startsWith(u'F'); };
    QStringList keptLines;
    for (int k = 0; k < kept; ++k) {
        for (int f = 0; f < flood; ++f)
            memo.Add(QStringLiteral("F%1").arg(f));
        keptLines << QStringLiteral("session %1").arg(k);
        memo.Add(keptLines.constLast());
    }
    const QStringList shown = memo.Text().split(u'\n');
    QStringList shownSessions = shown.filter(QStringLiteral("session "));
    QCOMPARE(shownSessions, keptLines.mid(kept - shownKept));
    QVERIFY(shown.size() <= TLogMemo::KeptLinesFactor * TLogMemo::MaxLinesPerUpdate + 1);
    QVERIFY(shown.constFirst().startsWith(TLogMemo::OmittedLinesNotice().section(u'%', 0, 0)));
}

QTEST_MAIN(LogMemoTest)
#include "tst_LogMemo.moc"
