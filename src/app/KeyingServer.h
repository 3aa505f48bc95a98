// SPDX-License-Identifier: MIT
#pragma once

// The keying service: the UDP server, the handshake and key logic, the transmit time-out and what they do to the
// board. It needs no widget; the main window shows it and forwards the user's actions to it.

#include "HandshakeHolds.h"
#include "Keying.h"
#include "Protocol2Service.h"
#include "ServerSettings.h"
#include "UdpServer.h"
#include "UsbIoBoard.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class QTimer;

class TKeyingServer : public QObject, private TKeyingEffects {
    Q_OBJECT
    Q_DISABLE_COPY(TKeyingServer)

public:
    // `clock` times the holds of addresses that guess the ID (the system's monotonic clock when empty).
    explicit TKeyingServer(QObject* parent = nullptr, THandshakeHolds::TClock clock = {});
    ~TKeyingServer() override;

    // The board key bytes go to and whose readiness the server follows; none writes nothing.
    void SetBoard(UsbIoBoard* board);
    UsbIoBoard* Board() const { return FBoard.data(); }
    bool BoardReady() const;
    // Ready, and its last write worked: only then are datagrams answered.
    bool BoardUsable() const;

    // Reads the settings file: the ID and the time-out take effect, the port is reserved and used at the next
    // start. Problems with the file go to the log; a file that is there but cannot be read or trusted keeps the
    // server from listening and is never written.
    void Load(const QString& iniFile);
    // Writes the settings in force (the port and the ID as they are to be used at the next start); false with
    // the log told why.
    bool Save();
    // Why the settings file was refused at start-up; empty when it was read (or was not there).
    QString SettingsProblem() const { return FSettingsProblem; }
    QString SettingsFile() const { return FIniFile; }
    // Applied by Load over what the file says.
    TServerOverrides Overrides;
    // Why the port could not be taken when the settings were read; empty when it was.
    QString ReserveError() const { return FReserveError; }
    // Tells that failure now, as a failed start is told (StartFailed), and not again at the next start.
    void TellReserveFailure();
    // What Save writes. The window's position, and the port and ID the operator typed in, are set here.
    TServerSettings Settings;

    // The start button's rule: with a usable board, starts listening on the settings' port unless listening
    // already; without one, stops and says so.
    void StartOrStop();
    // A device check has ended: a board taken into use first gets the release it missed; a board gone ends the
    // session held, with "STOP" to its client.
    void FollowBoard();
    // FollowBoard, then StartOrStop.
    void BoardChecked();
    bool Active() const { return Udp->Active(); }

    // Takes the key line up if the board may hold it down.
    void ReleaseKey();
    // The board window's debug mode wrote J1 by itself (`written`: the board took it). A key line set down there is
    // released at exit, and by the transmit time-out.
    void DebugWrite(uint8_t value, bool written);
    // The operator's new ID, in force at once and saved at exit; a session logged in with the old one ends.
    void ChangeID(const QString& id);
    // The end of the session: datagrams are no longer handled, the key goes up, "STOP" goes to the client and
    // the socket closes. Returns why "STOP" could not be sent, empty when it was or nobody was there. Once only.
    QString Finish();

    // The handler of every datagram the server reads (on the server's thread), and of the time-out's expiry.
    void UDPRead(const QByteArray& data, const QString& peerIP, quint16 peerPort);
    void TxTimerTimer();

    TUdpServer* const Udp;
    // Protocol 2 beside protocol 1: the sessions and the writer of their key edges.
    TProtocol2Service* const Protocol2;
    // Protocol-1 datagrams dropped because only protocol 2 is answered.
    quint64 Protocol1Dropped() const { return FProtocol1Dropped; }
    // Transmit time-out; runs only while the key is held down.
    QTimer* const TxTimer;
    // While the board's writes fail, tries a key-up write every UsbIoBoard::OpenRetryMs until one works.
    QTimer* const WriteRetry;
    TKeying Keying;
    // The transmit time-out of a key line set down in debug mode.
    QTimer* const DebugTimer;

    // Log lines of the start-up and of the start button, exactly as the operator sees them.
    static QString EmptyIDLine();
    static QString StartedLine();
    // The start line naming where the server listens: "[::1]:50004" and "192.0.2.1:50004" alike.
    static QString StartedLine(const QStringList& addresses, quint16 port);
    // The socket could not be opened: the port and the reason.
    static QString StartFailedLine(quint16 port, const QString& error);
    // SERVER/Bind is not an address: the server does not listen.
    static QString BindInvalidLine(const QString& bind);
    static QString NotReadyLine();
    // The operator's text when "STOP" could not be sent at the end.
    static QString StopFailedText(const QString& error);
    static QString StopSentLine(const QString& peerIP, quint16 peerPort);
    static QString DebugTimeOutLine();

signals:
    void LogLine(const QString& line);
    // Listening on `port` now.
    void Started(quint16 port);
    // Not listening, for want of a usable board.
    void Stopped();
    // The socket could not be opened; the operator must be told.
    void StartFailed(const QString& error);
    // The time-out took up the key line that debug mode had set down.
    void DebugKeyReleased();

private:
    bool Reply(const QString& peerIP, quint16 peerPort, const QString& text) override;
    void Log(const QString& line) override;
    bool WriteJ1(uint8_t value) override;
    void SetTimerInterval(int milliseconds) override;
    void EnableTimer() override;
    void DisableTimer() override;
    void WakeAfter(int milliseconds) override;

    // Why the settings file could not be read at start-up; while set the server never listens and the file is
    // not written, since its defaults include the empty ID that lets anyone in.
    QString FSettingsProblem;
    // Wakes the keying for the ends of quiet sessions and silent key-downs.
    QTimer* const FWakeTimer;
    // The board went or its writes failed: a session held is ended and its client told "STOP"; a protocol-2
    // client is told `event`.
    void BoardLost(qz2::TEvent event = qz2::TEvent::BoardGone);
    // A protocol-1 login took the session: a protocol-2 session ends.
    void EndProtocol2IfPeerChanged(bool wasConfirmed, const TPeer& wasPeer);
    // A protocol-2 login took the session: a protocol-1 session ends and its client is told "STOP".
    void EndProtocol1Session();
    quint64 FProtocol1Dropped = 0;
    bool FBindInvalid = false;
    QString FReserveError;
    // The port failure told last, so that retries of the same one are not told again.
    QString FToldFailure;
    void TellStartFailure(const QString& error);
    // J1 as last written by either protocol, and which wrote it.
    uint8_t FLastJ1 = 0;
    bool FLastByProtocol2 = false;
    bool WriteBoard(uint8_t value, bool byProtocol2);
    // Writes that started failing end the session and start the retries.
    void CheckWrites();
    void RetryWrites();

    // Cleared when the board goes first.
    QPointer<UsbIoBoard> FBoard;
    QString FIniFile;
    bool FFinished = false;
    // What debug mode wrote with the key line down, while its time-out runs.
    std::optional<uint8_t> FDebugByte;
    void DebugTimerTimer();
};
