// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QHostAddress>

QString ProgramVersion() {
    return QStringLiteral(QZ_PROGRAM_VERSION);
}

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
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Listen on <address> only (IPv4 or IPv6), instead of every address of "
                                                 "the host; overrides Bind in the settings file."),
                                  QStringLiteral("address"));
    parser.addOption(bind);

    TCommandLine result;
    if (!parser.parse(arguments)) {
        result.Action = TCommandLine::TAction::Fail;
        result.Message = parser.errorText();
        return result;
    }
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
        result.Message = QStringLiteral("QzControlServer %1\n").arg(ProgramVersion());
        return result;
    }
    result.SimulateBoard = parser.isSet(simulate);
    if (parser.isSet(language)) {
        result.Language = ParseLanguage(parser.value(language));
        if (!result.Language) {
            result.Action = TCommandLine::TAction::Fail;
            result.Message =
                QStringLiteral("Unknown language '%1' for --language: use ja or en.").arg(parser.value(language));
            return result;
        }
    }
    result.Headless = parser.isSet(headless);
    if (parser.isSet(bind)) {
        result.Bind = parser.value(bind).trimmed();
        if (QHostAddress(result.Bind).isNull()) {
            result.Action = TCommandLine::TAction::Fail;
            result.Message = QStringLiteral("'%1' for --bind is not an IP address.").arg(parser.value(bind));
            return result;
        }
    }
    return result;
}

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

bool AsksForHeadless(const QStringList& rawArguments) {
    for (const QString& argument : rawArguments.mid(1)) {
        if (argument == QLatin1String("--")) {
            return false;
        }
        if (argument == QLatin1String("--headless")) {
            return true;
        }
    }
    return false;
}
