#include "KeyClient.h"

#include <QHostInfo>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ctime>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

const QByteArray ReplyOk = "OK";
const QByteArray ReplyNo = "NO";
const QByteArray ReplyStop = "STOP";

// The last stretch before a deadline is waited out awake: a sleeping thread wakes late by the scheduler's
// latency, a spinning one only when it is preempted.
constexpr int64_t SpinNs = 200'000;

} // namespace

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

QHostAddress ResolveIPv4(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host)) {
        return address.protocol() == QAbstractSocket::IPv4Protocol ? address : QHostAddress();
    }
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            return candidate;
        }
    }
    return {};
}

QByteArray IdFromFileContents(const QByteArray& contents) {
    QByteArray line = contents.left(contents.indexOf('\n') < 0 ? contents.size() : contents.indexOf('\n'));
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

TKeyClient::TKeyClient(const QHostAddress& server, quint16 port, const std::atomic<bool>* interrupted,
                       const sigset_t* waitMask)
    : FServer(server), FPort(port), FInterrupted(interrupted), FWaitMask(waitMask) {}

TKeyClient::~TKeyClient() = default;

bool TKeyClient::Open() {
    FSocket = std::make_unique<QUdpSocket>();
    const bool v6 = FServer.protocol() == QAbstractSocket::IPv6Protocol;
    if (!FSocket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        FError = FSocket->errorString();
        FSocket.reset();
        return false;
    }
    // Connected, so that the kernel tells us of an ICMP port unreachable from the server's host; an unconnected
    // UDP socket never hears of it, and a refused datagram would look like a slow server.
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(FPort);
        const Q_IPV6ADDR bytes = FServer.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof in6->sin6_addr);
        bool numeric = false;
        const uint scope = FServer.scopeId().toUInt(&numeric);
        in6->sin6_scope_id = numeric ? scope : 0;
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&peer);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(FPort);
        in4->sin_addr.s_addr = htonl(FServer.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    if (::connect(static_cast<int>(FSocket->socketDescriptor()), reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        FError = QString::fromLocal8Bit(std::strerror(errno));
        FSocket.reset();
        return false;
    }
    return true;
}

quint16 TKeyClient::LocalPort() const {
    return FSocket ? FSocket->localPort() : 0;
}

bool TKeyClient::IsInterrupted() const {
    return FInterrupted && FInterrupted->load();
}

bool TKeyClient::Send(const QByteArray& bytes) {
    FRefused = false;
    const int fd = static_cast<int>(FSocket->socketDescriptor());
    for (;;) {
        if (::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size()) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // A refusal of an earlier datagram is reported by this send; this datagram itself was not sent.
        FRefused = errno == ECONNREFUSED;
        FError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}

bool TKeyClient::TakeRefusal() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(static_cast<int>(FSocket->socketDescriptor()), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    if (error != 0) {
        FError = QString::fromLocal8Bit(std::strerror(error));
    }
    return error == ECONNREFUSED;
}

TKeyClient::TWake TKeyClient::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (IsInterrupted()) {
            return TWake::Interrupted;
        }
        // Before looking for datagrams: a failed peek would take the pending error with it.
        if (TakeRefusal()) {
            return TWake::Refused;
        }
        if (FSocket->hasPendingDatagrams()) {
            return TWake::Datagram;
        }
        const int64_t left = deadlineNs - MonotonicNs();
        if (left <= 0) {
            return TWake::Due;
        }
        if (left <= SpinNs) {
            continue;
        }
        const int64_t sleep = left - SpinNs;
        pollfd fd{static_cast<int>(FSocket->socketDescriptor()), POLLIN, 0};
        const timespec wait{static_cast<time_t>(sleep / 1'000'000'000), static_cast<long>(sleep % 1'000'000'000)};
        if (ppoll(&fd, 1, &wait, FWaitMask) < 0 && errno != EINTR) {
            FError = QString::fromLocal8Bit(std::strerror(errno));
            return TWake::Failed;
        }
    }
}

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
    const int64_t deadline = sentNs + int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        switch (WaitUntil(deadline)) {
        case TWake::Due:
            result.Status = TStatus::NoAnswer;
            return result;
        case TWake::Refused:
            result.Status = TStatus::Refused;
            return result;
        case TWake::Interrupted:
            result.Status = TStatus::Interrupted;
            return result;
        case TWake::Failed:
            result.Error = FError;
            return result;
        case TWake::Datagram:
            break;
        }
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
        if (last && (*last & 1u) && status != TStatus::LoggedOut) {
            const auto release = static_cast<uint8_t>(*last & ~1u);
            result.Released = Send(QByteArray(1, static_cast<char>(release)));
        }
        return result;
    };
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
    // Answers that were already on their way belong to the bytes before the new login, not to it.
    const auto logInAgain = [&]() -> std::optional<TStatus> {
        ReadFromServer();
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
        if (login.Status == TStatus::Stopped || login.Status == TStatus::Interrupted ||
            login.Status == TStatus::Failed || login.Status == TStatus::Refused) {
            result.Error = login.Error;
            return login.Status;
        }
        return TStatus::LoggedOut;
    };

    for (const TKeySend& send : schedule) {
        const int64_t due = startNs + send.AtUs * 1000;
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
    result.Status = TStatus::Ok;
    return result;
}
