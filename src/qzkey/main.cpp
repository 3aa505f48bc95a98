// SPDX-License-Identifier: MIT
#include "KeyClient.h"
#include "Morse.h"
#include "QzKeyArgs.h"

#include <QCoreApplication>
#include <QFile>

#include "QzKeyPlatform.h"

#include <atomic>
#include <cstdio>

namespace {

// Exit status, as the manual page lists them.
enum TExit {
    ExitDone = 0,
    ExitNo = 1,
    ExitNoAnswer = 2,
    ExitError = 3,
    ExitStopped = 4,
    ExitLoggedOut = 5,
    ExitBoardAbsent = 6,
    // 130 follows the shell's custom for a process ended by Ctrl+C (128 plus SIGINT's 2). main
    // returns it whenever the stop flag ends the prompt, the log-in, the status query or the
    // sending.
    ExitInterrupted = 130
};

// Protocol 2's polls before the first edge: 100 ms of them.
constexpr int WarmUpPolls = 50;
// Fifty polls spaced 2,000 µs apart span 50 × 2 ms = 100 ms. Both values go only to WarmUp2, so a
// protocol 1 session has no warm-up.
constexpr int64_t WarmUpSpacingUs = 2'000;

// InstallStopHandlers gives the console or signal handler this flag's address. PromptForId and the
// client read it to end their waits early.
std::atomic<bool> Interrupted{false};
// A signal handler may store only to a lock-free atomic, so the build fails where an atomic bool
// would need a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The flush after each line keeps stdout and stderr lines in the order they were printed, even
// when a script reads both as they come.
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Prints to stderr and passes the status back, so a caller can return Fail(...) in one step. The
// default status is ExitError, 3.
int Fail(const QString& text, int status = ExitError) {
    Print(stderr, QStringLiteral("qzkey: ") + text);
    return status;
}

// Nanoseconds are shown as milliseconds with three decimals: 1,234,567 ns gives "1.235 ms".
QString Milliseconds(int64_t ns) {
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 3) + QStringLiteral(" ms");
}

// The same text serves a refusal at log-in and one while sending; both end with ExitNoAnswer.
QString Refusal(const QHostAddress& server, int port) {
    return QStringLiteral("No answer from %1 port %2: the port refused the datagram (ICMP port unreachable from the "
                          "server's host; is the server running?).")
        .arg(server.toString())
        .arg(port);
}

