// SPDX-License-Identifier: MIT
#include "UdpServer.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>
#include <array>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include <QNetworkInterface>

namespace {
// A failure told the house way: false, and why in `error` when the caller asked.
bool Fail(QString* error, const QString& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

#ifdef Q_OS_LINUX
QHostAddress SenderOf(const sockaddr_storage& sender, quint16& port) {
    if (sender.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(sender);
        port = ntohs(v6.sin6_port);
        QHostAddress address(v6.sin6_addr.s6_addr);
        if (v6.sin6_scope_id != 0) {
            address.setScopeId(QString::number(v6.sin6_scope_id));
        }
        return PlainAddress(address);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(sender);
    port = ntohs(v4.sin_port);
    return QHostAddress(ntohl(v4.sin_addr.s_addr));
}
#endif
} // namespace

QHostAddress PlainAddress(const QHostAddress& address) {
    // An IPv4 client of the dual-stack socket arrives as ::ffff:a.b.c.d; protocol 1 knows it as a.b.c.d.
    bool mapped = false;
    const quint32 v4 = address.protocol() == QAbstractSocket::IPv6Protocol ? address.toIPv4Address(&mapped) : 0;
    return mapped ? QHostAddress(v4) : address;
}

#ifdef Q_OS_LINUX
// The headers of one batch read, set up once: only the address lengths change from read to read.
struct TUdpServer::TReadBatch {
    explicit TReadBatch(char* buffer) {
        for (int i = 0; i < ReadBatch; ++i) {
            Parts[i] = {buffer + i * (MaxDatagramSize + 1), static_cast<size_t>(MaxDatagramSize + 1)};
            Messages[i].msg_hdr.msg_name = &Senders[i];
            Messages[i].msg_hdr.msg_iov = &Parts[i];
            Messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    std::array<mmsghdr, ReadBatch> Messages{};
    std::array<iovec, ReadBatch> Parts{};
    std::array<sockaddr_storage, ReadBatch> Senders{};
};
#else
struct TUdpServer::TReadBatch {};
#endif

TUdpServer::TUdpServer(QObject* parent)
    : QObject(parent), FSocket(new QUdpSocket(this)), FBacklogTimer(new QTimer(this)),
      FReadBuffer(ReadBatch * (MaxDatagramSize + 1), Qt::Uninitialized) {
#ifdef Q_OS_LINUX
    FBatch = std::make_unique<TReadBatch>(FReadBuffer.data());
#else
    connect(FSocket, &QUdpSocket::readyRead, this, &TUdpServer::ReadPending);
#endif
    FBacklogTimer->setInterval(0);
    connect(FBacklogTimer, &QTimer::timeout, this, &TUdpServer::ReadPending);
}

TUdpServer::~TUdpServer() {
    // Before the socket it watches is closed.
    DropReadNotifier();
}

void TUdpServer::SetDefaultPort(int port) {
    FDefaultPort = static_cast<quint16>(port);
}

bool TUdpServer::Bound() const {
    return FSocket->state() == QAbstractSocket::BoundState;
}

bool TUdpServer::Active() const {
    return FServing && Bound();
}

bool TUdpServer::SetActive(bool active, QString* error) {
    if (active == Active()) {
        return true;
    }
    if (!active) {
        FServing = false;
        DropQueued();
        return true;
    }
    if (!Bound() || (FDefaultPort != 0 && FDefaultPort != FBoundPort)) {
        if (!Bind(error)) {
            return false;
        }
    }
    FServing = true;
    return true;
}

bool TUdpServer::Reserve(QString* error) {
    return Bound() || Bind(error);
}

void TUdpServer::Close() {
    FServing = false;
    DropReadNotifier();
    FSocket->close();
    DropQueued();
}

bool TUdpServer::Bind(QString* error) {
    auto* socket = new QUdpSocket(this);
    // Not shared, and no address reuse: another socket on the same port must fail, not split the traffic or
    // take it over.
    if (!socket->bind(ListenAddress(), FDefaultPort, QAbstractSocket::DontShareAddress)) {
        Fail(error, socket->errorString());
        delete socket;
        return false;
    }
    Take(socket);
    return true;
}

bool TUdpServer::Adopt(qintptr descriptor, QString* error) {
#ifdef Q_OS_WIN
    // Qt 6.4 on Windows leaves a socket it takes over without its entry points for sending and receiving messages,
    // and calls whatever they hold on the first datagram. Nothing hands a socket between programs on Windows:
    // the handed socket's address is bound anew, just after the socket is closed.
    sockaddr_storage name{};
    int length = sizeof name;
    const bool named = ::getsockname(SOCKET(descriptor), reinterpret_cast<sockaddr*>(&name), &length) == 0;
    ::closesocket(SOCKET(descriptor));
    quint16 port = 0;
    if (named && name.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(name).sin_port);
    } else if (named && name.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(name).sin6_port);
    }
    if (port == 0) {
        return Fail(error, QStringLiteral("The socket handed over is not bound to a port"));
    }
    auto* socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress(reinterpret_cast<const sockaddr*>(&name)), port,
                      QAbstractSocket::DontShareAddress)) {
        Fail(error, socket->errorString());
        delete socket;
        return false;
    }
#else
    auto* socket = new QUdpSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::BoundState)) {
        Fail(error, socket->errorString());
        delete socket;
        ::close(int(descriptor));
        return false;
    }
    if (socket->localPort() == 0) {
        delete socket; // closes the descriptor, which is the socket's now
        return Fail(error, QStringLiteral("The socket handed over is not bound to a port"));
    }
