// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using TAction = TCommandLine::TAction;
// Registers the enum and the optional so that they can serve as QTest data column types.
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
    void stationOptions_data();
    void stationOptions();
    void listingNeedsNoDisplay_data();
    void listingNeedsNoDisplay();
    void idFile_data();
    void idFile();
    void bind_data();
    void bind();
};

// Each row gives the arguments after the program name, the expected action, the SimulateBoard
// flag, and text the message must contain (empty: the message itself must be empty).
void CommandLineTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("messagePart");

    QTest::addRow("no arguments") << QStringList{} << TAction::Run << false << QString();
    QTest::addRow("simulated board") << QStringList{"--simulate-board"} << TAction::Run << true << QString();
    // The help text is checked for the options it lists, such as --simulate-board.
    QTest::addRow("help") << QStringList{"--help"} << TAction::ShowHelp << false << "--simulate-board";
    QTest::addRow("help names the language option")
        << QStringList{"--help"} << TAction::ShowHelp << false << "--language <language>";
    QTest::addRow("short help") << QStringList{"-h"} << TAction::ShowHelp << false << "--version";
    // Help asked for together with simulation still gives ShowHelp with SimulateBoard false, and
    // the text mentions Qt's -platform option.
    QTest::addRow("help wins over simulation")
        << QStringList{"--simulate-board", "--help"} << TAction::ShowHelp << false << "-platform";
    QTest::addRow("version") << QStringList{"--version"} << TAction::ShowVersion << false << "QzControlServer 4.1";
    QTest::addRow("unknown option") << QStringList{"--bogus"} << TAction::Fail << false << "bogus";
    // A flag that takes no value refuses "=yes", and the message names the flag.
    QTest::addRow("value given to a flag")
        << QStringList{"--simulate-board=yes"} << TAction::Fail << false << "simulate-board";
    // A positional argument is refused, and the message quotes it.
    QTest::addRow("stray argument") << QStringList{"extra"} << TAction::Fail << false << "extra";
}

void CommandLineTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(TAction, action);
    QFETCH(bool, simulate);
    QFETCH(QString, messagePart);

    // The first element stands for the program name, as in argv.
    const TCommandLine result = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(result.Action, action);
    QCOMPARE(result.SimulateBoard, simulate);
    // Every string contains the empty string, so an empty messagePart is tested as an empty
    // Message instead.
    if (messagePart.isEmpty()) {
        QVERIFY(result.Message.isEmpty());
    } else {
        // On failure QVERIFY2 prints the actual message.
        QVERIFY2(result.Message.contains(messagePart), qPrintable(result.Message));
    }
}

void CommandLineTest::language_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<std::optional<TLanguage>>("language");

    // With no option, Language stays empty so that the locale decides.
    QTest::addRow("left to the locale") << QStringList{} << TAction::Run << std::optional<TLanguage>();
    QTest::addRow("Japanese") << QStringList{"--language", "ja"} << TAction::Run
                              << std::optional<TLanguage>(TLanguage::Japanese);
    QTest::addRow("English") << QStringList{"--language=en"} << TAction::Run
                             << std::optional<TLanguage>(TLanguage::English);
    QTest::addRow("with the simulated board") << QStringList{"--simulate-board", "--language", "en"} << TAction::Run
                                              << std::optional<TLanguage>(TLanguage::English);
    // An unknown language code fails and leaves Language empty; so does the option given without a
    // value.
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
    // On failure the message must name the language option.
    if (action == TAction::Fail)
        QVERIFY2(result.Message.contains(QStringLiteral("language")), qPrintable(result.Message));
}

// AsksForTextOnly looks at the raw arguments and is true for the help and version requests.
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
    // ":0" is taken as -display's value, and "--helpful" must not count as --help, so a match must
    // be exact.
    QTest::addRow("a value that looks like help") << QStringList{"-display", ":0", "--helpful"} << false;
    // After "--" nothing is read as an option, so "--help" asks for nothing.
    QTest::addRow("after the end of the options") << QStringList{"--", "--help"} << false;
}

void CommandLineTest::textOnly() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, textOnly);
    QCOMPARE(AsksForTextOnly(QStringList{"QzControlServer"} + arguments), textOnly);
}

