// SPDX-License-Identifier: MIT
#include "LogEcho.h"

#include "Keying.h"
#include "KeyingServer.h"
#include "Language.h"
#include "LogMemo.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Checks the echo of log lines: the bytes of one formatted line, the local time stamp in front of
// it, echoes through a callback and through a file descriptor, and which keying lines count as
// flood lines.
class LogEchoTest : public QObject {
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void timeStamps_data();
    void timeStamps();
    void echoesEveryAddedLine();
    void echoesToDescriptor();
    void floodLines_data();
    void floodLines();
};

void LogEchoTest::format_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("expected");

    // Each expected line is the stamp, one space, the text as UTF-8 and a single newline; the
    // Japanese row's bytes are its text in UTF-8.
    QTest::addRow("ASCII") << "ReadyAction" << QByteArray("2024-05-01 09:08:07.006 ReadyAction\n");
    QTest::addRow("Japanese in UTF-8") << QString::fromUtf8("起動しました")
                                       << QByteArray("2024-05-01 09:08:07.006 \xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\x97"
                                                     "\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\n");
    // An empty line still gets its stamp and the space after it.
    QTest::addRow("empty line") << "" << QByteArray("2024-05-01 09:08:07.006 \n");
    // CR LF, LF and CR each become one space, so "a\r\nb\nc\rd" reads "a b c d" and each log entry
    // stays one echoed line.
    QTest::addRow("line breaks stay on one line") << "a\r\nb\nc\rd" << QByteArray("2024-05-01 09:08:07.006 a b c d\n");
    // The Unicode line and paragraph separators are turned into spaces as well.
    QTest::addRow("Unicode line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << QByteArray("2024-05-01 09:08:07.006 a b c\n");
}

void LogEchoTest::format() {
    QFETCH(QString, line);
    QFETCH(QByteArray, expected);
    // A fixed local time, so the stamp of every row is known; 6 ms shows as ".006".
    const QDateTime when(QDate(2024, 5, 1), QTime(9, 8, 7, 6));
    QCOMPARE(FormatLogEchoLine(when, line), expected);
}

// Times fed one after another to the same stamp, in a zone with daylight saving (central Europe, as a rule
// so that no zone files are needed), and the local times they must read.
void LogEchoTest::timeStamps_data() {
    QTest::addColumn<QList<qint64>>("msecs");
    QTest::addColumn<QStringList>("expected");

    // 1714547287006 ms is 07:08:07.006 UTC, shown two hours later in summer time; the row also
    // crosses a whole second, from .999 to .000.
    QTest::addRow("within a second and into the next")
        << QList<qint64>{1714547287006, 1714547287999, 1714547288000, 1714547288001}
        << QStringList{"2024-05-01 09:08:07.006", "2024-05-01 09:08:07.999", "2024-05-01 09:08:08.000",
                       "2024-05-01 09:08:08.001"};
    // 1711846800000 ms is 01:00 UTC on the last Sunday of March, when the rule starts summer time,
    // so the local clock jumps from 01:59:59.500 to 03:00:00.000.
    QTest::addRow("into daylight saving")
        << QList<qint64>{1711846799500, 1711846800000, 1711846800999}
        << QStringList{"2024-03-31 01:59:59.500", "2024-03-31 03:00:00.000", "2024-03-31 03:00:00.999"};
    // 1729990800000 ms is 01:00 UTC on the last Sunday of October, when summer time ends at 03:00
    // local, so 02:59:59.999 is followed by 02:00:00.000.
    QTest::addRow("out of daylight saving: the hour again")
        << QList<qint64>{1729990799999, 1729990800000}
        << QStringList{"2024-10-27 02:59:59.999", "2024-10-27 02:00:00.000"};
    // The second value goes back 1.3 s and the third returns to the first; each result must follow
    // its own value, not assume that time only moves on.
    QTest::addRow("clock set back and forward")
        << QList<qint64>{1714547288500, 1714547287200, 1714547288500}
        << QStringList{"2024-05-01 09:08:08.500", "2024-05-01 09:08:07.200", "2024-05-01 09:08:08.500"};
    // Negative values round down to the earlier millisecond: -1 is 00:59:59.999 local, not
    // 01:00:00.001, and -1001 falls in second 58.
    QTest::addRow("before the epoch") << QList<qint64>{0, -1, -1000, -1001}
                                      << QStringList{"1970-01-01 01:00:00.000", "1970-01-01 00:59:59.999",
                                                     "1970-01-01 00:59:59.000", "1970-01-01 00:59:58.999"};
}

void LogEchoTest::timeStamps() {
    QFETCH(QList<qint64>, msecs);
    QFETCH(QStringList, expected);
    // qgetenv gives the same empty result for an unset and an empty TZ, so whether it was set is
    // kept apart and restored the same way.
    const QByteArray savedZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone rule: one hour east of UTC, summer time from the last Sunday of March to the last
    // Sunday of October at 03:00, so the test needs no zone database.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The guard puts TZ back however the test ends, so later tests in the same process see the
    // zone they started with.
    const auto restore = qScopeGuard([&] {
        if (hadZone) {
            qputenv("TZ", savedZone);
        } else {
            qunsetenv("TZ");
        }
    });

    // One stamp for the whole row, so each result may depend on the values formatted before it.
    TEchoTimeStamp stamp;
    QStringList got;
    for (const qint64 m : msecs) {
        got << stamp.Format(m);
    }
    QCOMPARE(got, expected);
}