#endif
    Take(socket);
    return true;
}

void TUdpServer::Take(QUdpSocket* socket) {
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
    DropQueued();
    // The old socket (or its notifier) may be the sender of the signal being handled now.
    DropReadNotifier();
    FSocket->disconnect(this);
    FSocket->close();
    FSocket->deleteLater();
    FSocket = socket;
#ifdef Q_OS_LINUX
    // Watched through a descriptor of our own for the same socket: Qt's own event dispatcher (as opposed to GLib's)
    // takes one read notifier per descriptor, and the socket object keeps its own on the first.
    // Out of descriptors, the first one is watched twice, which GLib's dispatcher allows.
    FReadFd = ::fcntl(static_cast<int>(FSocket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    FReadNotifier =
        new QSocketNotifier(FReadFd >= 0 ? FReadFd : FSocket->socketDescriptor(), QSocketNotifier::Read, this);
    connect(FReadNotifier, &QSocketNotifier::activated, this, &TUdpServer::ReadPending);
#else
    connect(FSocket, &QUdpSocket::readyRead, this, &TUdpServer::ReadPending);
#endif
    FBoundPort = FSocket->localPort();
    FEverBound = true;
}

void TUdpServer::DropReadNotifier() {
    // Never left watching a descriptor that is closed (or, later, another file's); it may be the sender of the
    // signal being handled now.
    if (FReadNotifier != nullptr) {
        FReadNotifier->setEnabled(false);
        FReadNotifier->deleteLater();
        FReadNotifier = nullptr;
    }
#ifdef Q_OS_LINUX
    if (FReadFd >= 0) {
        ::close(FReadFd);
        FReadFd = -1;
    }
#endif
}

QHostAddress TUdpServer::ListenAddress() const {
    // Any is one IPv6 socket that takes IPv4 too (IPv4 alone where the host has no IPv6).
    return FBindAddress.isNull() ? QHostAddress(QHostAddress::Any) : FBindAddress;
}

QList<QHostAddress> TUdpServer::ListeningAddresses() const {
    if (!Bound()) {
        return {};
    }
    const QHostAddress local = FSocket->localAddress();
    if (local != QHostAddress(QHostAddress::Any) && local != QHostAddress(QHostAddress::AnyIPv6) &&
        local != QHostAddress(QHostAddress::AnyIPv4)) {
        return {local};
    }
    const bool ipv6 = local.protocol() != QAbstractSocket::IPv4Protocol;
    QList<QHostAddress> addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol || (ipv6 && !address.isLinkLocal())) {
            addresses << address;
        }
    }
    return addresses;
}

bool TUdpServer::Send(const QString& host, quint16 port, const QString& text, QString* error) {
    QHostAddress address;
    if (!address.setAddress(host)) {
        return Fail(error, QStringLiteral("Not an IP address: %1").arg(host));
    }
    return SendBytes(address, port, AsciiBytes(text), error);
}

bool TUdpServer::SendBytes(const QHostAddress& address, quint16 port, const QByteArray& bytes, QString* error) {
    if (Bound()) {
        if (FSocket->writeDatagram(bytes, address, port) < 0) {
            return Fail(error, FSocket->errorString());
        }
        return true;
    }
    QUdpSocket socket;
    if (!socket.bind(ListenAddress(), FEverBound ? FBoundPort : FDefaultPort, QAbstractSocket::DontShareAddress)) {
        return Fail(error, socket.errorString());
    }
    if (socket.writeDatagram(bytes, address, port) < 0) {
        return Fail(error, socket.errorString());
    }
    return true;
}

void TUdpServer::ReadPending() {
    ReadSocket();
    RefreshPriority();
    // The handler may stop the server; the queues are then gone.
    while (!FPriority.empty() && Active()) {
        const TDatagram datagram = std::move(FPriority.front());
        FPriority.pop_front();
        Handle(datagram);
        RefreshPriority();
    }
    for (int n = 0; n < MaxBacklogPerSlice && !FBacklog.empty() && Active(); ++n) {
        const TDatagram datagram = std::move(FBacklog.front());
        FBacklog.pop_front();
        Handle(datagram);
        // A handshake may just have made its source the priority peer: its key bytes go next.
        if (RefreshPriority()) {
            while (!FPriority.empty() && Active()) {
                const TDatagram next = std::move(FPriority.front());
                FPriority.pop_front();
                Handle(next);
                RefreshPriority();
            }
        }
    }
    if (!Active() || FShuttingDown) {
        DropQueued();
    }
    if (FBacklog.empty() && FPriority.empty()) {
        FBacklogTimer->stop();
    } else if (!FBacklogTimer->isActive()) {
        FBacklogTimer->start();
    }
}