// The options that set up a station without a display: good values are taken as given, a bad one names the option
// and what it allows.
void CommandLineTest::stationOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TAction>("action");
    QTest::addColumn<int>("port");    // -1: not given
    QTest::addColumn<int>("timeOut"); // -1: not given
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("messagePart");

    QTest::addRow("none") << QStringList{} << TAction::Run << -1 << -1 << QString() << QString();
    // Every station option at once; the "-" given to --id-file is accepted, though its effect is
    // not checked here.
    QTest::addRow("all of them")
        << QStringList{"--port",    "50010", "--timeout=0", "--device", "USB-IO Device VID=1352 PID=0120",
                       "--id-file", "-"}
        << TAction::Run << 50010 << 0 << "USB-IO Device VID=1352 PID=0120" << QString();
    QTest::addRow("lowest port") << QStringList{"--port=1"} << TAction::Run << 1 << -1 << QString() << QString();
    QTest::addRow("highest port") << QStringList{"--port", "65535"} << TAction::Run << 65535 << -1 << QString()
                                  << QString();
    QTest::addRow("longest time-out") << QStringList{"--timeout", "3600"} << TAction::Run << -1 << 3600 << QString()
                                      << QString();
    // Ports run from 1 to 65535; out-of-range, non-numeric and negative values fail with a message
    // that quotes the value.
    QTest::addRow("port 0") << QStringList{"--port", "0"} << TAction::Fail << -1 << -1 << QString()
                            << "--port: use a port from 1 to 65535";
    QTest::addRow("port beyond 16 bits") << QStringList{"--port", "70000"} << TAction::Fail << -1 << -1 << QString()
                                         << "'70000' for --port: use a port from 1 to 65535";
    QTest::addRow("port not a number") << QStringList{"--port", "50k"} << TAction::Fail << -1 << -1 << QString()
                                       << "'50k' for --port";
    QTest::addRow("negative port") << QStringList{"--port=-1"} << TAction::Fail << -1 << -1 << QString()
                                   << "'-1' for --port";
    QTest::addRow("port without a value") << QStringList{"--port"} << TAction::Fail << -1 << -1 << QString() << "port";
    // Time-outs run from 0 to 3600 seconds; the rows test each end and a non-numeric value.
    QTest::addRow("negative time-out") << QStringList{"--timeout", "-1"} << TAction::Fail << -1 << -1 << QString()
                                       << "for --timeout: use 0 to 3600 seconds";
    QTest::addRow("time-out too long") << QStringList{"--timeout", "3601"} << TAction::Fail << -1 << -1 << QString()
                                       << "'3601' for --timeout: use 0 to 3600 seconds";
    QTest::addRow("time-out not a number")
        << QStringList{"--timeout", "5s"} << TAction::Fail << -1 << -1 << QString() << "'5s' for --timeout";
    // A device name of blanks only is refused.
    QTest::addRow("empty device") << QStringList{"--device", " "} << TAction::Fail << -1 << -1 << QString()
                                  << "--device";
    // There is no --id option: the ID is only ever taken from a file.
    QTest::addRow("the ID as an argument is no option")
        << QStringList{"--id", "JA1ZLO"} << TAction::Fail << -1 << -1 << QString() << "id";
    QTest::addRow("list the devices") << QStringList{"--list-devices"} << TAction::ListDevices << -1 << -1 << QString()
                                      << QString();
    QTest::addRow("help lists the station options")
        << QStringList{"--help"} << TAction::ShowHelp << -1 << -1 << QString() << "--id-file <file>";
    // A bad value makes the whole line fail even when --list-devices is given.
    QTest::addRow("a bad value wins over the listing")
        << QStringList{"--list-devices", "--port", "0"} << TAction::Fail << -1 << -1 << QString() << "--port";
}

void CommandLineTest::stationOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(TAction, action);
    QFETCH(int, port);
    QFETCH(int, timeOut);
    QFETCH(QString, device);
    QFETCH(QString, messagePart);

    const TCommandLine result = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(result.Action, action);
    // For Fail and ShowHelp only the message is checked, so their -1 and empty value columns go
    // unused. Run rows are not checked for a message.
    if (action == TAction::Fail || action == TAction::ShowHelp) {
        QVERIFY2(result.Message.contains(messagePart), qPrintable(result.Message));
        return;
    }
    // value_or maps an option that was not given to the -1 or empty value the columns use.
    QCOMPARE(result.Port.value_or(-1), port);
    QCOMPARE(result.TxTimeOut.value_or(-1), timeOut);
    QCOMPARE(result.Device.value_or(QString()), device);
}

