#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QUdpSocket;

// Outcome of a socket operation: failures carry the socket layer's own text.
struct TUdpResult {
    bool Ok = true;
    QString Error;

    static TUdpResult Success() { return {}; }
    static TUdpResult Failure(const QString& error) { return {false, error}; }
    explicit operator bool() const { return Ok; }
};

// The keying server's UDP endpoint: one IPv4 socket listening on DefaultPort, read on the main thread.
// Replies leave from the listening socket, so clients see them coming from the port they talk to.
class TUdpServer : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TUdpServer)

public:
    // Longer datagrams never reach the handler and do not become the last peer.
    static constexpr qsizetype MaxDatagramSize = 8192;

    // Payload exactly as long as the datagram, source address as dotted-decimal text, source port.
    using ReadHandler = std::function<void(const QByteArray& data, const QString& peerIP, quint16 peerPort)>;

    explicit TUdpServer(QObject* parent = nullptr);
    ~TUdpServer() override;

    quint16 DefaultPort() const { return FDefaultPort; }
    // A larger or negative value is reduced modulo 65536 (70000 gives 4464, -1 gives 65535).
    void SetDefaultPort(int port);

    bool Active() const;
    // Opens (listening on DefaultPort, all IPv4 addresses) or closes the socket. Opening an active server
    // and closing an inactive one do nothing. A port held by another socket is a failure.
    TUdpResult SetActive(bool active);
    // The port the socket listens on now, or listened on last (what port 0 turned into); 0 if never opened.
    quint16 BoundPort() const { return FBoundPort; }

    // Source of the most recent datagram accepted for handling; kept across stop and start.
    bool HasPeer() const { return FHasPeer; }
    QString PeerIP() const { return FPeerIP; }
    quint16 PeerPort() const { return FPeerPort; }

    // Sends `text` as ASCII (other characters become '?') in one datagram to an IPv4 address given as
    // text. When inactive, a socket is opened for this send alone on the port last listened on
    // (DefaultPort if none), so the datagram still leaves from the server's port.
    TUdpResult Send(const QString& host, quint16 port, const QString& text);

    // Once set, datagrams are read and dropped unhandled, and the last peer no longer changes.
    void SetShuttingDown(bool shuttingDown) { FShuttingDown = shuttingDown; }
    bool ShuttingDown() const { return FShuttingDown; }

    // Datagrams read and dropped unhandled (too long, or arrived while shutting down).
    quint64 DroppedCount() const { return FDropped; }

    ReadHandler OnUDPRead;

private:
    void ReadPending();

    QUdpSocket* FSocket = nullptr;
    quint16 FDefaultPort = 0;
    quint16 FBoundPort = 0;
    bool FEverBound = false;
    bool FHasPeer = false;
    QHostAddress FPeerAddress;
    QString FPeerIP; // FPeerAddress as text
    quint16 FPeerPort = 0;
    bool FShuttingDown = false;
    quint64 FDropped = 0;
};

// `text` as the bytes of ASCII text: each character outside 0..127 (a surrogate pair counting as one)
// becomes '?'.
QByteArray AsciiBytes(const QString& text);
