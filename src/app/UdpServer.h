// SPDX-License-Identifier: MIT
#pragma once

#include "QzProtocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
class QUdpSocket;

// The keying server's UDP endpoint: one socket listening on DefaultPort, read on the thread it lives on: dual-stack
// (IPv6 and IPv4 together) on all addresses, or on the one bind address. Once
// bound, the socket keeps its port for the whole run: a stopped server reads and drops what arrives, unanswered,
// so that no other program can take the port (and the ID sent to it) while the board is away.
// Replies leave from the listening socket, so clients see them coming from the port they talk to.
// The socket is emptied cheaply into queues before anything is handled: the priority peer's datagrams (the
// client that keys) are handled at once, everyone else's in short slices with the event loop between them,
// so a flood from other sources neither overflows the socket nor delays the key. Each source's own datagrams
// keep their order.
class TUdpServer : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TUdpServer)

public:
    // Longer datagrams never reach the handler and do not become the last peer.
    static constexpr qsizetype MaxDatagramSize = QzProtocol::MaxDatagramSize;
    // Asked of the socket layer, which may grant less: room for bursts while the main thread is busy.
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;
    // Datagrams read off the socket in one go (it is emptied first, so the priority peer's datagrams are never
    // stuck behind others in it), and other sources' datagrams handled between two turns of the event loop.
    static constexpr int MaxDatagramsPerRead = 4096;
    static constexpr int MaxBacklogPerSlice = 16;
    // Other sources' datagrams waiting to be handled; beyond this they are dropped, so under a flood the
    // answers stay current and memory stays small.
    static constexpr size_t MaxBacklog = 1024;
    // Datagrams taken per system call where the platform allows.
    static constexpr int ReadBatch = 32;

    // Payload exactly as long as the datagram, source address as text (dotted-decimal for IPv4), source port.
    using ReadHandler = std::function<void(const QByteArray& data, const QString& peerIP, quint16 peerPort)>;
    // Fills in the source (dotted-decimal address, port) whose datagrams go first; false when there is none.
    using PriorityQuery = std::function<bool(QString& peerIP, quint16& peerPort)>;

    explicit TUdpServer(QObject* parent = nullptr);
    ~TUdpServer() override;

    quint16 DefaultPort() const { return FDefaultPort; }
    // A larger or negative value is reduced modulo 65536 (70000 gives 4464, -1 gives 65535).
    void SetDefaultPort(int port);

    // The one address to listen on; null (the default) listens on all of them, IPv6 and IPv4. Taken at the
    // next bind.
    void SetBindAddress(const QHostAddress& address) { FBindAddress = address; }
    QHostAddress BindAddress() const { return FBindAddress; }
    // The addresses datagrams are taken on now: the bind address, or every address of the host for a socket on
    // all of them; empty while not bound.
    QList<QHostAddress> ListeningAddresses() const;

    // True while datagrams are handled.
    bool Active() const;
    // Starts handling datagrams, on a socket bound to DefaultPort (all IPv4 addresses; the one already bound
    // when it is on that port, or on any port for DefaultPort 0), or stops handling them; the socket stays
    // bound. Starting an active server and stopping an inactive one do nothing. A port held by another socket
    // is a failure, and a socket already bound on another port then keeps that one. A failure's `error` is the socket
    // layer's own text, here and below.
    bool SetActive(bool active, QString* error = nullptr);
    // Binds DefaultPort without handling anything yet, so that the port is ours from the start; does nothing
    // when a socket is bound already.
    bool Reserve(QString* error = nullptr);
    // Takes a socket that is bound already (handed over by the service manager) as its own, in place of binding
    // DefaultPort itself; it is used while DefaultPort is its port. The descriptor is the server's from then on,
    // also when this fails. On Windows the socket is closed and its address bound anew.
    bool Adopt(qintptr descriptor, QString* error = nullptr);
    // Gives the port up; the server is stopped.
    void Close();
    // True while the socket holds its port, active or not.
    bool Bound() const;
    // The port the socket listens on now, or listened on last (what port 0 turned into); 0 if never opened.
    quint16 BoundPort() const { return FBoundPort; }

    // Source of the most recent datagram accepted for handling; kept across stop and start.
    bool HasPeer() const { return FHasPeer; }
    QString PeerIP() const { return FPeerIP; }
    quint16 PeerPort() const { return FPeerPort; }

    // Sends `text` as ASCII (other characters become '?') in one datagram to an address given as text, from
    // the bound socket. When none is bound, a socket is opened for this send alone on the port last
    // listened on (DefaultPort if none), so the datagram still leaves from the server's port.
    bool Send(const QString& host, quint16 port, const QString& text, QString* error = nullptr);
    // The same for bytes as they are.
    bool SendBytes(const QHostAddress& address, quint16 port, const QByteArray& bytes, QString* error = nullptr);

    // Once set, datagrams are read and dropped unhandled, and the last peer no longer changes.
    void SetShuttingDown(bool shuttingDown) { FShuttingDown = shuttingDown; }
    bool ShuttingDown() const { return FShuttingDown; }

    // Datagrams read and dropped unhandled (too long, arrived while stopped or shutting down, or beyond the
    // backlog).
    quint64 DroppedCount() const { return FDropped; }

    ReadHandler OnUDPRead;
    // Asked after every handled datagram, so a change of peer takes effect with the next one.
    PriorityQuery PriorityPeer;

