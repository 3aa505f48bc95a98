// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "QzProtocol.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>

#include <cstdio>

QString ProgramVersion() {
    return QStringLiteral(QZ_PROGRAM_VERSION);
}

// Checks run in a fixed order, and the first failure returns at once with Action set to Fail and a
// message. Help and version are answered before any option value is checked, so "--help --port 0"
// still shows the help. --list-devices is recorded only after the device, port, ID-file and
// time-out checks pass, and a bad --bind checked afterwards still turns it into Fail.
TCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("QZ Remote Server: keys a transmitter through a USB-IO board on behalf of a remote client.\n"
                       "Qt's own options such as -platform offscreen are accepted as well."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption simulate(QStringLiteral("simulate-board"),
                                      QStringLiteral("Add a simulated USB-IO board to the device list."));
    parser.addOption(simulate);
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("Show the windows and the log in <language>: ja (Japanese) or "
                                                     "en (English). Without it the locale decides."),
                                      QStringLiteral("language"));
    parser.addOption(language);
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run without any window and without a display; the log goes to standard output."));
    parser.addOption(headless);
    const QCommandLineOption listDevices(
        QStringLiteral("list-devices"),
        QStringLiteral("Print the device list as the USB-IO window shows it, one line per HID device, with its\n"
                       "vendor and product IDs, serial number and path, and whether it is a USB-IO board the\n"
                       "server accepts; then exit. Needs no display."));
    parser.addOption(listDevices);
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Use the board whose device line is <text> (as --list-devices prints it; letter case does\n"
                       "not matter), or given as VID:PID[:serial] in hexadecimal, and save the choice in USB_IO.ini\n"
                       "as the USB-IO window's save button does."),
        QStringLiteral("text"));
    parser.addOption(device);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Listen on UDP port <n> (1 to 65535); saved at exit."),
                                  QStringLiteral("n"));
    parser.addOption(port);
    const QCommandLineOption idFile(
        QStringLiteral("id-file"),
        QStringLiteral("Read the ID from the first line of <file> (- for standard input); saved at exit.\n"
                       "The ID is never given on the command line, where every user could read it."),
        QStringLiteral("file"));
    parser.addOption(idFile);
    const QCommandLineOption timeOut(
        QStringLiteral("timeout"),
        QStringLiteral("Release a key held down longer than <s> seconds (0 to %1, 0: never); saved at exit.")
            .arg(QzProtocol::MaxTxTimeOut),
        QStringLiteral("s"));
    parser.addOption(timeOut);
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Listen on <address> only (IPv4 or IPv6), instead of every address of "
                                                 "the host; overrides Bind in the settings file."),
                                  QStringLiteral("address"));
    parser.addOption(bind);

    TCommandLine result;
    // parse() reports errors as text instead of exiting the process; an unknown option or a
    // value-taking option given without its value ends here.
    if (!parser.parse(arguments)) {
        result.Action = TCommandLine::TAction::Fail;
        result.Message = parser.errorText();
        return result;
    }
    // No positional arguments are declared, so any stray word fails, and only the first one is
    // named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        result.Action = TCommandLine::TAction::Fail;
        result.Message = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
        return result;
    }
    if (parser.isSet(help)) {
        result.Action = TCommandLine::TAction::ShowHelp;
        result.Message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.Action = TCommandLine::TAction::ShowVersion;
        // QZ_PROGRAM_VERSION must expand to a string literal, because QStringLiteral accepts only
        // literals.
        result.Message = QStringLiteral("QzControlServer %1\n").arg(ProgramVersion());
        return result;
    }
    result.SimulateBoard = parser.isSet(simulate);
    if (parser.isSet(language)) {
        // An empty optional from ParseLanguage means the text was neither of the accepted
        // languages.
        result.Language = ParseLanguage(parser.value(language));
        if (!result.Language) {
            result.Action = TCommandLine::TAction::Fail;
            result.Message =
                QStringLiteral("Unknown language '%1' for --language: use ja or en.").arg(parser.value(language));
            return result;
        }
    }
    result.Headless = parser.isSet(headless);
    // Captures result by reference and returns it by value, so "return fail(...)" hands back the
    // filled-in result in one step.
    const auto fail = [&result](const QString& message) {
        result.Action = TCommandLine::TAction::Fail;
        result.Message = message;
        return result;
    };
    if (parser.isSet(device)) {
        result.Device = parser.value(device).trimmed();
        // The value is trimmed first, so --device "   " becomes empty and is rejected.
        if (result.Device->isEmpty())
            return fail(QStringLiteral("--device needs the text of a device line or VID:PID[:serial]."));
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // Base 10 with trimming: " 8080 " gives 8080, "0x50" fails toInt, and "70000" parses but
        // fails the range check.
        const int value = parser.value(port).trimmed().toInt(&ok, 10);
        if (!ok || value < 1 || value > 65535)
            return fail(
                QStringLiteral("Bad value '%1' for --port: use a port from 1 to 65535.").arg(parser.value(port)));
        result.Port = value;
    }
    if (parser.isSet(idFile))
        result.IdFile = parser.value(idFile);
    if (parser.isSet(timeOut)) {
        bool ok = false;
        const int value = parser.value(timeOut).trimmed().toInt(&ok, 10);
        // 0 is accepted and means the key is never released by time-out; the upper bound is the
        // protocol's MaxTxTimeOut.
        if (!ok || value < 0 || value > QzProtocol::MaxTxTimeOut)
            return fail(QStringLiteral("Bad value '%1' for --timeout: use 0 to %2 seconds (0: no time-out).")
                            .arg(parser.value(timeOut))
                            .arg(QzProtocol::MaxTxTimeOut));
        result.TxTimeOut = value;
    }
    if (parser.isSet(listDevices))
        result.Action = TCommandLine::TAction::ListDevices;
    if (parser.isSet(bind)) {
        result.Bind = parser.value(bind).trimmed();
        // QHostAddress parses only literal IPv4 or IPv6 text and does no name lookup, so
        // "localhost" is rejected here.
        if (QHostAddress(result.Bind).isNull()) {
            result.Action = TCommandLine::TAction::Fail;
            result.Message = QStringLiteral("'%1' for --bind is not an IP address.").arg(parser.value(bind));
            return result;
        }
    }
    return result;
}

