// SPDX-License-Identifier: MIT
#include "KeyClient.h"

#include "QzProtocol.h"

#include <QHostInfo>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ctime>

namespace {

// Protocol-1 replies. Each is compared with a whole datagram, so a datagram carrying any extra
// byte matches none of them.
const QByteArray ReplyOk = QzProtocol::ReplyOk;
const QByteArray ReplyNo = QzProtocol::ReplyNo;
const QByteArray ReplyStop = QzProtocol::ReplyStop;

} // namespace

// A literal address is returned as it stands, without a lookup. Otherwise the blocking lookup's
// first IPv4 result is returned at once, and its first IPv6 result is kept only as a fallback. A
// lookup that fails or yields neither family returns a null address.
QHostAddress ResolveHost(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host)) {
        return address;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    QHostAddress v6;
    for (const QHostAddress& candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            return candidate;
        }
        if (v6.isNull() && candidate.protocol() == QAbstractSocket::IPv6Protocol) {
            v6 = candidate;
        }
    }
    return v6;
}

// "[::1]:8080" gives host "::1" and port 8080, "[::1]" gives port 0, and "example:80" gives
// "example" and 80. "fe80::1" has several colons, so the whole text becomes the host and the port
// stays 0.
bool SplitHostPort(const QString& text, QString& host, quint16& port) {
    port = 0;
    QString rest;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            return false;
        }
        host = text.mid(1, close - 1);
        rest = text.mid(close + 1);
        QHostAddress address;
        // Brackets are accepted only around an IPv6 literal; a bracketed name or IPv4 address
        // fails.
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol) {
            return false;
        }
        if (rest.isEmpty()) {
            return true;
        }
        if (!rest.startsWith(u':')) {
            return false;
        }
        rest = rest.mid(1);
    } else if (text.count(u':') == 1) {
        host = text.section(u':', 0, 0);
        rest = text.section(u':', 1);
    } else {
        host = text; // a name, an IPv4 address or a bare IPv6 address
        return !host.isEmpty();
    }
    bool ok = false;
    // Only 1 to 65535 passes. "host:" fails because the empty rest does not parse, and ":80" fails
    // on the empty host.
    const uint value = rest.toUInt(&ok, 10);
    if (!ok || value < 1 || value > 65535 || host.isEmpty()) {
        return false;
    }
    port = static_cast<quint16>(value);
    return true;
}

// Dividing first truncates to whole milliseconds, and the narrowing keeps the low 32 bits, so the
// value wraps after 2^32 ms. For example, 5'000'000'123 ns gives 5000.
uint32_t ClientMs(int64_t monotonicNs) {
    return static_cast<uint32_t>(static_cast<uint64_t>(monotonicNs / 1'000'000));
}

// Takes everything before the first '\n', or the whole contents when there is none, then drops one
// trailing '\r'. So "abc\r\ndef" and "abc\ndef" both give "abc", and an empty file gives an empty
// ID.
QByteArray IdFromFileContents(const QByteArray& contents) {
    QByteArray line = contents.left(contents.indexOf('\n') < 0 ? contents.size() : contents.indexOf('\n'));
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

// Only stores its arguments; no socket exists until Open succeeds. The flag and mask are pointed
// to, not copied, so they must outlive the client.
TKeyClient::TKeyClient(const QHostAddress& server, quint16 port, const std::atomic<bool>* interrupted,
                       const TWaitMask* waitMask)
    : FServer(server), FPort(port), FInterrupted(interrupted), FWaitMask(waitMask) {}

TKeyClient::~TKeyClient() = default;

// 0 until the first successful Open.
quint16 TKeyClient::LocalPort() const {
    return FSocket ? FSocket->localPort() : 0;
}

// The local address family follows the server's, and port 0 lets the system pick an ephemeral
// port. On either failure FSocket keeps the previous socket.
bool TKeyClient::Open() {
    auto socket = std::make_unique<QUdpSocket>();
    const bool v6 = FServer.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        FError = socket->errorString();
        return false;
    }
    if (!ConnectSocket(*socket)) {
        return false;
    }
    // The old socket goes only now, so that the new one cannot be given its port again.
    FSocket = std::move(socket);
    return true;
}