private:
    struct TDatagram {
        QByteArray Data;
        QHostAddress Sender;
        quint16 SenderPort = 0;
    };

    void ReadPending();
    void ReadSocket();
    // Queues one datagram read off the socket (`size` beyond MaxDatagramSize: cut short, dropped).
    void Queue(const char* data, qint64 size, const QHostAddress& sender, quint16 senderPort);
    // Takes the priority peer's datagrams out of the backlog when that peer has changed; true if it had.
    bool RefreshPriority();
    bool IsPriority(const QHostAddress& sender, quint16 senderPort) const;
    void Handle(const TDatagram& datagram);
    void DropQueued();
    QHostAddress ListenAddress() const;
    // A socket bound to DefaultPort in place of the current one; the current one stays when binding fails.
    bool Bind(QString* error);
    // `socket`, bound, in place of the current one.
    void Take(QUdpSocket* socket);
    void DropReadNotifier();

    QUdpSocket* FSocket = nullptr;
    QHostAddress FBindAddress;
    bool FServing = false;
    quint16 FDefaultPort = 0;
    quint16 FBoundPort = 0;
    bool FEverBound = false;
    bool FHasPeer = false;
    QHostAddress FPeerAddress;
    QString FPeerIP; // FPeerAddress as text
    quint16 FPeerPort = 0;
    bool FShuttingDown = false;
    quint64 FDropped = 0;

    QTimer* FBacklogTimer; // brings the loop back while datagrams wait
    QByteArray FReadBuffer;
    // Where the platform allows, the socket is watched and read by us alone, not through the socket object,
    // whose read notice is off after each one until it has read and looked for more itself: two more system
    // calls for every key datagram, before it is handled.
    QSocketNotifier* FReadNotifier = nullptr;
    int FReadFd = -1; // the socket's descriptor for our reads, where the platform allows
    struct TReadBatch;
    std::unique_ptr<TReadBatch> FBatch;
    std::deque<TDatagram> FPriority;
    std::deque<TDatagram> FBacklog;
    bool FHasPriority = false;
    QString FPriorityIP;
    QHostAddress FPriorityAddress;
    quint16 FPriorityPort = 0;
};

// An IPv4-mapped IPv6 address as the IPv4 address; any other as it is.
QHostAddress PlainAddress(const QHostAddress& address);

// `text` as the bytes of ASCII text: each character outside 0..127 (a surrogate pair counting as one)
// becomes '?'.
QByteArray AsciiBytes(const QString& text);
