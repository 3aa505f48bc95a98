// SPDX-License-Identifier: MIT
#include "KeyingServer.h"

#include "IniFiles.h"
#include "QzProtocol.h"

#include <QTimer>

#include <span>

#include <optional>
#include <utility>

namespace {
// Runs a handler so that nothing thrown inside it can reach the event loop.
template <typename F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        // The event is dropped; the server goes on.
    }
}
} // namespace

QString TKeyingServer::EmptyIDLine() {
    return tr("IDが空です。誰でも接続できます");
}

QString TKeyingServer::StartedLine() {
    return tr("起動しました");
}

QString TKeyingServer::StartedLine(const QStringList& addresses, quint16 port) {
    return tr("起動しました（ポート %1: %2）").arg(port).arg(addresses.join(QStringLiteral(", ")));
}

QString TKeyingServer::StartFailedLine(quint16 port, const QString& error) {
    return tr("ポート %1 を開けません: %2").arg(port).arg(error);
}

QString TKeyingServer::BindInvalidLine(const QString& bind) {
    return tr("Bind の値 %1 はIPアドレスではないため、接続を受け付けません").arg(bind);
}

QString TKeyingServer::NotReadyLine() {
    return tr("USB-IO は準備できていません");
}

QString TKeyingServer::StopFailedText(const QString& error) {
    return tr("STOP を送信できませんでした: %1").arg(error);
}

QString TKeyingServer::StopSentLine(const QString& peerIP, quint16 peerPort) {
    return tr("STOP を %1:%2 に送信しました").arg(peerIP).arg(peerPort);
}

QString TKeyingServer::DebugTimeOutLine() {
    return tr("送信タイムアウトでデバッグモードの J1-0 を LOW にしました");
}

TKeyingServer::TKeyingServer(QObject* parent, THandshakeHolds::TClock clock)
    : QObject(parent), Udp(new TUdpServer(this)),
      Protocol2(new TProtocol2Service(
          {[this] { return BoardUsable(); },
           [this](uint8_t byte) {
               // Edges are written away from any datagram: a failure is followed up here.
               const bool written = WriteBoard(byte, true);
               if (!written)
                   CheckWrites();
               return written;
           },
           [this] { return FLastJ1; }, [this] { return FLastByProtocol2; },
           [this](const QByteArray& bytes, const QHostAddress& to, quint16 port) { Udp->SendBytes(to, port, bytes); }},
          this)),
      TxTimer(new QTimer(this)), WriteRetry(new QTimer(this)), Keying(*this, std::move(clock)),
      DebugTimer(new QTimer(this)), FWakeTimer(new QTimer(this)) {
    Udp->setObjectName(QStringLiteral("IdUDPServer1"));
    Udp->SetDefaultPort(QzProtocol::DefaultPort);
    Udp->OnUDPRead = [this](const QByteArray& data, const QString& peerIP, quint16 peerPort) {
        UDPRead(data, peerIP, peerPort);
    };
    // The client that keys is never kept waiting behind other sources' handshakes.
    Udp->PriorityPeer = [this](QString& peerIP, quint16& peerPort) {
        if (!Keying.ID_confirm) {
            const auto peer = Protocol2->SessionPeer();
            if (!peer)
                return false;
            peerIP = peer->first.toString();
            peerPort = peer->second;
            return true;
        }
        peerIP = Keying.ConfirmedPeer.IP;
        peerPort = Keying.ConfirmedPeer.Port;
        return true;
    };

    connect(Protocol2, &TProtocol2Service::LogLine, this, &TKeyingServer::LogLine);
    // One keying peer across both protocols: the latest login takes the key, whichever protocol it speaks.
    connect(Protocol2, &TProtocol2Service::SessionBegan, this, [this] { EndProtocol1Session(); });

    TxTimer->setObjectName(QStringLiteral("TxTimer"));
    TxTimer->setSingleShot(false);
    TxTimer->setTimerType(Qt::PreciseTimer);
    TxTimer->setInterval(1000);
    connect(TxTimer, &QTimer::timeout, this, &TKeyingServer::TxTimerTimer);

    FWakeTimer->setSingleShot(true);
    connect(FWakeTimer, &QTimer::timeout, this, [this] { Guarded([this] { Keying.Wake(); }); });

    DebugTimer->setSingleShot(true);
    DebugTimer->setTimerType(Qt::PreciseTimer);
    connect(DebugTimer, &QTimer::timeout, this, &TKeyingServer::DebugTimerTimer);

    WriteRetry->setSingleShot(true);
    WriteRetry->setInterval(UsbIoBoard::OpenRetryMs);
    connect(WriteRetry, &QTimer::timeout, this, &TKeyingServer::RetryWrites);
}