// Without a flag the client is never interrupted.
bool TKeyClient::IsInterrupted() const {
    return FInterrupted && FInterrupted->load();
}

// Drains every pending datagram in one call, so one wake sees all that arrived. Each buffer is
// sized from pendingDatagramSize (negative becomes 0) and shrunk to what was read. A read error
// stops the loop and returns what was gathered. Requires a socket from Open.
std::vector<QByteArray> TKeyClient::ReadFromServer() {
    std::vector<QByteArray> datagrams;
    while (FSocket->hasPendingDatagrams()) {
        QByteArray data(qMax<qint64>(FSocket->pendingDatagramSize(), 0), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 read = FSocket->readDatagram(data.data(), data.size(), &from, &fromPort);
        if (read < 0) {
            break;
        }
        data.resize(read);
        // Anyone may send to our port; only the server's own answers count.
        if (from.isEqual(FServer, QHostAddress::ConvertV4MappedToIPv4) && fromPort == FPort) {
            datagrams.push_back(data);
        }
    }
    return datagrams;
}

// The ID and time-out are stored before the send, even when it fails, so that Play's new login can
// repeat them. "OK" or "NO" ends the wait. Any other datagram goes to OnServerDatagram, and "STOP"
// additionally ends the login as Stopped.
TKeyClient::TLoginResult TKeyClient::Login(const QByteArray& id, int timeoutMs) {
    FId = id;
    FTimeoutMs = timeoutMs;
    TLoginResult result;
    const int64_t sentNs = MonotonicNs();
    if (!Send(id)) {
        result.Status = FRefused ? TStatus::Refused : TStatus::Failed;
        result.Error = FError;
        return result;
    }
    // The deadline counts from just before the send, and wakes for unrelated datagrams do not
    // extend it. With 2000 ms it lies 2'000'000'000 ns after sentNs.
    const int64_t deadline = sentNs + int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        if (const std::optional<TStatus> ended = AwaitAnswer(deadline)) {
            result.Status = *ended;
            if (*ended == TStatus::Failed) {
                result.Error = FError;
            }
            return result;
        }
        // Taken once per wake, before reading, so every datagram of the batch shares one arrival
        // time.
        const int64_t arrivedNs = MonotonicNs();
        for (const QByteArray& datagram : ReadFromServer()) {
            if (datagram == ReplyOk || datagram == ReplyNo) {
                result.Status = datagram == ReplyOk ? TStatus::Ok : TStatus::No;
                result.RoundTripNs = arrivedNs - sentNs;
                return result;
            }
            if (OnServerDatagram) {
                OnServerDatagram(datagram);
            }
            if (datagram == ReplyStop) {
                result.Status = TStatus::Stopped;
                return result;
            }
        }
    }
}

