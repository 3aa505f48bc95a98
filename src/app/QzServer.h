#pragma once

#include "Keying.h"
#include "LogMemo.h"
#include "UdpServer.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

// The main window: the log, the UDP server and the keying of the board's port J1.
class TQZ_MainForm : public QWidget, private TKeyingEffects {
    Q_OBJECT
    Q_DISABLE_COPY(TQZ_MainForm)

public:
    static constexpr quint16 DefaultUdpPort = 50004;

    explicit TQZ_MainForm(QWidget* parent = nullptr);
    ~TQZ_MainForm() override;

    TUdpServer* IdUDPServer1;
    TLogMemo* Memo1;
    // Transmit time-out; runs only while the key is held down by repeated key datagrams.
    QTimer* TxTimer;

    // The handshake and key state; the fields below are its members under the window's names.
    TKeying Keying;
    QString& ID;
    bool& ID_confirm;
    int& Key;
    int& BfKey;
    int& TxTimeOut;
    bool& ForceOff;

    // Handler of every datagram the server reads (main thread).
    void IdUDPServer1UDPRead(const QByteArray& AData, const QString& PeerIP, quint16 PeerPort);
    void TxTimerTimer();

private:
    bool Reply(const QString& peerIP, quint16 peerPort, const QString& text) override;
    void Log(const QString& line) override;
    void WriteJ1(uint8_t value) override;
    void SetTimerInterval(int milliseconds) override;
    void EnableTimer() override;
    void DisableTimer() override;
};

// The one main window, created at start-up.
extern TQZ_MainForm* QZ_MainForm;
