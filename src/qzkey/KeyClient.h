// SPDX-License-Identifier: MIT
#pragma once

#include "Morse.h"
#include "SessionClient.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

// The signal mask a wait runs with. Windows has no signal mask: there a stop request only sets the flag, which
// waits look at often.
#ifdef _WIN32
using TWaitMask = void;
#else
using TWaitMask = sigset_t;
#endif

// Now on the monotonic clock, in nanoseconds: the clock every deadline and time stamp of a keying run uses.
int64_t MonotonicNs();

// The server's name or address, IPv4 or IPv6 (a name with both gives its IPv4 address, which every server
// answers); null when it does not resolve.
QHostAddress ResolveHost(const QString& host);

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" split into the host and the port (0 when none is given); false
// when the text is none of these.
bool SplitHostPort(const QString& text, QString& host, quint16& port);

// Milliseconds on the monotonic clock, modulo 2^32: the client time of protocol 2.
uint32_t ClientMs(int64_t monotonicNs);

// The ID given in a file: its first line, without the line break; the rest of the file is ignored.
QByteArray IdFromFileContents(const QByteArray& contents);

// One key datagram as it went out: when it was due, when it was handed to the socket, and its byte.
struct TSendRecord {
    int64_t DueNs = 0;
    int64_t SentNs = 0;
    uint8_t Byte = 0;
};

// A client of the keying server on one UDP socket, so that every datagram comes from the address and port that
// logged in. Blocking: waits on the socket itself, wakes for the server's datagrams, for deadlines and for
// signals, and never runs an event loop.
class TKeyClient {
public:
    // Refused: the server's host said that nothing listens on the port (ICMP port unreachable). LoggedOut: the
    // server answered a key byte with "NO", and a new login failed; in protocol 2, the session ended or the
    // server fell silent. NotProtocol2: the server answered the hello as a protocol-1 handshake. BoardAbsent: the
    // server has no usable board, or its writes fail.
    enum class TStatus {
        Ok,
        No,
        NoAnswer,
        Refused,
        Stopped,
        Interrupted,
        Failed,
        LoggedOut,
        NotProtocol2,
        BoardAbsent
    };

    struct TLoginResult {
        TStatus Status = TStatus::Failed;
        int64_t RoundTripNs = 0;
        QString Error;
    };

    struct TPlayResult {
        TStatus Status = TStatus::Failed;
        QString Error;
        bool Released = false;                      // a held key was released because the run ended early
        std::optional<qz2::TStatusBody> LastStatus; // protocol 2: the server's last answer
    };

    struct TStatusResult {
        TStatus Status = TStatus::Failed;
        QString Error;
        qz2::TStatusBody Body;
    };

    // `interrupted`, when given, is checked whenever a wait wakes; `waitMask`, when given, is the signal mask
    // during waits, so that a signal blocked otherwise (SIGINT) wakes a wait without a race.
    TKeyClient(const QHostAddress& server, quint16 port, const std::atomic<bool>* interrupted = nullptr,
               const TWaitMask* waitMask = nullptr);
    ~TKeyClient();
    TKeyClient(const TKeyClient&) = delete;
    TKeyClient& operator=(const TKeyClient&) = delete;

    // Opens the socket on an ephemeral port, in place of any socket before it; false with Error() when it cannot,
    // and the socket before it is kept.
    bool Open();
    QString Error() const { return FError; }
    quint16 LocalPort() const;

    // Every datagram the server sends outside the answer being waited for ("STOP" among them), when it arrives.
    std::function<void(const QByteArray&)> OnServerDatagram;
    // What the client did on its own that the operator should know of (a new login in the middle of a run).
    std::function<void(const QString&)> OnNotice;

    // Sends `id` and waits up to `timeoutMs` for "OK" or "NO" from the server's address and port. The ID and the
    // time-out are kept for a new login in the middle of a run.
    TLoginResult Login(const QByteArray& id, int timeoutMs);

    // Sends each datagram of `schedule` when it is due: `startNs` (monotonic) plus its offset. Deadlines are
    // absolute, so a late wake-up delays one datagram, never the ones after it. Ends early on "STOP" from the
    // server or on interruption; a key left down then is released at once with a key-up byte. A "NO" to the key
    // bytes means that the server no longer knows this client (a NAT gave it a new port, or the server started
    // anew): the client logs in once more from a new socket, re-sends the key state and goes on; when that
    // login fails the run ends as LoggedOut. Records every datagram sent in `record` when given.
    TPlayResult Play(const std::vector<TKeySend>& schedule, int64_t startNs,
                     std::vector<TSendRecord>* record = nullptr);

    // Protocol 2: hello, challenge, proof and welcome. The login key is derived from `id` with the server's salt
    // and limits. A wrong ID gets no welcome: after the proof has been sent three times, the answer is No.
    TLoginResult Login2(const QByteArray& id, int timeoutMs, uint16_t playoutMs = qz2::PlayoutServerDefault);
    // Protocol 2: sends `polls` polls `spacingUs` apart, so that the server learns the quickest way before the first
    // edge; answers that come meanwhile are checked as in Play2.
    TPlayResult WarmUp2(int polls, int64_t spacingUs);
    // Protocol 2: each datagram of `schedule` becomes a key edge of client time `startNs` plus its offset, sent
    // when due together with the edges before it (against loss). A key-down holds until the next datagram is due
    // plus two repeats. Ends early on a status that tells of a stop, an ended session or a board that is gone, on
    // silence from the server, or on interruption; a key left down is then released with a key-up edge. After the
    // last edge it waits out the playout delay for the server's last answer.
    TPlayResult Play2(const std::vector<TKeySend>& schedule, int64_t startNs, int64_t repeatUs,
                      std::vector<TSendRecord>* record = nullptr);
    // Protocol 2: a poll and its answer.
    TStatusResult Status2(int timeoutMs);
    // Protocol 2: ends the session.
    void Bye2();

private:
    // Connects the bound socket to the server (the platform's part of Open); false with Error() when it cannot.
    bool ConnectSocket(QUdpSocket& socket);
    enum class TWake { Due, Datagram, Interrupted, Refused, Failed };
    // Waits until `deadlineNs`, a datagram from the server, or an interruption.
    TWake WaitUntil(int64_t deadlineNs);
    // Waits for an answer until `deadlineNs`: none when a datagram from the server has come, else how the wait
    // ended (no answer, refused, interrupted, failed).
    std::optional<TStatus> AwaitAnswer(int64_t deadlineNs);
    // Reads the datagrams waiting from the server; the others are dropped.
    std::vector<QByteArray> ReadFromServer();
    // False with FError; FRefused tells whether the server's host refused an earlier datagram.
    bool Send(const QByteArray& bytes);
    // Takes the socket's pending error: true when it is the ICMP port unreachable of an earlier datagram.
    bool TakeRefusal();
    bool IsInterrupted() const;

    QHostAddress FServer;
    quint16 FPort = 0;
    const std::atomic<bool>* FInterrupted = nullptr;
    [[maybe_unused]] const TWaitMask* FWaitMask = nullptr;
    std::unique_ptr<QUdpSocket> FSocket;
    QString FError;
    bool FRefused = false;
    QByteArray FId;
    int FTimeoutMs = 0;
    qz2::TSessionClient FSession2;
    int64_t FUnansweredSinceNs = 0; // the first datagram sent after the last status; 0 when answered
    // Protocol 2: the status that ends a run, or nothing to go on.
    std::optional<TStatus> TakeStatuses(TPlayResult& result);
    bool Send2(const qz2::TBytes& datagram);
};
