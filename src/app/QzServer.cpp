#include "QzServer.h"

#include "USB_IO_Cnt.h"

TQZ_MainForm* QZ_MainForm = nullptr;

TQZ_MainForm::TQZ_MainForm(QWidget* parent)
    : QWidget(parent), IdUDPServer1(new TUdpServer(this)), Memo1(new TLogMemo(this)), TxTimer(new QTimer(this)),
      Keying(*this), ID(Keying.ID), ID_confirm(Keying.ID_confirm), Key(Keying.Key), BfKey(Keying.BfKey),
      TxTimeOut(Keying.TxTimeOut), ForceOff(Keying.ForceOff) {
    IdUDPServer1->SetDefaultPort(DefaultUdpPort);
    IdUDPServer1->OnUDPRead = [this](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        IdUDPServer1UDPRead(data, peerIP, peerPort);
    };

    TxTimer->setSingleShot(false);
    TxTimer->setTimerType(Qt::PreciseTimer);
    TxTimer->setInterval(1000);
    connect(TxTimer, &QTimer::timeout, this, &TQZ_MainForm::TxTimerTimer);
}

TQZ_MainForm::~TQZ_MainForm() = default;

void TQZ_MainForm::IdUDPServer1UDPRead(const QByteArray& AData, const QString& PeerIP, quint16 PeerPort) {
    Keying.HandleDatagram(AData, PeerIP, PeerPort);
}

void TQZ_MainForm::TxTimerTimer() {
    try {
        Keying.TimerExpired();
    } catch (...) {
        // Nothing may escape the event loop; the next expiry or key datagram tries again.
    }
}

bool TQZ_MainForm::Reply(const QString& peerIP, quint16 peerPort, const QString& text) {
    return static_cast<bool>(IdUDPServer1->Send(peerIP, peerPort, text));
}

void TQZ_MainForm::Log(const QString& line) {
    Memo1->Add(line);
}

void TQZ_MainForm::WriteJ1(uint8_t value) {
    // Without a usable board nothing is written; keying goes on regardless.
    if (USB_IO) {
        USB_IO->IOWrite(value);
    }
}

void TQZ_MainForm::SetTimerInterval(int milliseconds) {
    // QTimer restarts on every setInterval(); only a changed interval may do that.
    if (TxTimer->interval() != milliseconds) {
        TxTimer->setInterval(milliseconds);
    }
}

void TQZ_MainForm::EnableTimer() {
    // start() would begin a new period; a running time-out must keep counting from its first repeat.
    if (!TxTimer->isActive()) {
        TxTimer->start();
    }
}

void TQZ_MainForm::DisableTimer() {
    TxTimer->stop();
}
