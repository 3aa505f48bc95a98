#include "QzKeyArgs.h"

#include <QCommandLineParser>

namespace {

using TCommand = TQzKeyArgs::TCommand;

TQzKeyArgs Failure(const QString& message) {
    TQzKeyArgs result;
    result.Action = TQzKeyArgs::TAction::Fail;
    result.Message = message;
    return result;
}

// An integer in [low, high] written in decimal, or with 0x in hexadecimal.
bool ParseBounded(const QString& text, qint64 low, qint64 high, qint64& value) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = trimmed.mid(2).toLongLong(&ok, 16);
    } else {
        value = trimmed.toLongLong(&ok, 10);
    }
    return ok && value >= low && value <= high;
}

const char* CommandName(TCommand command) {
    switch (command) {
    case TCommand::Login:
        return "login";
    case TCommand::Key:
        return "key";
    case TCommand::Morse:
        return "morse";
    case TCommand::Byte:
        return "byte";
    }
    return "";
}

} // namespace

QString QzKeyVersion() {
    return QStringLiteral(QZ_PROGRAM_VERSION);
}

TQzKeyArgs ParseQzKeyArgs(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "qzkey: logs in to a QZ Remote Server over UDP and keys its transmitter.\n"
        "\n"
        "Commands:\n"
        "  login                 send the ID; print the answer (OK or NO) and the round-trip time\n"
        "  key --down MS         log in, hold the key down for MS milliseconds, then release it\n"
        "  morse TEXT            log in and send TEXT as Morse code (PARIS timing, --wpm)\n"
        "  byte VALUE            log in and send one key byte as is (0-255, or 0x00-0xff)\n"
        "\n"
        "The ID comes from --id-file, else the QZ_ID environment variable, else a prompt that does not echo.\n"
        "Exit status: 0 done, 1 the server answered NO, 2 no answer, 3 bad arguments or host, 4 the server\n"
        "sent STOP, 130 interrupted."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The server's UDP port (default %1).").arg(TQzKeyArgs::DefaultPort),
                                  QStringLiteral("N"));
    const QCommandLineOption down(QStringLiteral("down"), QStringLiteral("key: milliseconds to hold the key down."),
                                  QStringLiteral("MS"));
    const QCommandLineOption repeat(
        QStringLiteral("repeat"),
        QStringLiteral("key, morse: milliseconds between key-down repeats while held (default %1; 0 for none).")
            .arg(TQzKeyArgs::DefaultRepeatMs),
        QStringLiteral("MS"));
    const QCommandLineOption wpm(QStringLiteral("wpm"),
                                 QStringLiteral("morse: words per minute (default %1).").arg(TQzKeyArgs::DefaultWpm),
                                 QStringLiteral("N"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Milliseconds to wait for the answer to the ID (default %1).").arg(TQzKeyArgs::DefaultTimeoutMs),
        QStringLiteral("MS"));
    const QCommandLineOption idFile(QStringLiteral("id-file"),
                                    QStringLiteral("Read the ID from the first line of FILE."), QStringLiteral("FILE"));
    const QCommandLineOption sendLog(
        QStringLiteral("send-log"),
        QStringLiteral("Append each key datagram's due and send times (monotonic nanoseconds) to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({port, down, repeat, wpm, timeout, idFile, sendLog});
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The server's name or IPv4 address."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("login, key, morse or byte."),
                                 QStringLiteral("COMMAND [ARG...]"));

    if (!parser.parse(arguments)) {
        return Failure(parser.errorText());
    }
    if (parser.isSet(help)) {
        TQzKeyArgs result;
        result.Action = TQzKeyArgs::TAction::ShowHelp;
        result.Message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        TQzKeyArgs result;
        result.Action = TQzKeyArgs::TAction::ShowVersion;
        result.Message = QStringLiteral("qzkey %1\n").arg(QzKeyVersion());
        return result;
    }

    TQzKeyArgs result;
    QStringList positional = parser.positionalArguments();
    if (positional.size() < 2) {
        return Failure(QStringLiteral("A host and a command are needed: qzkey HOST login|key|morse|byte."));
    }
    result.Host = positional.takeFirst();
    const QString command = positional.takeFirst();
    if (command == QLatin1String("login")) {
        result.Command = TCommand::Login;
    } else if (command == QLatin1String("key")) {
        result.Command = TCommand::Key;
    } else if (command == QLatin1String("morse")) {
        result.Command = TCommand::Morse;
    } else if (command == QLatin1String("byte")) {
        result.Command = TCommand::Byte;
    } else {
        return Failure(QStringLiteral("Unknown command '%1': use login, key, morse or byte.").arg(command));
    }
    const QString name = QString::fromLatin1(CommandName(result.Command));

    qint64 value = 0;
    if (parser.isSet(port)) {
        if (!ParseBounded(parser.value(port), 1, 65535, value)) {
            return Failure(QStringLiteral("Bad port '%1': a number from 1 to 65535.").arg(parser.value(port)));
        }
        result.Port = static_cast<quint16>(value);
    }
    if (parser.isSet(timeout)) {
        if (!ParseBounded(parser.value(timeout), 1, 600'000, value)) {
            return Failure(
                QStringLiteral("Bad time-out '%1': milliseconds from 1 to 600000.").arg(parser.value(timeout)));
        }
        result.TimeoutMs = static_cast<int>(value);
    }
    result.IdFile = parser.value(idFile);
    result.SendLog = parser.value(sendLog);

    const bool keys = result.Command == TCommand::Key || result.Command == TCommand::Morse;
    if (parser.isSet(repeat)) {
        if (!keys) {
            return Failure(QStringLiteral("--repeat applies to key and morse, not to %1.").arg(name));
        }
        if (!ParseBounded(parser.value(repeat), 0, 3'600'000, value)) {
            return Failure(
                QStringLiteral("Bad repeat '%1': milliseconds from 0 to 3600000.").arg(parser.value(repeat)));
        }
        result.RepeatMs = static_cast<int>(value);
    }
    if (parser.isSet(down) && result.Command != TCommand::Key) {
        return Failure(QStringLiteral("--down applies to key, not to %1.").arg(name));
    }
    if (parser.isSet(wpm) && result.Command != TCommand::Morse) {
        return Failure(QStringLiteral("--wpm applies to morse, not to %1.").arg(name));
    }
    if (!result.SendLog.isEmpty() && !keys && result.Command != TCommand::Byte) {
        return Failure(QStringLiteral("--send-log applies to key, morse and byte, not to %1.").arg(name));
    }

    switch (result.Command) {
    case TCommand::Login:
        if (!positional.isEmpty()) {
            return Failure(QStringLiteral("Unexpected argument '%1'.").arg(positional.constFirst()));
        }
        break;
    case TCommand::Key:
        if (!positional.isEmpty()) {
            return Failure(QStringLiteral("Unexpected argument '%1'.").arg(positional.constFirst()));
        }
        if (!parser.isSet(down)) {
            return Failure(QStringLiteral("key needs --down MS, how long to hold the key."));
        }
        if (!ParseBounded(parser.value(down), 1, 3'600'000, value)) {
            return Failure(QStringLiteral("Bad --down '%1': milliseconds from 1 to 3600000.").arg(parser.value(down)));
        }
        result.DownMs = static_cast<int>(value);
        break;
    case TCommand::Morse:
        if (positional.isEmpty() || positional.join(QString()).trimmed().isEmpty()) {
            return Failure(QStringLiteral("morse needs the TEXT to send."));
        }
        result.Text = positional.join(u' ');
        if (parser.isSet(wpm)) {
            if (!ParseBounded(parser.value(wpm), 1, 100, value)) {
                return Failure(QStringLiteral("Bad --wpm '%1': from 1 to 100.").arg(parser.value(wpm)));
            }
            result.Wpm = static_cast<int>(value);
        }
        break;
    case TCommand::Byte:
        if (positional.size() != 1) {
            return Failure(positional.isEmpty() ? QStringLiteral("byte needs the VALUE to send.")
                                                : QStringLiteral("Unexpected argument '%1'.").arg(positional.at(1)));
        }
        if (!ParseBounded(positional.constFirst(), 0, 255, value)) {
            return Failure(QStringLiteral("Bad byte '%1': 0 to 255, or 0x00 to 0xff.").arg(positional.constFirst()));
        }
        result.Value = static_cast<uint8_t>(value);
        break;
    }
    return result;
}