// Returns the ID from the first line, or nullopt after writing a message through error, which is
// dereferenced on every failure and so must not be null. The path "-" reads standard input.
std::optional<QString> ReadIdFile(const QString& path, QString* error) {
    QFile file;
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("Cannot read --id-file '%1': %2.").arg(path, file.errorString());
        return std::nullopt;
    }
    // One line is all an ID may be; the rest of a large file or a stream is never read.
    QByteArray line = file.readLine(4096);
    // Strips any run of trailing CR and LF bytes, so "abc\r\n" from a Windows editor gives "abc",
    // and a first line holding only "\r\n" ends up empty and is rejected below.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("Bad --id-file '%1': its first line is empty; the ID must have 1 or more characters.")
                     .arg(path);
        return std::nullopt;
    }
    // Only line ends are removed: leading and trailing spaces stay part of the ID, and the bytes
    // are decoded as UTF-8.
    return QString::fromUtf8(line);
}

// Scans the raw arguments, skipping the program name, without the parser. Returns true if a help
// or version flag appears before any "--"; everything after "--" is ignored. Only exact matches
// count, so "--help=x" or grouped short flags such as "-hv" return false.
bool AsksForTextOnly(const QStringList& rawArguments) {
    for (const QString& argument : rawArguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            return false;
        }
        for (const char* option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            if (argument == QLatin1String(option)) {
                return true;
            }
        }
    }
    return false;
}

// Uses the same scan as AsksForTextOnly, looking for the two options whose help text says they run
// without a display: --headless and --list-devices.
bool AsksForHeadless(const QStringList& rawArguments) {
    for (const QString& argument : rawArguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            return false;
        }
        if (argument == QLatin1String("--headless") || argument == QLatin1String("--list-devices")) {
            return true;
        }
    }
    return false;
}
