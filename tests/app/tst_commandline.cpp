#include "CommandLine.h"

#include <QTest>

using TAction = TCommandLine::TAction;
Q_DECLARE_METATYPE(TCommandLine::TAction)

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void textOnly_data();
    void textOnly();
};

void CommandLineTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("messagePart");

    QTest::addRow("no arguments") << QStringList{} << TAction::Run << false << QString();
    QTest::addRow("simulated board") << QStringList{"--simulate-board"} << TAction::Run << true << QString();
    QTest::addRow("help") << QStringList{"--help"} << TAction::ShowHelp << false << "--simulate-board";
    QTest::addRow("short help") << QStringList{"-h"} << TAction::ShowHelp << false << "--version";
    QTest::addRow("help wins over simulation")
        << QStringList{"--simulate-board", "--help"} << TAction::ShowHelp << false << "-platform";
    QTest::addRow("version") << QStringList{"--version"} << TAction::ShowVersion << false << "QzControlServer 4.1";
    QTest::addRow("unknown option") << QStringList{"--bogus"} << TAction::Fail << false << "bogus";
    QTest::addRow("value given to a flag")
        << QStringList{"--simulate-board=yes"} << TAction::Fail << false << "simulate-board";
    QTest::addRow("stray argument") << QStringList{"extra"} << TAction::Fail << false << "extra";
}

void CommandLineTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(TAction, action);
    QFETCH(bool, simulate);
    QFETCH(QString, messagePart);

    const TCommandLine result = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(result.Action, action);
    QCOMPARE(result.SimulateBoard, simulate);
    if (messagePart.isEmpty()) {
        QVERIFY(result.Message.isEmpty());
    } else {
        QVERIFY2(result.Message.contains(messagePart), qPrintable(result.Message));
    }
}

void CommandLineTest::textOnly_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("textOnly");

    QTest::addRow("no arguments") << QStringList{} << false;
    QTest::addRow("run headless") << QStringList{"-platform", "offscreen"} << false;
    QTest::addRow("simulated board") << QStringList{"--simulate-board"} << false;
    QTest::addRow("help") << QStringList{"--help"} << true;
    QTest::addRow("short help") << QStringList{"-h"} << true;
    QTest::addRow("help for Qt's options too") << QStringList{"--help-all"} << true;
    QTest::addRow("version after an option") << QStringList{"--simulate-board", "--version"} << true;
    QTest::addRow("short version") << QStringList{"-v"} << true;
    QTest::addRow("a value that looks like help") << QStringList{"-display", ":0", "--helpful"} << false;
    QTest::addRow("after the end of the options") << QStringList{"--", "--help"} << false;
}

void CommandLineTest::textOnly() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, textOnly);
    QCOMPARE(AsksForTextOnly(QStringList{"QzControlServer"} + arguments), textOnly);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
