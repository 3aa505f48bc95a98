#include "LogEcho.h"

#include "LogMemo.h"

#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class LogEchoTest : public QObject {
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void echoesEveryAddedLine();
    void echoesToDescriptor();
};

void LogEchoTest::format_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("ASCII") << "ReadyAction" << QByteArray("2024-05-01 09:08:07.006 ReadyAction\n");
    QTest::addRow("Japanese in UTF-8") << QString::fromUtf8("起動しました")
                                       << QByteArray("2024-05-01 09:08:07.006 \xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\x97"
                                                     "\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\n");
    QTest::addRow("empty line") << "" << QByteArray("2024-05-01 09:08:07.006 \n");
    QTest::addRow("line breaks stay on one line") << "a\r\nb\nc\rd" << QByteArray("2024-05-01 09:08:07.006 a b c d\n");
    QTest::addRow("Unicode line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << QByteArray("2024-05-01 09:08:07.006 a b c\n");
}

void LogEchoTest::format() {
    QFETCH(QString, line);
    QFETCH(QByteArray, expected);
    const QDateTime when(QDate(2024, 5, 1), QTime(9, 8, 7, 6));
    QCOMPARE(FormatLogEchoLine(when, line), expected);
}

void LogEchoTest::echoesEveryAddedLine() {
    TLogMemo memo;
    QList<QByteArray> out;
    TLogEcho echo(&memo, [&out](const QByteArray& bytes) { out << bytes; });

    const QDateTime before = QDateTime::currentDateTime();
    memo.Add(QString::fromUtf8("USBデバイスを使用できます"));
    memo.Add(QStringLiteral("second"));
    memo.Clear();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(out.size(), 2);
    const QRegularExpression shape(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.*)\n$"));
    const QStringList texts{QString::fromUtf8("USBデバイスを使用できます"), QStringLiteral("second")};
    for (int i = 0; i < out.size(); ++i) {
        const auto match = shape.match(QString::fromUtf8(out[i]));
        QVERIFY2(match.hasMatch(), out[i].constData());
        QCOMPARE(match.captured(2), texts[i]);
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1));
    }
}

void LogEchoTest::echoesToDescriptor() {
    int fds[2] = {-1, -1};
    QCOMPARE(::pipe(fds), 0);
    QByteArray out;
    {
        TLogMemo memo;
        TLogEcho echo(&memo, fds[1]);
        memo.Add(QString::fromUtf8("起動しました"));
        memo.Add(QStringLiteral("second"));
        QVERIFY(echo.Flush(60000));
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        QVERIFY(n > 0);
        out = QByteArray(buffer, n);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(shape.match(lines.at(0)).captured(1), QString::fromUtf8("起動しました"));
    QCOMPARE(shape.match(lines.at(1)).captured(1), QStringLiteral("second"));
}

QTEST_MAIN(LogEchoTest)
#include "tst_logecho.moc"