void TUdpServer::ReadSocket() {
    int read = 0;
#ifdef Q_OS_LINUX
    // Many datagrams per system call: under a flood, reading is what has to keep up.
    // The notice is level-triggered: what this leaves in the socket brings it back at the next turn of the loop.
    const int fd = FReadFd >= 0 ? FReadFd : static_cast<int>(FSocket->socketDescriptor());
    auto& messages = FBatch->Messages;
    while (fd >= 0 && read < MaxDatagramsPerRead && Bound()) {
        for (auto& message : messages) {
            message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        }
        const int got = ::recvmmsg(fd, messages.data(), ReadBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            break;
        }
        for (int i = 0; i < got; ++i) {
            quint16 senderPort = 0;
            const QHostAddress sender = SenderOf(FBatch->Senders[i], senderPort);
            Queue(static_cast<const char*>(FBatch->Parts[i].iov_base), messages[i].msg_len, sender, senderPort);
        }
        read += got;
        if (got < ReadBatch) {
            break;
        }
    }
#else
    bool viaSocket = FSocket->hasPendingDatagrams();
    for (; viaSocket && read < MaxDatagramsPerRead && Bound(); ++read) {
        QHostAddress sender;
        quint16 senderPort = 0;
#ifdef Q_OS_WIN
        // Winsock reads a longer datagram cut short with WSAEMSGSIZE, and how many bytes that read counts is not
        // promised (wine counts none, which would pass it on as an empty datagram): its size is asked for first.
        const bool oversized = FSocket->pendingDatagramSize() > MaxDatagramSize;
#else
        const bool oversized = false;
#endif
        const qint64 size = FSocket->readDatagram(FReadBuffer.data(), MaxDatagramSize + 1, &sender, &senderPort);
        if (oversized) {
            ++FDropped;
        } else if (size >= 0) {
            Queue(FReadBuffer.constData(), size, PlainAddress(sender), senderPort);
        }
        viaSocket = FSocket->hasPendingDatagrams();
    }
#endif
}

void TUdpServer::Queue(const char* data, qint64 size, const QHostAddress& sender, quint16 senderPort) {
    // One byte more than accepted tells a longer datagram, which arrives cut short. A stopped server answers
    // nothing, so nothing is kept for later either.
    if (FShuttingDown || !FServing || size > MaxDatagramSize) {
        ++FDropped;
        return;
    }
    const bool priority = IsPriority(sender, senderPort);
    if (!priority && FBacklog.size() >= MaxBacklog) {
        ++FDropped;
        return;
    }
    (priority ? FPriority : FBacklog).push_back({QByteArray(data, size), sender, senderPort});
}

bool TUdpServer::IsPriority(const QHostAddress& sender, quint16 senderPort) const {
    return FHasPriority && senderPort == FPriorityPort && sender == FPriorityAddress;
}

bool TUdpServer::RefreshPriority() {
    QString ip;
    quint16 port = 0;
    const bool has = PriorityPeer && PriorityPeer(ip, port);
    if (has == FHasPriority && (!has || (port == FPriorityPort && ip == FPriorityIP))) {
        return false;
    }
    // The former peer's waiting datagrams stay ahead of the rest, in their order.
    while (!FPriority.empty()) {
        FBacklog.push_front(std::move(FPriority.back()));
        FPriority.pop_back();
    }
    FHasPriority = has;
    FPriorityIP = has ? ip : QString();
    FPriorityPort = has ? port : 0;
    FPriorityAddress = has ? QHostAddress(ip) : QHostAddress();
    if (has) {
        const auto others = std::stable_partition(FBacklog.begin(), FBacklog.end(), [this](const TDatagram& d) {
            return IsPriority(d.Sender, d.SenderPort);
        });
        for (auto it = FBacklog.begin(); it != others; ++it) {
            FPriority.push_back(std::move(*it));
        }
        FBacklog.erase(FBacklog.begin(), others);
    }
    return true;
}

void TUdpServer::Handle(const TDatagram& datagram) {
    // Exit may begin inside a handler (a nested loop); from then on nothing is handled.
    if (FShuttingDown) {
        ++FDropped;
        return;
    }
    // A client keys from one address: its text is made once, not for every key byte.
    if (!FHasPeer || datagram.Sender != FPeerAddress) {
        FPeerAddress = datagram.Sender;
        FPeerIP = datagram.Sender.toString();
    }
    FHasPeer = true;
    FPeerPort = datagram.SenderPort;
    if (!OnUDPRead) {
        return;
    }
    // A failure while one datagram is handled ends that datagram only; the server goes on.
    try {
        OnUDPRead(datagram.Data, FPeerIP, FPeerPort);
    } catch (...) {
    }
}

void TUdpServer::DropQueued() {
    FDropped += FPriority.size() + FBacklog.size();
    FPriority.clear();
    FBacklog.clear();
    FBacklogTimer->stop();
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
