// SPDX-License-Identifier: MIT
// The folding of like log lines on its own, on a clock the test sets: which lines are written, which counted, and
// the counts each second gives, however late they are asked for.

#include "LineFold.h"

#include <QStringList>
#include <QTest>

#include <cstdint>

class LineFoldTest : public QObject {
    Q_OBJECT

private slots:
    void folding_data();
    void folding();
};

// Steps, separated by blanks: "250:a" a line from address a at 250 ms, written ("w") or counted ("c"); "k250:a" the
// same from a known address; "D1000" the summary asked for at 1000 ms ("[count/addresses]", "-" for none); "C" the
// end of the program (its summary likewise); "T" when the summary is due ("-" for never).
void LineFoldTest::folding_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("results");

    QTest::addRow("a quiet second's first line is written, the rest counted") << "0:a 10:b 20:a D999 D1000 D1000"
                                                                              << "w c c - [2/2] -";
    QTest::addRow("a line a second after a lone one is written") << "0:a 1000:b D5000"
                                                                 << "w w -";
    QTest::addRow("known addresses have their first line of each second")
        << "k0:a k1:b k2:b k3:a 4:c k1000:b D1000 k1001:b k1002:a D2000"
        << "w w c c c w [3/3] c w [1/1]";
    QTest::addRow("a flood on across seconds: a count each second, then quiet")
        << "0:a 5:b D1000 1000:c 1500:d D2000 2000:e D3000 D4000 4000:f"
        << "w c [1/1] c c [2/2] c [1/1] - w";
    QTest::addRow("a count asked for late is exact, and the second after it quiet") << "0:a 5:b 6:b 2600:c D2600"
                                                                                    << "w c c w [2/1]";
    QTest::addRow("when the count is due") << "T 0:a T 5:b T D1000 T"
                                           << "- w - c 1000 [1/1] -";
    QTest::addRow("the end writes what the second has so far, once") << "0:a 5:b 6:c C D5000 5010:d"
                                                                     << "w c c [2/2] - w";
    QTest::addRow("the end of a quiet fold writes nothing") << "0:a C"
                                                            << "w -";
}

void LineFoldTest::folding() {
    QFETCH(QString, steps);
    QFETCH(QString, results);

    int64_t now = 0;
    TLineFold fold([&now] { return now; });
    const auto summary = [](const std::optional<TLineFold::TSummary>& s) {
        return s ? QStringLiteral("[%1/%2]").arg(s->Count).arg(s->Addresses) : QStringLiteral("-");
    };
    QStringList got;
    for (const QString& step : steps.split(u' ')) {
        if (step.startsWith(u'D')) {
            now = step.mid(1).toLongLong();
            got << summary(fold.Due());
        } else if (step == u"C") {
            got << summary(fold.Close());
        } else if (step == u"T") {
            const std::optional<int64_t> at = fold.DueAt();
            got << (at ? QString::number(*at) : QStringLiteral("-"));
        } else {
            const bool known = step.startsWith(u'k');
            const QStringList parts = step.mid(known ? 1 : 0).split(u':');
            now = parts.at(0).toLongLong();
            got << (fold.Take(parts.at(1), known) ? QStringLiteral("w") : QStringLiteral("c"));
        }
    }
    QCOMPARE(got.join(u' '), results);
}

QTEST_GUILESS_MAIN(LineFoldTest)
#include "tst_linefold.moc"
