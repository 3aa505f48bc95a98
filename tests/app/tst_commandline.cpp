// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <QTest>

using TAction = TCommandLine::TAction;
Q_DECLARE_METATYPE(TCommandLine::TAction)
Q_DECLARE_METATYPE(std::optional<TLanguage>)

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void language_data();
    void language();
    void textOnly_data();
    void textOnly();
    void bind_data();
    void bind();
};

void CommandLineTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("messagePart");

    QTest::addRow("no arguments") << QStringList{} << TAction::Run << false << QString();
    QTest::addRow("simulated board") << QStringList{"--simulate-board"} << TAction::Run << true << QString();
    QTest::addRow("help") << QStringList{"--help"} << TAction::ShowHelp << false << "--simulate-board";
    QTest::addRow("help names the language option")
        << QStringList{"--help"} << TAction::ShowHelp << false << "--language <language>";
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

void CommandLineTest::language_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<std::optional<TLanguage>>("language");

    QTest::addRow("left to the locale") << QStringList{} << TAction::Run << std::optional<TLanguage>();
    QTest::addRow("Japanese") << QStringList{"--language", "ja"} << TAction::Run
                              << std::optional<TLanguage>(TLanguage::Japanese);
    QTest::addRow("English") << QStringList{"--language=en"} << TAction::Run
                             << std::optional<TLanguage>(TLanguage::English);
    QTest::addRow("with the simulated board") << QStringList{"--simulate-board", "--language", "en"} << TAction::Run
                                              << std::optional<TLanguage>(TLanguage::English);
    QTest::addRow("a language there is none of")
        << QStringList{"--language", "fr"} << TAction::Fail << std::optional<TLanguage>();
    QTest::addRow("no value") << QStringList{"--language"} << TAction::Fail << std::optional<TLanguage>();
}

void CommandLineTest::language() {
    QFETCH(QStringList, arguments);
    QFETCH(TAction, action);
    QFETCH(std::optional<TLanguage>, language);

    const TCommandLine result = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(result.Action, action);
    QCOMPARE(result.Language, language);
    if (action == TAction::Fail)
        QVERIFY2(result.Message.contains(QStringLiteral("language")), qPrintable(result.Message));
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

void CommandLineTest::bind_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TCommandLine::TAction>("action");
    QTest::addColumn<QString>("bind");
    using TAction = TCommandLine::TAction;
    QTest::addRow("none: the settings decide") << QStringList{} << TAction::Run << QString();
    QTest::addRow("IPv4") << QStringList{"--bind", "192.0.2.1"} << TAction::Run << QStringLiteral("192.0.2.1");
    QTest::addRow("IPv6") << QStringList{"--bind=2001:db8::1"} << TAction::Run << QStringLiteral("2001:db8::1");
    QTest::addRow("a name is no address") << QStringList{"--bind", "localhost"} << TAction::Fail << QString();
    QTest::addRow("no value") << QStringList{"--bind"} << TAction::Fail << QString();
}

void CommandLineTest::bind() {
    QFETCH(QStringList, arguments);
    QFETCH(TCommandLine::TAction, action);
    QFETCH(QString, bind);
    const TCommandLine line = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(line.Action, action);
    if (action == TCommandLine::TAction::Run)
        QCOMPARE(line.Bind, bind);
    else
        QVERIFY(!line.Message.isEmpty());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