TKeyClient::TPlayResult TKeyClient::Play(const std::vector<TKeySend>& schedule, int64_t startNs,
                                         std::vector<TSendRecord>* record) {
    TPlayResult result;
    std::optional<uint8_t> last;
    const auto finishEarly = [&](TStatus status) {
        result.Status = status;
        // The transmitter must not stay keyed because this run ended before its key-up. A server that no longer
        // knows us has released the key itself, and would take the byte for a wrong ID.
        if (last && QzProtocol::IsKeyDown(*last) && status != TStatus::LoggedOut) {
            const auto release = QzProtocol::KeyUp(*last);
            result.Released = Send(QByteArray(1, static_cast<char>(release)));
        }
        return result;
    };
    // `last` changes only after the socket accepted the byte, so finishEarly releases only a key
    // that was actually sent. Each record pairs the due time with the send time, so lateness can
    // be measured.
    const auto sendByte = [&](int64_t due, uint8_t byte) {
        const int64_t sentNs = MonotonicNs();
        if (!Send(QByteArray(1, static_cast<char>(byte)))) {
            return false;
        }
        last = byte;
        if (record) {
            record->push_back({due, sentNs, byte});
        }
        return true;
    };
    // Every key byte that reached the server after it forgot us draws a "NO", and some may still be on their
    // way. The new login goes from a new socket, where none of them can be taken for its answer.
    const auto logInAgain = [&]() -> std::optional<TStatus> {
        if (!Open()) {
            result.Error = FError;
            return TStatus::Failed;
        }
        // On success the last byte sent is sent again, so the server holds the same key state as
        // before it forgot this client.
        const TLoginResult login = Login(FId, FTimeoutMs);
        if (login.Status == TStatus::Ok) {
            const bool resend = last.has_value();
            if (resend && !sendByte(MonotonicNs(), *last)) {
                result.Error = FError;
                return FRefused ? TStatus::Refused : TStatus::Failed;
            }
            if (OnNotice) {
                OnNotice(resend ? QStringLiteral("The server no longer knew this client: logged in again and re-sent "
                                                 "the key state.")
                                : QStringLiteral("The server no longer knew this client: logged in again."));
            }
            return std::nullopt;
        }
        // Stopped, Interrupted, Failed and Refused pass through with their error. A "NO" or no
        // answer to the new login becomes LoggedOut.
        if (login.Status == TStatus::Stopped || login.Status == TStatus::Interrupted ||
            login.Status == TStatus::Failed || login.Status == TStatus::Refused) {
            result.Error = login.Error;
            return login.Status;
        }
        return TStatus::LoggedOut;
    };

    // Each due time is absolute. With startNs 1'000'000'000 and AtUs 250'000 the byte is due at
    // 1'250'000'000 ns, however late the previous one went out.
    for (const TKeySend& send : schedule) {
        const int64_t due = startNs + send.AtUs * 1000;
        // A wake for datagrams loops back to wait again for the same due time.
        for (bool waiting = true; waiting;) {
            switch (WaitUntil(due)) {
            case TWake::Due:
                waiting = false;
                break;
            case TWake::Interrupted:
                return finishEarly(TStatus::Interrupted);
            case TWake::Refused:
                return finishEarly(TStatus::Refused);
            case TWake::Failed:
                result.Error = FError;
                return finishEarly(TStatus::Failed);
            case TWake::Datagram:
                for (const QByteArray& datagram : ReadFromServer()) {
                    // After a successful new login, the break skips the rest of this batch: it was
                    // read from the socket just replaced.
                    if (datagram == ReplyNo) {
                        if (const auto ended = logInAgain()) {
                            return finishEarly(*ended);
                        }
                        break;
                    }
                    if (OnServerDatagram) {
                        OnServerDatagram(datagram);
                    }
                    if (datagram == ReplyStop) {
                        return finishEarly(TStatus::Stopped);
                    }
                }
                break;
            }
        }
        if (!sendByte(due, send.Byte)) {
            result.Error = FError;
            return finishEarly(FRefused ? TStatus::Refused : TStatus::Failed);
        }
    }
    // Ok once every byte has been handed to the socket; no answer is awaited afterwards.
    result.Status = TStatus::Ok;
    return result;
}

// ---- Protocol 2

namespace {

// Every key datagram is answered: a datagram unanswered for this long means that the session is lost.
constexpr int64_t SilenceNs = 3'000'000'000;
// The login time-out is split evenly among the proof's sends.
constexpr int ProofAttempts = 2;
// Each key datagram carries the latest three edges, so an edge lost with one datagram still
// arrives with either of the next two.
constexpr size_t EdgesPerDatagram = 3;

// A view of the array's bytes, not a copy; it is valid only while `datagram` lives unchanged.
std::span<const uint8_t> Bytes(const QByteArray& datagram) {
    return {reinterpret_cast<const uint8_t*>(datagram.constData()), static_cast<size_t>(datagram.size())};
}

} // namespace

// Starts the silence clock at the first datagram after the last answer; later sends leave it
// running. The clock is reset to 0 by a welcome and by each accepted status.
bool TKeyClient::Send2(const qz2::TBytes& datagram) {
    if (FUnansweredSinceNs == 0) {
        FUnansweredSinceNs = MonotonicNs();
    }
    return Send(QByteArray(reinterpret_cast<const char*>(datagram.data()), static_cast<qsizetype>(datagram.size())));
}

