// SPDX-License-Identifier: MIT
#include "QzKeyArgs.h"

#include <QTest>

using TAction = TQzKeyArgs::TAction;
using TCommand = TQzKeyArgs::TCommand;
// Registration lets the enum types serve as QTest data columns.
Q_DECLARE_METATYPE(TQzKeyArgs::TAction)
Q_DECLARE_METATYPE(TQzKeyArgs::TCommand)

class QzKeyArgsTest : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void errors_data();
    void errors();
    void helpAndVersion();
};

void QzKeyArgsTest::commands_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TCommand>("command");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("wpm");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // This row shows the defaults: port 50004, no --down, repeat 100, 20 wpm, no text and value 0.
    QTest::addRow("login") << QStringList{"rig.example", "login"} << TCommand::Login << "rig.example" << 50004 << 0
                           << 100 << 20 << QString() << 0;
    // Options may come before the host.
    QTest::addRow("port before the host") << QStringList{"--port", "50100", "10.0.0.2", "login"} << TCommand::Login
                                          << "10.0.0.2" << 50100 << 0 << 100 << 20 << QString() << 0;
    // The --port=VALUE form is accepted after the command as well.
    QTest::addRow("port after the command")
        << QStringList{"h", "login", "--port=1"} << TCommand::Login << "h" << 1 << 0 << 100 << 20 << QString() << 0;
    QTest::addRow("key with the default repeat") << QStringList{"h", "key", "--down", "1500"} << TCommand::Key << "h"
                                                 << 50004 << 1500 << 100 << 20 << QString() << 0;
    // A repeat of zero is allowed here, unlike the negative repeat in errors_data.
    QTest::addRow("key without repeats") << QStringList{"h", "key", "--down", "40", "--repeat", "0"} << TCommand::Key
                                         << "h" << 50004 << 40 << 0 << 20 << QString() << 0;
    QTest::addRow("morse") << QStringList{"h", "morse", "CQ", "--wpm", "40"} << TCommand::Morse << "h" << 50004 << 0
                           << 100 << 40 << "CQ" << 0;
    // The words after morse are joined with single spaces into one text.
    QTest::addRow("morse words joined") << QStringList{"h", "morse", "cq", "de", "jr1"} << TCommand::Morse << "h"
                                        << 50004 << 0 << 100 << 20 << "cq de jr1" << 0;
    QTest::addRow("byte decimal") << QStringList{"h", "byte", "129"} << TCommand::Byte << "h" << 50004 << 0 << 100 << 20
                                  << QString() << 129;
    // A 0x prefix is read as hexadecimal: 0xFE is 254.
    QTest::addRow("byte hexadecimal") << QStringList{"h", "byte", "0xFE"} << TCommand::Byte << "h" << 50004 << 0 << 100
                                      << 20 << QString() << 254;
    QTest::addRow("byte zero") << QStringList{"h", "byte", "0"} << TCommand::Byte << "h" << 50004 << 0 << 100 << 20
                               << QString() << 0;
    QTest::addRow("status") << QStringList{"h", "status"} << TCommand::Status << "h" << 50004 << 0 << 100 << 20
                            << QString() << 0;
    // A port given after a colon in the host is split off from the host name.
    QTest::addRow("port in the host") << QStringList{"rig.example:50010", "login"} << TCommand::Login << "rig.example"
                                      << 50010 << 0 << 100 << 20 << QString() << 0;
    // Brackets around an IPv6 address are removed, and the port after them is taken.
    QTest::addRow("IPv6 with its port") << QStringList{"[2001:db8::7]:4000", "login"} << TCommand::Login
                                        << "2001:db8::7" << 4000 << 0 << 100 << 20 << QString() << 0;
    // A port given both as an option and in the host is accepted when the two agree; the "two
    // ports" row in errors_data shows that different values fail.
    QTest::addRow("the same port twice") << QStringList{"--port", "4000", "[::1]:4000", "login"} << TCommand::Login
                                         << "::1" << 4000 << 0 << 100 << 20 << QString() << 0;
}

void QzKeyArgsTest::commands() {
    QFETCH(QStringList, arguments);
    QFETCH(TCommand, command);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, down);
    QFETCH(int, repeat);
    QFETCH(int, wpm);
    QFETCH(QString, text);
    QFETCH(int, value);

    // The program name is prepended so that the list looks like a full command line, with the
    // program name first.
    const TQzKeyArgs args = ParseQzKeyArgs(QStringList{"qzkey"} + arguments);
    // On failure, the parser's message is printed, showing why the arguments were refused.
    QVERIFY2(args.Action == TAction::Run, qPrintable(args.Message));
    QCOMPARE(args.Command, command);
    QCOMPARE(args.Host, host);
    // Port and Value are cast to int so that they compare with the int columns.
    QCOMPARE(int(args.Port), port);
    QCOMPARE(args.DownMs, down);
    QCOMPARE(args.RepeatMs, repeat);
    QCOMPARE(args.Wpm, wpm);
    QCOMPARE(args.Text, text);
    QCOMPARE(int(args.Value), value);
}

