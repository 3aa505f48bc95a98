// SPDX-License-Identifier: MIT
#include "QzKeyArgs.h"

#include "KeyClient.h"

#include <QCommandLineParser>

namespace {

using TCommand = TQzKeyArgs::TCommand;

// Fields other than Action and Message keep their defaults. Callers look only at Action and
// Message when Action is Fail.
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
    // The 0x prefix matches in either case, so "0X1f" and "0x1F" both give 31. toLongLong sets ok
    // to false on any stray character, so "12ms" is refused.
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = trimmed.mid(2).toLongLong(&ok, 16);
    } else {
        value = trimmed.toLongLong(&ok, 10);
    }
    // A value can be written into `value` even when false is returned, so callers use it only when
    // the result is true.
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
    case TCommand::Status:
        return "status";
    }
    // Reached only for a TCommand value outside the listed cases. It then yields an empty name.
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
        "  status                log in (protocol 2) and print the server's status: board, key, time-out\n"
        "\n"
        "HOST is a name, an IPv4 or IPv6 address, HOST:PORT or [IPV6]:PORT.\n"
        "Protocol 2 proves the ID without sending it, authenticates every datagram, and sends key edges with\n"
        "their times so that the server's playout removes the network's jitter.\n"
        "\n"
        "The ID comes from --id-file, else the QZ_ID environment variable, else a prompt that does not echo;\n"
        "an empty ID is refused.\n"
        "Exit status: 0 done, 1 the server answered NO, 2 no answer (time-out or port refused), 3 bad arguments\n"
        "or host, 4 the server sent STOP, 5 the session was lost (the server forgot this client and a new login\n"
        "failed, or it fell silent), 6 the server has no usable board, 130 interrupted."));
    // Help is checked before version after parsing. If both are given, help wins.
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
                                    QStringLiteral("Read the ID from the first line of FILE (- for standard input)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption sendLog(
        QStringLiteral("send-log"),
        QStringLiteral("Append each key datagram's due and send times (monotonic nanoseconds) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("1, 2 or auto: 2 never falls back; auto uses 1 when the server does not answer protocol 2 "
                       "(default auto)."),
        QStringLiteral("P"));
    const QCommandLineOption playout(
        QStringLiteral("playout"),
        QStringLiteral("Protocol 2: the playout delay to ask for, 0-1000 ms (default: the server's, usually 60)."),
        QStringLiteral("MS"));
    parser.addOptions({port, down, repeat, wpm, timeout, idFile, sendLog, protocol, playout});
    parser.addPositionalArgument(QStringLiteral("HOST"),
                                 QStringLiteral("The server's name or address, with :PORT if wanted."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("login, key, morse, byte or status."),
                                 QStringLiteral("COMMAND [ARG...]"));

    // Fails on unknown options or a value-taking option given without its value. Positional checks
    // come later, in this function.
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
    // Taken from the front: first HOST, then COMMAND, and whatever is left is the command's own
    // arguments.
    QStringList positional = parser.positionalArguments();
    if (positional.size() < 2) {
        return Failure(QStringLiteral("A host and a command are needed: qzkey HOST login|key|morse|byte|status."));
    }
    quint16 hostPort = 0;
    const QString hostText = positional.takeFirst();
    // A host without a port leaves hostPort at 0. That 0 means "not given" in the checks below.
    if (!SplitHostPort(hostText, result.Host, hostPort)) {
        return Failure(QStringLiteral("Bad host '%1': a name or address, HOST:PORT or [IPV6]:PORT.").arg(hostText));
    }
    const QString command = positional.takeFirst();
    if (command == QLatin1String("login")) {
        result.Command = TCommand::Login;
    } else if (command == QLatin1String("key")) {
        result.Command = TCommand::Key;
    } else if (command == QLatin1String("morse")) {
        result.Command = TCommand::Morse;
    } else if (command == QLatin1String("byte")) {
        result.Command = TCommand::Byte;
    } else if (command == QLatin1String("status")) {
        result.Command = TCommand::Status;
    } else {
        return Failure(QStringLiteral("Unknown command '%1': use login, key, morse, byte or status.").arg(command));
    }
    const QString name = QString::fromLatin1(CommandName(result.Command));

    qint64 value = 0;
    if (parser.isSet(port)) {
        if (!ParseBounded(parser.value(port), 1, 65535, value)) {
            return Failure(QStringLiteral("Bad port '%1': a number from 1 to 65535.").arg(parser.value(port)));
        }
        result.Port = static_cast<quint16>(value);
        // A port may come from both places only when they agree. "h:8000" with --port 8000 passes,
        // while --port 9000 is refused.
        if (hostPort != 0 && hostPort != result.Port) {
            return Failure(QStringLiteral("Two ports: %1 in the host and %2 in --port.").arg(hostPort).arg(value));
        }
    }
    // Overrides --port, or the default, whenever the host carried a port. By now either both agree
    // or --port was not given.
    if (hostPort != 0) {
        result.Port = hostPort;
    }
    if (parser.isSet(protocol)) {
        const QString p = parser.value(protocol);
        if (p == QLatin1String("1")) {
            result.Protocol = TQzKeyArgs::TProtocol::One;
        } else if (p == QLatin1String("2")) {
            result.Protocol = TQzKeyArgs::TProtocol::Two;
        } else if (p == QLatin1String("auto")) {
            result.Protocol = TQzKeyArgs::TProtocol::Auto;
        } else {
            return Failure(QStringLiteral("Bad protocol '%1': 1, 2 or auto.").arg(p));
        }
    }
    if (parser.isSet(playout)) {
        if (!ParseBounded(parser.value(playout), 0, 1000, value)) {
            return Failure(QStringLiteral("Bad playout '%1': milliseconds from 0 to 1000.").arg(parser.value(playout)));
        }
        result.PlayoutMs = static_cast<int>(value);
    }
    // Checked after --protocol is read. Auto and Two both pass, since each tries protocol 2.
    if (result.Command == TCommand::Status && result.Protocol == TQzKeyArgs::TProtocol::One) {
        return Failure(QStringLiteral("status needs protocol 2: protocol 1 has no status."));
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

    // Key and morse are the commands that hold the key. They are the only ones taking --repeat,
    // and with byte the only ones taking --send-log.
    const bool keys = result.Command == TCommand::Key || result.Command == TCommand::Morse;
    if (parser.isSet(repeat)) {
        // A misplaced option is refused rather than ignored. The same holds for --down, --wpm and
        // --send-log below.
        if (!keys) {
            return Failure(QStringLiteral("--repeat applies to key and morse, not to %1.").arg(name));
        }
        // The upper bound of 3'600'000 keeps the value within int before the cast below.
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
    // The log path is tested for emptiness rather than with isSet. So --send-log given with an
    // empty FILE counts as not given.
    if (!result.SendLog.isEmpty() && !keys && result.Command != TCommand::Byte) {
        return Failure(QStringLiteral("--send-log applies to key, morse and byte, not to %1.").arg(name));
    }

    switch (result.Command) {
    case TCommand::Login:
    case TCommand::Status:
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
        // Joining with no separator and trimming catches arguments that are all blank, such as
        // morse " ". Those would leave nothing to key.
        if (positional.isEmpty() || positional.join(QString()).trimmed().isEmpty()) {
            return Failure(QStringLiteral("morse needs the TEXT to send."));
        }
        // The shell splits the text into words, so they are joined back with one space each.
        // `morse CQ DE` becomes "CQ DE", and MorseElements turns that space into a word gap.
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
            // With more than one argument, the first surplus one, at index 1, is the one named in
            // the message.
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