void LogEchoTest::echoesEveryAddedLine() {
    TLogMemo memo;
    QList<QByteArray> out;
    // The callback keeps each echoed chunk as raw bytes.
    TLogEcho echo(&memo, [&out](const QByteArray& bytes) { out << bytes; });

    // Stamps of the echoed lines must fall between these two readings, with one millisecond to
    // spare on either side.
    const QDateTime before = QDateTime::currentDateTime();
    memo.Add(QString::fromUtf8("USBデバイスを使用できます"));
    memo.Add(QStringLiteral("second"));
    // Clearing the log echoes nothing: only the two added lines come out.
    memo.Clear();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(out.size(), 2);
    // A stamp with milliseconds, one space, the text, then the closing newline.
    const QRegularExpression shape(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.*)\n$"));
    const QStringList texts{QString::fromUtf8("USBデバイスを使用できます"), QStringLiteral("second")};
    for (int i = 0; i < out.size(); ++i) {
        const auto match = shape.match(QString::fromUtf8(out[i]));
        QVERIFY2(match.hasMatch(), out[i].constData());
        QCOMPARE(match.captured(2), texts[i]);
        // Parsed without a zone, the stamp is read as local time, as currentDateTime gives it.
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // One millisecond of slack each way around the two readings.
        QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1));
    }
}

void LogEchoTest::echoesToDescriptor() {
    int fds[2] = {-1, -1};
    // fds[0] is read by the test, fds[1] is written by the echo.
    QCOMPARE(::pipe(fds), 0);
    // The echo and its log end with the block below, before either descriptor is closed.
    QByteArray out;
    {
        TLogMemo memo;
        TLogEcho echo(&memo, fds[1]);
        memo.Add(QString::fromUtf8("起動しました"));
        memo.Add(QStringLiteral("second"));
        // Waits up to 60000 ms for the echoed lines to be written, so the read below finds both in
        // the pipe.
        QVERIFY(echo.Flush(60000));
        char buffer[4096];
        // One read of at most 4096 bytes; the two short lines fit in it.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        QVERIFY(n > 0);
        out = QByteArray(buffer, n);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    // Empty parts are dropped, so the closing newline adds no empty line.
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(shape.match(lines.at(0)).captured(1), QString::fromUtf8("起動しました"));
    QCOMPARE(shape.match(lines.at(1)).captured(1), QStringLiteral("second"));
}

void LogEchoTest::floodLines_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("flood");
    // Only the per-datagram lines about a peer, a wrong ID or a hold are flood lines; logins,
    // session ends, counted summaries and server lines are not.
    const QList<std::pair<const char*, bool>> kinds{{"peer", true},
                                                    {"wrong ID", true},
                                                    {"hold", true},
                                                    {"login", false},
                                                    {"session over", false},
                                                    {"silence release", false},
                                                    {"dropped handshakes counted", false},
                                                    {"wrong IDs counted", false},
                                                    {"holds counted", false},
                                                    {"server started", false},
                                                    {"board gone", false}};
    // Every kind in Japanese and in English: 22 rows.
    for (const char* language : {"ja", "en"}) {
        for (const auto& [kind, flood] : kinds)
            QTest::addRow("%s: %s", language, kind)
                << QString::fromLatin1(language) << QString::fromLatin1(kind) << flood;
    }
}

// Flood lines are told apart in the language shown, whatever the translation makes of them.
void LogEchoTest::floodLines() {
    QFETCH(QString, language);
    QFETCH(QString, kind);
    QFETCH(bool, flood);
    QObject translations;
    // Japanese rows install nothing and use the lines as built.
    if (language == QLatin1String("en")) {
        QVERIFY(InstallTranslations(TLanguage::English, &translations));
        // The mismatch line no longer reads as its Japanese text, so the translation took effect
        // before the lines below are built.
        QVERIFY(TKeying::MismatchLine() != QStringLiteral("IDが違います"));
    }
    // A peer address and port for the lines that name a peer.
    const TPeer peer{QStringLiteral("192.0.2.7"), 40000};
    // Each line is built after the translations are installed, so it comes out in the row's
    // language.
    const QHash<QString, QString> lines{{"peer", TKeying::PeerLine(peer.IP)},
                                        {"wrong ID", TKeying::MismatchLine()},
                                        {"hold", TKeying::HoldLine(peer.IP)},
                                        {"login", TKeying::MatchLine(peer)},
                                        {"session over", TKeying::SessionIdleLine(peer, 300)},
                                        {"silence release", TKeying::SilenceLine(peer, 500)},
                                        {"dropped handshakes counted", TKeying::DroppedLine(12)},
                                        {"wrong IDs counted", TKeying::WrongIDsLine(19, 4)},
                                        {"holds counted", TKeying::HoldsLine(3)},
                                        {"server started", TKeyingServer::StartedLine()},
                                        {"board gone", TKeyingServer::NotReadyLine()}};
    QVERIFY(lines.contains(kind));
    // The same IsFloodLine call must sort the line in either language.
    QCOMPARE(TLogEcho::IsFloodLine(lines.value(kind)), flood);
}

QTEST_MAIN(LogEchoTest)
#include "tst_logecho.moc"