void QzKeyArgsTest::errors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("messagePart");

    // Protocol values other than those accepted fail, and the message quotes the value given.
    QTest::addRow("unknown protocol") << QStringList{"--protocol", "3", "h", "login"} << "Bad protocol '3'";
    // The status command is refused under protocol 1.
    QTest::addRow("status in protocol 1") << QStringList{"--protocol", "1", "h", "status"} << "status needs protocol 2";
    // Unlike the row with equal ports, ports that differ between --port and the host are rejected.
    QTest::addRow("two ports") << QStringList{"--port", "4001", "h:4000", "login"} << "Two ports";
    QTest::addRow("playout too long") << QStringList{"--playout", "1001", "h", "login"} << "Bad playout '1001'";
    // A zero port inside the host is reported with the whole host text.
    QTest::addRow("bad port in the host") << QStringList{"h:0", "login"} << "Bad host 'h:0'";

    QTest::addRow("nothing") << QStringList{} << "host and a command";
    QTest::addRow("host only") << QStringList{"h"} << "host and a command";
    QTest::addRow("unknown command") << QStringList{"h", "transmit"} << "transmit";
    // The ID must never be typed where the shell keeps it.
    QTest::addRow("ID as an option") << QStringList{"--id", "secret", "h", "login"} << "id";
    // login takes no further argument, and the message names the extra word.
    QTest::addRow("login with an argument") << QStringList{"h", "login", "secret"} << "secret";
    QTest::addRow("port not a number") << QStringList{"--port", "fifty", "h", "login"} << "Bad port 'fifty'";
    QTest::addRow("port zero") << QStringList{"--port", "0", "h", "login"} << "Bad port '0'";
    // 65536 is one past the largest UDP port; 1 is accepted in commands_data.
    QTest::addRow("port too large") << QStringList{"--port", "65536", "h", "login"} << "Bad port '65536'";
    QTest::addRow("key without --down") << QStringList{"h", "key"} << "--down";
    // --down must be more than zero.
    QTest::addRow("key held for no time") << QStringList{"h", "key", "--down", "0"} << "Bad --down '0'";
    QTest::addRow("negative repeat") << QStringList{"h", "key", "--down", "5", "--repeat=-1"} << "Bad repeat";
    // Each of these options is tied to one command and is refused on the others.
    QTest::addRow("--down on morse") << QStringList{"h", "morse", "E", "--down", "5"} << "--down applies to key";
    QTest::addRow("--wpm on key") << QStringList{"h", "key", "--down", "5", "--wpm", "20"} << "--wpm applies";
    QTest::addRow("--repeat on byte") << QStringList{"h", "byte", "1", "--repeat", "20"} << "--repeat applies";
    QTest::addRow("morse without text") << QStringList{"h", "morse"} << "TEXT";
    // The largest speed accepted lies below 101; 40 is used in commands_data.
    QTest::addRow("morse too fast") << QStringList{"h", "morse", "E", "--wpm", "101"} << "Bad --wpm '101'";
    QTest::addRow("byte without value") << QStringList{"h", "byte"} << "VALUE";
    // A byte must fit in 0 to 255.
    QTest::addRow("byte too large") << QStringList{"h", "byte", "256"} << "Bad byte '256'";
    QTest::addRow("byte not a number") << QStringList{"h", "byte", "0xZZ"} << "Bad byte '0xZZ'";
    // byte takes one value; the surplus one is quoted in the message.
    QTest::addRow("two bytes") << QStringList{"h", "byte", "1", "2"} << "'2'";
    QTest::addRow("time-out zero") << QStringList{"--timeout", "0", "h", "login"} << "Bad time-out";
}

void QzKeyArgsTest::errors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, messagePart);

    const TQzKeyArgs args = ParseQzKeyArgs(QStringList{"qzkey"} + arguments);
    QCOMPARE(args.Action, TAction::Fail);
    // Only a part of the message is checked, so the wording around it can change without breaking
    // these rows.
    QVERIFY2(args.Message.contains(messagePart), qPrintable(args.Message));
}

void QzKeyArgsTest::helpAndVersion() {
    const TQzKeyArgs help = ParseQzKeyArgs({"qzkey", "--help"});
    QCOMPARE(help.Action, TAction::ShowHelp);
    // The help text must mention each of these commands, options, the environment variable and the
    // exit status section.
    for (const char* part : {"login", "morse", "--id-file", "QZ_ID", "--wpm", "Exit status"}) {
        QVERIFY2(help.Message.contains(QLatin1String(part)), part);
    }
    const TQzKeyArgs version = ParseQzKeyArgs({"qzkey", "--version"});
    QCOMPARE(version.Action, TAction::ShowVersion);
    // The version message is compared exactly, trailing newline included.
    QCOMPARE(version.Message, QStringLiteral("qzkey 4.1\n"));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application object, and the moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(QzKeyArgsTest)
#include "tst_qzkey_args.moc"