TKeyingServer::~TKeyingServer() = default;

void TKeyingServer::SetBoard(UsbIoBoard* board) {
    FBoard = board;
}

bool TKeyingServer::BoardReady() const {
    return FBoard != nullptr && FBoard->Ready();
}

bool TKeyingServer::BoardUsable() const {
    return BoardReady() && !FBoard->WritesFailing();
}

void TKeyingServer::Load(const QString& iniFile) {
    FIniFile = iniFile;
    Settings = ReadServerSettings(iniFile);
    if (Overrides.Port) {
        Settings.Port = *Overrides.Port;
        Settings.PortNote.clear();
    }
    if (Overrides.ID)
        Settings.ID = *Overrides.ID;
    if (Overrides.TxTimeOut)
        Settings.TxTimeOut = *Overrides.TxTimeOut;
    const TTxTimeOutSetting timeOut = CheckTxTimeOut(Settings.TxTimeOut, TServerSettings::DefaultTxTimeOut);
    Keying.ID = Settings.ID;
    Keying.TxTimeOut = timeOut.Seconds;
    Keying.SessionIdle = Settings.SessionIdle;
    Keying.SilenceMs = Settings.SilenceMs;
    Keying.ID_confirm = false;
    // The defaults above would stand in for a file that is there but cannot be read, the empty ID among them.
    FSettingsProblem = IniReadProblem(iniFile);
    if (!FSettingsProblem.isEmpty())
        emit LogLine(SettingsRefusedLine(iniFile, FSettingsProblem));
    if (!Settings.PortNote.isEmpty())
        emit LogLine(Settings.PortNote);
    if (!timeOut.Note.isEmpty())
        emit LogLine(timeOut.Note);
    // The default on a first start: an empty datagram from anyone confirms.
    if (Keying.ID.isEmpty())
        emit LogLine(EmptyIDLine());
    // The port is ours from the start, before any board is found; a failure shows when the server starts.
    Udp->SetDefaultPort(Settings.Port);
    if (!Settings.Bind.isEmpty() && Udp->BindAddress().isNull()) {
        // Listening everywhere would be the opposite of what the operator asked for.
        FBindInvalid = QHostAddress(Settings.Bind).isNull();
        if (FBindInvalid)
            emit LogLine(BindInvalidLine(Settings.Bind));
        else
            Udp->SetBindAddress(QHostAddress(Settings.Bind));
    }
    if (FSettingsProblem.isEmpty() && !FBindInvalid) {
        // A failure is told when the server starts; a program without a window may end at once instead.
        const TUdpResult reserved = Udp->Reserve();
        FReserveError = reserved ? QString() : reserved.Error;
        Protocol2->Configure(Settings.Protocol2, Keying.ID, Keying.TxTimeOut);
    }
}

bool TKeyingServer::Save() {
    // The time-out is the one in force; the port and the ID are those the next start will use.
    Settings.TxTimeOut = Keying.TxTimeOut;
    if (!FSettingsProblem.isEmpty())
        return false;
    QString error;
    if (WriteServerSettings(FIniFile, Settings, &error))
        return true;
    emit LogLine(IniSaveFailedLine(FIniFile, error));
    return false;
}