// A fresh TSessionClient discards any earlier session's state. The order is fixed: hello, then the
// challenge within the time-out, then the key derivation, then the proof. The derivation runs on
// this thread and may take long with large limits.
TKeyClient::TLoginResult TKeyClient::Login2(const QByteArray& id, int timeoutMs, uint16_t playoutMs) {
    FId = id;
    FTimeoutMs = timeoutMs;
    FSession2 = qz2::TSessionClient(playoutMs);
    TLoginResult result;
    const auto failed = [&](TStatus status) {
        result.Status = status;
        result.Error = FError;
        return result;
    };
    if (!Send2(FSession2.Hello())) {
        return failed(FRefused ? TStatus::Refused : TStatus::Failed);
    }
    // Waits for a datagram that `take` accepts; nullopt to go on waiting.
    const auto await = [&](int64_t deadline, const auto& take) -> std::optional<TStatus> {
        for (;;) {
            if (const std::optional<TStatus> ended = AwaitAnswer(deadline)) {
                return ended;
            }
            for (const QByteArray& datagram : ReadFromServer()) {
                if (datagram == ReplyOk || datagram == ReplyNo) {
                    return TStatus::NotProtocol2;
                }
                if (datagram == ReplyStop) {
                    if (OnServerDatagram) {
                        OnServerDatagram(datagram);
                    }
                    return TStatus::Stopped;
                }
                if (take(Bytes(datagram))) {
                    return TStatus::Ok;
                }
            }
        }
    };

    std::optional<qz2::TChallenge> challenge;
    // The dereference holds because `await` returns only from a status. The challenge's deadline
    // counts from now, not from the hello's send.
    const TStatus heard = *await(MonotonicNs() + int64_t{timeoutMs} * 1'000'000, [&](std::span<const uint8_t> d) {
        challenge = FSession2.AcceptChallenge(d);
        return challenge.has_value();
    });
    if (heard != TStatus::Ok) {
        return failed(heard);
    }
    qz2::TKey key{};
    if (!qz2::DeriveLoginKey(std::string_view(id.constData(), static_cast<size_t>(id.size())), challenge->Salt,
                             challenge->OpsLimit, challenge->MemKiB, key)) {
        // MemKiB / 1024 gives MiB; for instance 262144 KiB is reported as 256 MiB.
        FError = QStringLiteral("not enough memory to derive the login key (%1 MiB)").arg(challenge->MemKiB / 1024);
        return failed(TStatus::Failed);
    }
    // The same proof bytes go out on every attempt.
    const qz2::TBytes proof = FSession2.Proof(*challenge, key);
    for (int attempt = 0; attempt < ProofAttempts; ++attempt) {
        const int64_t sentNs = MonotonicNs();
        if (!Send2(proof)) {
            return failed(FRefused ? TStatus::Refused : TStatus::Failed);
        }
        // With 3000 ms, each attempt waits 1500 ms from its own send. Multiplying before dividing
        // keeps the nanoseconds exact.
        const TStatus answer = *await(sentNs + int64_t{timeoutMs} * 1'000'000 / ProofAttempts,
                                      [&](std::span<const uint8_t> d) { return FSession2.AcceptWelcome(d); });
        if (answer == TStatus::Ok) {
            result.Status = TStatus::Ok;
            result.RoundTripNs = MonotonicNs() - sentNs;
            // The welcome answers the proof, so the silence clock starts afresh for the session.
            FUnansweredSinceNs = 0;
            return result;
        }
        // Only silence leads to another send. Stopped, NotProtocol2, Refused, Interrupted and
        // Failed end the login at once.
        if (answer != TStatus::NoAnswer) {
            return failed(answer);
        }
    }
    // A wrong ID is never answered: the server tells a guesser nothing.
    result.Status = TStatus::No;
    return result;
}

// Every accepted status resets the silence clock and becomes LastStatus, so the latest one is
// reported even when the run ends for another reason. The first ending status returns at once,
// discarding the rest of the batch. An answer with the board ready lets the run go on.
std::optional<TKeyClient::TStatus> TKeyClient::TakeStatuses(TPlayResult& result) {
    for (const QByteArray& datagram : ReadFromServer()) {
        const auto status = FSession2.AcceptStatus(Bytes(datagram));
        if (!status) {
            continue; // forged, replayed or not ours: as if it never came
        }
        FUnansweredSinceNs = 0;
        result.LastStatus = status;
        switch (status->Event) {
        case qz2::TEvent::Stop:
            return TStatus::Stopped;
        case qz2::TEvent::SessionEnded:
            return TStatus::LoggedOut;
        case qz2::TEvent::BoardGone:
        case qz2::TEvent::WriteFailed:
            return TStatus::BoardAbsent;
        case qz2::TEvent::Answer:
            if (!status->BoardReady) {
                return TStatus::BoardAbsent;
            }
            break;
        }
    }
    return std::nullopt;
}