void CommandLineTest::listingNeedsNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("headless");

    // AsksForHeadless is true for --headless and for --list-devices, but not after "--" or for
    // ordinary options.
    QTest::addRow("windows") << QStringList{"--port", "50004"} << false;
    QTest::addRow("headless") << QStringList{"--headless"} << true;
    QTest::addRow("list the devices") << QStringList{"--simulate-board", "--list-devices"} << true;
    QTest::addRow("after the end of the options") << QStringList{"--", "--list-devices"} << false;
}

void CommandLineTest::listingNeedsNoDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, headless);
    QCOMPARE(AsksForHeadless(QStringList{"QzControlServer"} + arguments), headless);
}

void CommandLineTest::idFile_data() {
    QTest::addColumn<QByteArray>("content"); // "(none)": no such file
    QTest::addColumn<QString>("id");         // empty: refused

    QTest::addRow("one line") << QByteArray("JA1ZLO\n") << "JA1ZLO";
    QTest::addRow("no line end") << QByteArray("JA1ZLO") << "JA1ZLO";
    QTest::addRow("Windows line end") << QByteArray("JA1ZLO\r\n") << "JA1ZLO";
    // Only the first line is read; later lines are ignored.
    QTest::addRow("only the first line") << QByteArray("JA1ZLO\nsecond\n") << "JA1ZLO";
    // Blanks are not trimmed: the ID is the line as written.
    QTest::addRow("blanks are part of the ID") << QByteArray(" a b \n") << " a b ";
    // The file is decoded as UTF-8, as the expected QString shows.
    QTest::addRow("UTF-8") << QByteArray("\xE7\x84\xA1\xE7\xB7\x9A\n") << QString::fromUtf8("無線");
    QTest::addRow("empty file") << QByteArray() << QString();
    // An empty first line is refused even when a later line holds an ID.
    QTest::addRow("empty first line") << QByteArray("\nJA1ZLO\n") << QString();
    QTest::addRow("no such file") << QByteArray("(none)") << QString();
}

void CommandLineTest::idFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, id);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("id"));
    // "(none)" writes no file at all, so ReadIdFile sees a path that does not exist.
    if (content != "(none)") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString error;
    // A refused file gives nullopt, which compares here as an empty ID.
    const std::optional<QString> read = ReadIdFile(path, &error);
    QCOMPARE(read.value_or(QString()), id);
    if (id.isEmpty()) {
        // A refusal must name the option and the file's path.
        QVERIFY2(error.contains(QStringLiteral("--id-file")) && error.contains(path), qPrintable(error));
        // The refusal never shows what the file holds.
        QVERIFY(content.isEmpty() || !error.contains(QString::fromUtf8(content.trimmed())) || content == "(none)");
    }
}

void CommandLineTest::bind_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TCommandLine::TAction>("action");
    QTest::addColumn<QString>("bind");
    using TAction = TCommandLine::TAction;
    QTest::addRow("none: the settings decide") << QStringList{} << TAction::Run << QString();
    // Numeric IPv4 and IPv6 addresses are kept exactly as given, in both the spaced and the '='
    // forms.
    QTest::addRow("IPv4") << QStringList{"--bind", "192.0.2.1"} << TAction::Run << QStringLiteral("192.0.2.1");
    QTest::addRow("IPv6") << QStringList{"--bind=2001:db8::1"} << TAction::Run << QStringLiteral("2001:db8::1");
    // A host name is refused: only a numeric address is accepted.
    QTest::addRow("a name is no address") << QStringList{"--bind", "localhost"} << TAction::Fail << QString();
    QTest::addRow("no value") << QStringList{"--bind"} << TAction::Fail << QString();
}

void CommandLineTest::bind() {
    QFETCH(QStringList, arguments);
    QFETCH(TCommandLine::TAction, action);
    QFETCH(QString, bind);
    const TCommandLine line = ParseCommandLine(QStringList{"QzControlServer"} + arguments);
    QCOMPARE(line.Action, action);
    // Bind is compared only on Run; a failure needs only a non-empty message.
    if (action == TCommandLine::TAction::Run)
        QCOMPARE(line.Bind, bind);
    else
        QVERIFY(!line.Message.isEmpty());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