void TKeyingServer::StartOrStop() {
    if (BoardReady()) {
        // A running server is never stopped by this, and none is started without its settings.
        if (Udp->Active() || !FSettingsProblem.isEmpty() || FBindInvalid)
            return;
        Udp->SetDefaultPort(Settings.Port);
        const TUdpResult opened = Udp->SetActive(true);
        if (!opened) {
            TellStartFailure(opened.Error);
            return;
        }
        FToldFailure.clear();
        QStringList addresses;
        for (const QHostAddress& address : Udp->ListeningAddresses())
            addresses << (address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(address.toString())
                              : address.toString());
        emit LogLine(StartedLine(addresses, Udp->BoundPort()));
        emit Started(Udp->DefaultPort());
        return;
    }
    Udp->SetActive(false);
    emit LogLine(NotReadyLine());
    emit Stopped();
}

void TKeyingServer::TellReserveFailure() {
    if (!FReserveError.isEmpty())
        TellStartFailure(FReserveError);
}

void TKeyingServer::TellStartFailure(const QString& error) {
    const QString line = StartFailedLine(Udp->DefaultPort(), error);
    if (line == FToldFailure)
        return;
    FToldFailure = line;
    emit LogLine(line);
    emit StartFailed(error);
}

void TKeyingServer::FollowBoard() {
    // A board taken into use first gets the release that could not reach the board before it.
    if (BoardReady())
        Guarded([this] { Keying.BoardReady(); });
    else
        BoardLost();
}

void TKeyingServer::BoardChecked() {
    FollowBoard();
    StartOrStop();
}

void TKeyingServer::ReleaseKey() {
    Guarded([this] {
        Protocol2->ReleaseKey();
        Keying.ReleaseKey();
    });
}

QString TKeyingServer::Finish() {
    if (FFinished)
        return {};
    FFinished = true;
    Udp->SetShuttingDown(true);
    Guarded([this] { Protocol2->Finish(); });
    ReleaseKey();
    Guarded([this] { Keying.DropSession(TKeying::TSessionEnd::Exit); });
    QString stopFailure;
    if (const std::optional<TPeer> peer = Keying.StopPeer()) {
        const TUdpResult sent = Udp->Send(peer->IP, peer->Port, QString::fromLatin1(QzProtocol::ReplyStop));
        if (sent)
            emit LogLine(StopSentLine(peer->IP, peer->Port));
        else
            stopFailure = sent.Error;
    }
    Udp->SetActive(false);
    return stopFailure;
}

void TKeyingServer::DebugWrite(uint8_t value, bool written) {
    if (FFinished)
        return;
    Guarded([&] { Keying.NoteOutsideWrite(value, written); });
    if (!QzProtocol::IsKeyDown(value) || Keying.TxTimeOut == 0) {
        FDebugByte.reset();
        DebugTimer->stop();
        return;
    }
    // Other bits changed while the key is down keep the period that runs.
    const bool running = FDebugByte.has_value() && DebugTimer->isActive();
    FDebugByte = value;
    if (!running)
        DebugTimer->start(TxTimerInterval(Keying.TxTimeOut));
}

void TKeyingServer::DebugTimerTimer() {
    const std::optional<uint8_t> debugByte = std::exchange(FDebugByte, std::nullopt);
    // A client that keyed since then owns the line, and its own time-out.
    if (!debugByte || Keying.LastWritten != debugByte)
        return;
    if (FBoard)
        FBoard->TxPortJ1 = QzProtocol::KeyUp(FBoard->TxPortJ1);
    ReleaseKey();
    emit LogLine(DebugTimeOutLine());
    emit DebugKeyReleased();
}

void TKeyingServer::ChangeID(const QString& id) {
    if (FFinished)
        return;
    Settings.ID = id;
    if (id == Keying.ID)
        return;
    Guarded([this, &id] { Keying.ChangeID(id); });
    if (id.isEmpty())
        emit LogLine(EmptyIDLine());
    // The old session's key-up may not have reached the board.
    CheckWrites();
}

