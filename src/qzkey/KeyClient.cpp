#include "KeyClient.h"

#include "QzProtocol.h"

#include <QHostInfo>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ctime>

#include <poll.h>

namespace {

const QByteArray ReplyOk = QzProtocol::ReplyOk;
const QByteArray ReplyNo = QzProtocol::ReplyNo;
const QByteArray ReplyStop = QzProtocol::ReplyStop;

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
    if (!FSocket->bind(QHostAddress::AnyIPv4, 0)) {
        FError = FSocket->errorString();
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
    if (FSocket->writeDatagram(bytes, FServer, FPort) != bytes.size()) {
        FError = FSocket->errorString();
        return false;
    }
    return true;
}

TKeyClient::TWake TKeyClient::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (IsInterrupted()) {
            return TWake::Interrupted;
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
    TLoginResult result;
    const int64_t sentNs = MonotonicNs();
    if (!Send(id)) {
        result.Error = FError;
        return result;
    }
    const int64_t deadline = sentNs + int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        switch (WaitUntil(deadline)) {
        case TWake::Due:
            result.Status = TStatus::NoAnswer;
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
        // The transmitter must not stay keyed because this run ended before its key-up.
        if (last && QzProtocol::IsKeyDown(*last)) {
            const auto release = QzProtocol::KeyUp(*last);
            result.Released = Send(QByteArray(1, static_cast<char>(release)));
        }
        return result;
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
            case TWake::Failed:
                result.Error = FError;
                return finishEarly(TStatus::Failed);
            case TWake::Datagram:
                for (const QByteArray& datagram : ReadFromServer()) {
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
        const int64_t sentNs = MonotonicNs();
        if (!Send(QByteArray(1, static_cast<char>(send.Byte)))) {
            result.Error = FError;
            return finishEarly(TStatus::Failed);
        }
        last = send.Byte;
        if (record) {
            record->push_back({due, sentNs, send.Byte});
        }
    }
    result.Status = TStatus::Ok;
    return result;
}