// The first poll is due at once and each later one `spacingUs` after it. Three polls 20'000 us
// apart go out at 0, 20 and 40 ms. The last poll's answer is not awaited.
TKeyClient::TPlayResult TKeyClient::WarmUp2(int polls, int64_t spacingUs) {
    TPlayResult result;
    const int64_t start = MonotonicNs();
    for (int i = 0; i < polls; ++i) {
        const int64_t due = start + i * spacingUs * 1000;
        for (bool waiting = true; waiting;) {
            switch (WaitUntil(due)) {
            case TWake::Due:
                waiting = false;
                break;
            case TWake::Interrupted:
                result.Status = TStatus::Interrupted;
                return result;
            case TWake::Refused:
                result.Status = TStatus::Refused;
                return result;
            // Status keeps its default, Failed.
            case TWake::Failed:
                result.Error = FError;
                return result;
            case TWake::Datagram:
                if (const auto end = TakeStatuses(result)) {
                    result.Status = *end;
                    return result;
                }
                break;
            }
        }
        // Each poll carries its own send time in client milliseconds.
        if (!Send2(FSession2.Poll(ClientMs(MonotonicNs())))) {
            result.Status = FRefused ? TStatus::Refused : TStatus::Failed;
            result.Error = FError;
            return result;
        }
    }
    result.Status = TStatus::Ok;
    return result;
}