void TKeyingServer::UDPRead(const QByteArray& data, const QString& peerIP, quint16 peerPort) {
    // An "OK" promises a board that takes the key; without one nobody is answered.
    CheckWrites();
    if (!BoardUsable()) {
        // The session may outlive a board nobody has reported gone yet.
        BoardLost(BoardReady() ? qz2::TEvent::WriteFailed : qz2::TEvent::BoardGone);
        return;
    }
    const QByteArray::size_type size = data.size();
    switch (qz2::RouteOf(Settings.Protocol2,
                         std::span(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(size)))) {
    case qz2::TRoute::Protocol2:
        Protocol2->Handle(data, QHostAddress(peerIP), peerPort);
        break;
    case qz2::TRoute::Dropped:
        ++FProtocol1Dropped;
        break;
    case qz2::TRoute::Protocol1: {
        const bool wasConfirmed = Keying.ID_confirm;
        const TPeer wasPeer = Keying.ConfirmedPeer;
        Keying.HandleDatagram(data, peerIP, peerPort);
        EndProtocol2IfPeerChanged(wasConfirmed, wasPeer);
        break;
    }
    }
    CheckWrites();
}

void TKeyingServer::EndProtocol2IfPeerChanged(bool wasConfirmed, const TPeer& wasPeer) {
    if (Keying.ID_confirm && (!wasConfirmed || !(wasPeer == Keying.ConfirmedPeer)))
        Protocol2->EndForOtherProtocol();
}

void TKeyingServer::EndProtocol1Session() {
    std::optional<TPeer> peer;
    Guarded([this, &peer] { peer = Keying.DropSession(); });
    if (!peer)
        return;
    const TUdpResult sent = Udp->Send(peer->IP, peer->Port, QString::fromLatin1(QzProtocol::ReplyStop));
    emit LogLine(sent ? StopSentLine(peer->IP, peer->Port) : StopFailedText(sent.Error));
}

void TKeyingServer::TxTimerTimer() {
    // Nothing may escape the event loop; the next expiry or key datagram tries again.
    Guarded([this] { Keying.TimerExpired(); });
    CheckWrites();
}

void TKeyingServer::BoardLost(qz2::TEvent event) {
    Guarded([this, event] { Protocol2->Notify(event); });
    EndProtocol1Session();
}

void TKeyingServer::CheckWrites() {
    if (!BoardReady() || !FBoard->WritesFailing())
        return;
    BoardLost(qz2::TEvent::WriteFailed);
    if (!WriteRetry->isActive())
        WriteRetry->start();
}

void TKeyingServer::RetryWrites() {
    // A board that has gone is followed by its device check instead.
    if (!BoardReady() || !FBoard->WritesFailing())
        return;
    // Only ever a key-up: the release that did not get through, else the last byte with the key up.
    Guarded([this] {
        if (Keying.PendingRelease)
            Keying.BoardReady();
        else
            FBoard->IOWrite(QzProtocol::KeyUp(Keying.LastWritten.value_or(0)));
    });
    if (FBoard->WritesFailing())
        WriteRetry->start();
}

bool TKeyingServer::Reply(const QString& peerIP, quint16 peerPort, const QString& text) {
    return static_cast<bool>(Udp->Send(peerIP, peerPort, text));
}

void TKeyingServer::Log(const QString& line) {
    emit LogLine(line);
}

bool TKeyingServer::WriteJ1(uint8_t value) {
    // Without a usable board nothing is written; keying goes on regardless and remembers what was lost.
    return WriteBoard(value, false);
}

bool TKeyingServer::WriteBoard(uint8_t value, bool byProtocol2) {
    if (FBoard == nullptr || !FBoard->IOWrite(value))
        return false;
    FLastJ1 = value;
    FLastByProtocol2 = byProtocol2;
    return true;
}

void TKeyingServer::SetTimerInterval(int milliseconds) {
    // QTimer restarts on every setInterval(); only a changed interval may do that.
    if (TxTimer->interval() != milliseconds) {
        TxTimer->setInterval(milliseconds);
    }
}

void TKeyingServer::EnableTimer() {
    // start() would begin a new period; a running time-out must keep counting from its first repeat.
    if (!TxTimer->isActive()) {
        TxTimer->start();
    }
}

void TKeyingServer::DisableTimer() {
    TxTimer->stop();
}

void TKeyingServer::WakeAfter(int milliseconds) {
    FWakeTimer->start(milliseconds);
}
