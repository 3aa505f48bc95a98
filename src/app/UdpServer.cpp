#include "UdpServer.h"

#include <QHostAddress>
#include <QUdpSocket>

namespace {

// A flood must not keep the main thread in one pass: the time-out timer and the window get a turn
// between batches, and the socket's notifier brings us back for the rest.
constexpr int MaxDatagramsPerPass = 64;

} // namespace

TUdpServer::TUdpServer(QObject* parent) : QObject(parent), FSocket(new QUdpSocket(this)) {
    connect(FSocket, &QUdpSocket::readyRead, this, &TUdpServer::ReadPending);
}

TUdpServer::~TUdpServer() = default;

void TUdpServer::SetDefaultPort(int port) {
    FDefaultPort = static_cast<quint16>(port);
}

bool TUdpServer::Active() const {
    return FSocket->state() == QAbstractSocket::BoundState;
}

TUdpResult TUdpServer::SetActive(bool active) {
    if (active == Active()) {
        return TUdpResult::Success();
    }
    if (!active) {
        FSocket->close();
        return TUdpResult::Success();
    }
    // Not shared: a second server on the same port must fail, not split the traffic.
    if (!FSocket->bind(QHostAddress::AnyIPv4, FDefaultPort, QAbstractSocket::DontShareAddress)) {
        const QString error = FSocket->errorString();
        FSocket->abort();
        return TUdpResult::Failure(error);
    }
    FBoundPort = FSocket->localPort();
    FEverBound = true;
    return TUdpResult::Success();
}

TUdpResult TUdpServer::Send(const QString& host, quint16 port, const QString& text) {
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return TUdpResult::Failure(QStringLiteral("Not an IPv4 address: %1").arg(host));
    }
    const QByteArray bytes = AsciiBytes(text);
    if (Active()) {
        if (FSocket->writeDatagram(bytes, address, port) < 0) {
            return TUdpResult::Failure(FSocket->errorString());
        }
        return TUdpResult::Success();
    }
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, FEverBound ? FBoundPort : FDefaultPort,
                     QAbstractSocket::DontShareAddress)) {
        return TUdpResult::Failure(socket.errorString());
    }
    if (socket.writeDatagram(bytes, address, port) < 0) {
        return TUdpResult::Failure(socket.errorString());
    }
    return TUdpResult::Success();
}

void TUdpServer::ReadPending() {
    for (int n = 0; n < MaxDatagramsPerPass; ++n) {
        // The handler may stop the server; the socket is then closed and its queue gone.
        if (!Active() || !FSocket->hasPendingDatagrams()) {
            return;
        }
        const qint64 size = FSocket->pendingDatagramSize();
        if (FShuttingDown || size < 0 || size > MaxDatagramSize) {
            FSocket->readDatagram(nullptr, 0);
            ++FDropped;
            continue;
        }
        QByteArray data(size, Qt::Uninitialized);
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read = FSocket->readDatagram(data.data(), size, &sender, &senderPort);
        if (read < 0) {
            continue;
        }
        data.resize(read);
        // A client keys from one address: its text is made once, not for every key byte.
        if (!FHasPeer || sender != FPeerAddress) {
            FPeerAddress = sender;
            FPeerIP = sender.toString();
        }
        FHasPeer = true;
        FPeerPort = senderPort;
        if (!OnUDPRead) {
            continue;
        }
        // A failure while one datagram is handled ends that datagram only; the server goes on.
        try {
            OnUDPRead(data, FPeerIP, FPeerPort);
        } catch (...) {
        }
    }
}

QByteArray AsciiBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            bytes.append(static_cast<char>(c.unicode()));
            continue;
        }
        bytes.append('?');
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
    }
    return bytes;
}