// Appends one line per send: the due time, the sent time, then the byte as two lowercase hex
// digits. A record {1000, 1042, 0x1} gives "1000 1042 01". A short write counts as a failure.
bool WriteSendLog(const QString& path, const std::vector<TSendRecord>& records) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        return false;
    }
    QByteArray text;
    for (const TSendRecord& record : records) {
        text += QByteArray::number(record.DueNs) + ' ' + QByteArray::number(record.SentNs) + ' ' +
                QByteArray::number(record.Byte, 16).rightJustified(2, '0') + '\n';
    }
    return file.write(text) == text.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzkey"));
    QCoreApplication::setApplicationVersion(QzKeyVersion());

    const TQzKeyArgs args = ParseQzKeyArgs(QCoreApplication::arguments());
    switch (args.Action) {
    case TQzKeyArgs::TAction::ShowHelp:
    case TQzKeyArgs::TAction::ShowVersion:
        // The help and version texts go to stdout unchanged, with no prefix, and the program exits
        // 0.
        std::fputs(args.Message.toUtf8().constData(), stdout);
        return ExitDone;
    case TQzKeyArgs::TAction::Fail:
        return Fail(args.Message + QStringLiteral("\nTry --help."));
    case TQzKeyArgs::TAction::Run:
        break;
    }

    // What to send is checked before anything goes out.
    std::vector<TKeySend> schedule;
    // Multiplying in 64 bits keeps a large repeat from overflowing int: 1500 ms gives 1,500,000
    // µs.
    const int64_t repeatUs = int64_t{args.RepeatMs} * 1000;
    switch (args.Command) {
    case TQzKeyArgs::TCommand::Login:
    case TQzKeyArgs::TCommand::Status:
        break;
    case TQzKeyArgs::TCommand::Key:
        // A single element built from 0 and DownMs in microseconds goes through KeySchedule, the
        // same way the Morse elements do.
        schedule = KeySchedule({{0, int64_t{args.DownMs} * 1000}}, repeatUs);
        break;
    case TQzKeyArgs::TCommand::Morse: {
        QChar bad;
        // An empty optional means a character has no code; that character comes back through
        // `bad`, and nothing at all is sent.
        const auto elements = MorseElements(args.Text, args.Wpm, &bad);
        if (!elements) {
            return Fail(QStringLiteral("'%1' has no Morse code.").arg(bad));
        }
        schedule = KeySchedule(*elements, repeatUs);
        break;
    }
    case TQzKeyArgs::TCommand::Byte:
        // The raw value is scheduled once at time 0 and never passes through KeySchedule.
        schedule = {{0, args.Value}};
        break;
    }

    const QHostAddress server = ResolveHost(args.Host);
    if (server.isNull()) {
        return Fail(QStringLiteral("Unknown host '%1' (no address found).").arg(args.Host));
    }

    // The handlers are installed before the ID is read, so Ctrl+C during the prompt or the log-in
    // sets the flag.
    InstallStopHandlers(Interrupted);

    QByteArray id;
    // The ID comes from one source, in this order: "-" for stdin, then a named file, then QZ_ID,
    // then the prompt.
    if (args.IdFile == QLatin1String("-")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            return Fail(QStringLiteral("Cannot read the ID from standard input: %1.").arg(input.errorString()));
        }
        id = IdFromFileContents(input.readAll());
    } else if (!args.IdFile.isEmpty()) {
        QFile file(args.IdFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return Fail(QStringLiteral("Cannot read the ID file '%1': %2.").arg(args.IdFile, file.errorString()));
        }
        id = IdFromFileContents(file.readAll());
    } else if (qEnvironmentVariableIsSet("QZ_ID")) {
        // The variable is taken as it is; the file and stdin forms pass through
        // IdFromFileContents.
        id = qgetenv("QZ_ID");
    } else if (!PromptForId(id, Interrupted)) {
        if (Interrupted.load()) {
            return ExitInterrupted;
        }
        return Fail(QStringLiteral("No ID: give --id-file FILE or set QZ_ID (no terminal to ask on)."));
    }
    // An empty ID would log in to any server left without one: that is never what the operator meant.
    if (id.isEmpty()) {
        return Fail(QStringLiteral("The ID is empty: nothing was sent."));
    }

    // On Windows this is null, so the client waits with no signal mask.
    const TWaitMask* waitMask = BlockStopSignalsOutsideWaits();
    TKeyClient client(server, args.Port, &Interrupted, waitMask);
    client.OnServerDatagram = [](const QByteArray& datagram) { Print(stdout, QString::fromUtf8(datagram)); };
    client.OnNotice = [](const QString& text) { Print(stderr, QStringLiteral("qzkey: ") + text); };
    if (!client.Open()) {
        return Fail(QStringLiteral("Cannot open a UDP socket: %1.").arg(client.Error()));
    }

    using TStatus = TKeyClient::TStatus;
    using TProtocol = TQzKeyArgs::TProtocol;
    const QString where = QStringLiteral("%1 port %2").arg(server.toString()).arg(args.Port);
    // Protocol 2 is tried for both its own setting and Auto; only One goes straight to protocol 1.
    bool second = args.Protocol != TProtocol::One;
    // A negative PlayoutMs selects the server's default delay.
    const auto playout = static_cast<uint16_t>(args.PlayoutMs < 0 ? qz2::PlayoutServerDefault : args.PlayoutMs);
    TKeyClient::TLoginResult login =
        second ? client.Login2(id, args.TimeoutMs, playout) : client.Login(id, args.TimeoutMs);
    // The fallback happens only under Auto and only for no answer or a protocol 1 reply. Clearing
    // `second` makes every later step use protocol 1, so the NotProtocol2 case below is reached
    // only with an explicit protocol 2.
    if (second && args.Protocol == TProtocol::Auto &&
        (login.Status == TStatus::NoAnswer || login.Status == TStatus::NotProtocol2)) {
        Print(stderr, QStringLiteral("qzkey: no answer in protocol 2; logging in with protocol 1."));
        second = false;
        login = client.Login(id, args.TimeoutMs);
    }
    switch (login.Status) {
    case TStatus::Ok:
        Print(stdout, QStringLiteral("OK ") + Milliseconds(login.RoundTripNs));
        break;
    case TStatus::No:
        // Protocol 2 never answers a wrong ID: there is no round trip to give.
        Print(stdout, second ? QStringLiteral("NO") : QStringLiteral("NO ") + Milliseconds(login.RoundTripNs));
        return ExitNo;
    case TStatus::NoAnswer:
        return Fail(QStringLiteral("No answer from %1: no reply within %2 ms.").arg(where).arg(args.TimeoutMs),
                    ExitNoAnswer);
    case TStatus::NotProtocol2:
        return Fail(QStringLiteral("No answer from %1 in protocol 2: it answered as a server of protocol 1 only "
                                   "(use --protocol 1 or auto).")
                        .arg(where),
                    ExitNoAnswer);
    case TStatus::Refused:
        return Fail(Refusal(server, args.Port), ExitNoAnswer);
    case TStatus::LoggedOut:
    case TStatus::BoardAbsent:
    case TStatus::Stopped:
        // A stop, a lost session or a missing board at log-in all end with status 4 and print
        // nothing.
        return ExitStopped;
    case TStatus::Interrupted:
        return ExitInterrupted;
    case TStatus::Failed:
        return Fail(QStringLiteral("Cannot log in to %1: %2.").arg(where, login.Error));
    }

    // Bye2 runs before the result is checked, so the session is closed even when no status came.
    if (args.Command == TQzKeyArgs::TCommand::Status) {
        const TKeyClient::TStatusResult status = client.Status2(args.TimeoutMs);
        client.Bye2();
        if (status.Status != TStatus::Ok) {
            return status.Status == TStatus::Interrupted
                       ? ExitInterrupted
                       : Fail(QStringLiteral("No status from %1 within %2 ms.").arg(where).arg(args.TimeoutMs),
                              ExitNoAnswer);
        }
        const qz2::TStatusBody& body = status.Body;
        Print(stdout, QStringLiteral("board: %1").arg(body.BoardReady ? "ready" : "absent"));
        Print(stdout, QStringLiteral("key: %1 (J1 0x%2)")
                          .arg(body.Written & 1u ? "down" : "up")
                          .arg(body.Written, 2, 16, QLatin1Char('0')));
        Print(stdout, QStringLiteral("time-out: %1").arg(body.TimeOutFired ? "fired" : "not fired"));
        Print(stdout, QStringLiteral("late edges: %1").arg(body.LateEdges));
        return ExitDone;
    }
    // A bare log-in has nothing to send: protocol 2 says goodbye, while protocol 1 simply exits.
    if (schedule.empty()) {
        if (second) {
            client.Bye2();
        }
        return ExitDone;
    }

    std::vector<TSendRecord> records;
    TKeyClient::TPlayResult played;
    if (second) {
        // A few polls first, so that the server knows the network's quickest time before the first edge.
        played = client.WarmUp2(WarmUpPolls, WarmUpSpacingUs);
        if (played.Status == TStatus::Ok) {
            // The start time is read only after the warm-up, so the warm-up does not eat into the
            // schedule.
            played = client.Play2(schedule, MonotonicNs(), repeatUs, &records);
        }
    } else {
        played = client.Play(schedule, MonotonicNs(), &records);
    }
    // The log is written whatever the outcome, including a partial one. Failing to write it prints
    // a message but does not change the exit status.
    if (!args.SendLog.isEmpty() && !WriteSendLog(args.SendLog, records)) {
        Fail(QStringLiteral("Cannot write the send log '%1'.").arg(args.SendLog));
    }
    // Bye2 is skipped when the session already ended as Stopped or LoggedOut.
    if (second && played.Status != TStatus::Stopped && played.Status != TStatus::LoggedOut) {
        client.Bye2();
    }
    // The late-edge count comes from the last status the server sent, when there was one.
    if (second && played.LastStatus && played.LastStatus->LateEdges > 0) {
        Print(stderr, QStringLiteral("qzkey: %1 key edges came later than the playout delay allows.")
                          .arg(played.LastStatus->LateEdges));
    }
    switch (played.Status) {
    case TStatus::Ok:
        return ExitDone;
    case TStatus::Stopped:
        if (second) {
            Print(stdout, QStringLiteral("STOP"));
        }
        return ExitStopped;
    case TStatus::LoggedOut:
        return Fail(second ? QStringLiteral("The session was lost: %1.")
                                 .arg(played.Error.isEmpty() ? QStringLiteral("the server ended it") : played.Error)
                           : QStringLiteral("The server no longer knows this client, and a new login failed."),
                    ExitLoggedOut);
    case TStatus::BoardAbsent:
        return Fail(QStringLiteral("The server has no usable board: nothing is keyed."), ExitBoardAbsent);
    case TStatus::Refused:
        return Fail(Refusal(server, args.Port), ExitNoAnswer);
    case TStatus::Interrupted:
        // Released tells whether the client let the key up before returning.
        if (played.Released) {
            Print(stderr, QStringLiteral("qzkey: interrupted; the key was released."));
        }
        return ExitInterrupted;
    // No, NoAnswer, NotProtocol2 and Failed while sending all end here with ExitError.
    default:
        return Fail(QStringLiteral("Cannot send to %1: %2.").arg(where, played.Error));
    }
}