TKeyClient::TPlayResult TKeyClient::Play2(const std::vector<TKeySend>& schedule, int64_t startNs, int64_t repeatUs,
                                          std::vector<TSendRecord>* record) {
    TPlayResult result;
    // Whole milliseconds, so that the edges' client times keep the schedule's spacing exactly.
    startNs = (startNs + 999'999) / 1'000'000 * 1'000'000;
    std::vector<qz2::TEdge> recent;
    std::optional<uint8_t> last;
    // The repeat interval in milliseconds, at least 100: 40'000 us gives 100, and 250'000 us gives
    // 250.
    const int64_t repeatMs = std::max<int64_t>(repeatUs / 1000, 100);

    // A sliding window of the latest three edges, oldest first. Each datagram's sent time is the
    // current client time, while each edge keeps its due time.
    const auto sendEdge = [&](qz2::TEdge edge) {
        recent.push_back(edge);
        if (recent.size() > EdgesPerDatagram) {
            recent.erase(recent.begin());
        }
        return Send2(FSession2.Key(ClientMs(MonotonicNs()), recent));
    };
    const auto finishEarly = [&](TStatus status) {
        result.Status = status;
        // A server that stopped or ended the session has released the key itself.
        if (last && (*last & 1u) && status != TStatus::LoggedOut && status != TStatus::Stopped) {
            const uint32_t lastMs = recent.empty() ? 0 : recent.back().AtMs;
            uint32_t nowMs = ClientMs(MonotonicNs());
            // The signed difference survives the 32-bit wrap. A release must come after the last
            // edge, so a clock not yet past it gives the edge's time plus one: last edge 5000, now
            // 4998, release at 5001.
            if (static_cast<int32_t>(nowMs - lastMs) <= 0) {
                nowMs = lastMs + 1;
            }
            result.Released = sendEdge({nowMs, static_cast<uint8_t>(*last & ~1u), 0});
        }
        return result;
    };
    // Wakes for datagrams pass each batch to TakeStatuses and wait again for the same due time.
    const auto waitUntil = [&](int64_t due) -> std::optional<TStatus> {
        for (;;) {
            switch (WaitUntil(due)) {
            case TWake::Due:
                return std::nullopt;
            case TWake::Interrupted:
                return TStatus::Interrupted;
            case TWake::Refused:
                return TStatus::Refused;
            case TWake::Failed:
                result.Error = FError;
                return TStatus::Failed;
            case TWake::Datagram:
                if (const auto end = TakeStatuses(result)) {
                    return end;
                }
                break;
            }
        }
    };

    for (size_t i = 0; i < schedule.size(); ++i) {
        const TKeySend& send = schedule[i];
        const int64_t due = startNs + send.AtUs * 1000;
        if (const auto end = waitUntil(due)) {
            return finishEarly(*end);
        }
        // Silence is checked only when an edge is due, so it shows at the first due edge after
        // three seconds without an answer.
        if (FUnansweredSinceNs != 0 && MonotonicNs() - FUnansweredSinceNs > SilenceNs) {
            result.Error = QStringLiteral("no answer from the server for %1 s").arg(SilenceNs / 1'000'000'000);
            return finishEarly(TStatus::LoggedOut);
        }
        // An edge's client time is its due time, not its send time, so late sends keep the
        // schedule's spacing.
        qz2::TEdge edge{ClientMs(due), send.Byte, 0};
        if (send.Byte & 1u) {
            // Hold is the gap to the next edge plus two repeats, at most 10'000 ms; the last edge
            // has a gap of 0. A next edge 300'000 us later with a 100 ms repeat gives 300 + 200 =
            // 500 ms. The cap also keeps it within 16 bits.
            const int64_t gapMs = i + 1 < schedule.size() ? (schedule[i + 1].AtUs - send.AtUs) / 1000 : 0;
            edge.HoldMs = static_cast<uint16_t>(std::min<int64_t>(gapMs + 2 * repeatMs, 10'000));
        }
        const int64_t sentNs = MonotonicNs();
        if (!sendEdge(edge)) {
            result.Error = FError;
            return finishEarly(FRefused ? TStatus::Refused : TStatus::Failed);
        }
        last = send.Byte;
        if (record) {
            record->push_back({due, sentNs, send.Byte});
        }
    }
    // The last edges are written a playout delay later, and a goodbye before then would cut them short; their
    // answers meanwhile tell what became of them.
    const int64_t until = MonotonicNs() + (int64_t{FSession2.GrantedPlayoutMs()} + 50) * 1'000'000;
    // The wait adds 50 ms to the granted delay: with 200 ms granted, it waits 250 ms.
    if (const auto end = waitUntil(until)) {
        return finishEarly(*end);
    }
    result.Status = TStatus::Ok;
    return result;
}

// Only the mapping of wake reasons; on Failed the caller copies FError itself.
std::optional<TKeyClient::TStatus> TKeyClient::AwaitAnswer(int64_t deadlineNs) {
    switch (WaitUntil(deadlineNs)) {
    case TWake::Due:
        return TStatus::NoAnswer;
    case TWake::Refused:
        return TStatus::Refused;
    case TWake::Interrupted:
        return TStatus::Interrupted;
    case TWake::Failed:
        return TStatus::Failed;
    case TWake::Datagram:
        break;
    }
    return std::nullopt;
}

// The deadline counts from after the poll. The first accepted status is returned, and any other
// datagram is dropped.
TKeyClient::TStatusResult TKeyClient::Status2(int timeoutMs) {
    TStatusResult result;
    if (!Send2(FSession2.Poll(ClientMs(MonotonicNs())))) {
        result.Status = FRefused ? TStatus::Refused : TStatus::Failed;
        result.Error = FError;
        return result;
    }
    const int64_t deadline = MonotonicNs() + int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        if (const std::optional<TStatus> ended = AwaitAnswer(deadline)) {
            result.Status = *ended;
            if (*ended == TStatus::Failed) {
                result.Error = FError;
            }
            return result;
        }
        for (const QByteArray& datagram : ReadFromServer()) {
            if (const auto status = FSession2.AcceptStatus(Bytes(datagram))) {
                result.Status = TStatus::Ok;
                result.Body = *status;
                return result;
            }
        }
    }
}

// Only while a session is open. The goodbye goes out once, unanswered, and a failed send is
// ignored.
void TKeyClient::Bye2() {
    if (FSession2.Open()) {
        Send2(FSession2.Bye());
    }
}
