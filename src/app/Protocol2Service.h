// SPDX-License-Identifier: MIT
#pragma once

// Protocol 2 inside the keying service: the sessions, the key derived from the ID, and the writer that puts each
// key edge on the board at its due time. It lives on the keying service's thread and needs no widget.

#include "Dispatch.h"
#include "Playout.h"
#include "SessionServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <thread>

class QTimer;

class TProtocol2Service : public QObject, private qz2::TServerEffects {
    Q_OBJECT
    Q_DISABLE_COPY(TProtocol2Service)

public:
    // What the service needs of the keying service around it; every call comes on its thread.
    struct TBoardAccess {
        std::function<bool()> Usable;       // ready, and its last write worked
        std::function<bool(uint8_t)> Write; // J1; false when it did not reach the board
        std::function<uint8_t()> Written;   // J1 as last written, by either protocol
        std::function<bool()> WrittenByUs;  // and that write was protocol 2's
        std::function<void(const QByteArray&, const QHostAddress&, quint16)> Send;
    };

    TProtocol2Service(TBoardAccess board, QObject* parent = nullptr);
    ~TProtocol2Service() override;

    // The settings and the ID: the login key is derived anew, away from this thread, when the ID or the
    // derivation's limits change; until it is there protocol-2 datagrams are dropped unanswered.
    void Configure(const qz2::TProtocol2Settings& settings, const QString& id, int txTimeOutSeconds);
    // The derivation's limits; the server's are libsodium's moderate ones.
    uint32_t OpsLimit = 3;
    uint32_t MemKiB = 256 * 1024;
    bool KeyReady() const { return FKeyReady; }
    // Protocol 2 is answered, or never will be in this run (off, or its key could not be derived).
    bool Settled() const { return FKeyReady || !FSettings.Enabled || FKeyFailed; }

    // One datagram that carries the magic prefix.
    void Handle(const QByteArray& data, const QHostAddress& from, quint16 port);
    // Tells the session's client at once; the key is let go on every event but an answer.
    void Notify(qz2::TEvent event);
    // Ends a session that a protocol-1 login has taken over; its client is told.
    void EndForOtherProtocol();
    // Control is being lost (the program ends): the edges not yet due are dropped and the key goes up now.
    void ReleaseKey();
    // The server is going away: the key goes up, the client is told, nothing more is written.
    void Finish();

    bool HasSession() const { return FSessions && FSessions->HasSession(); }
    // Where the session's client is now.
    std::optional<std::pair<QHostAddress, quint16>> SessionPeer() const;
    bool TimeOutFired() const { return FTimeOutFired; }
    qz2::TDropCounts Drops() const { return FSessions ? FSessions->Drops() : qz2::TDropCounts{}; }
    // Datagrams dropped because the login key was not derived yet.
    quint64 DroppedBeforeKey() const { return FDroppedBeforeKey; }

    static qz2::TPeer PeerOf(const QHostAddress& address, quint16 port);
    static QHostAddress AddressOf(const qz2::TPeer& peer);

    // Log lines of this service, in the language shown.
    static QString KeyFailedLine();
    static QString TakenOverLine();

signals:
    void LogLine(const QString& line);
    // A protocol-2 login has begun a session: a protocol-1 session must end.
    void SessionBegan();
    // Settled() has become true.
    void SettledNow();

private:
    int64_t NowUs() const override;
    void Reply(const qz2::TPeer& to, const qz2::TBytes& datagram) override;
    void ScheduleWrite(int64_t dueUs, uint8_t byte) override;
    void CancelWrites() override;
    qz2::TBoardState Board() const override;
    void Log(const QString& line) override;

    // On this thread, when the writer has found edges due.
    void WriteDue();
    void Write(uint8_t byte);
    void TimeOutExpired();
    void WriterLoop();
    void KeyDerived(quint64 generation, bool ok, const qz2::TKey& key, const qz2::TSalt& salt);

    TBoardAccess FBoard;
    qz2::TProtocol2Settings FSettings;
    // Made once the login key is there.
    std::unique_ptr<qz2::TSessionServer> FSessions;
    qz2::TPlayoutScheduler FQueue;
    QTimer* const FTick;
    QTimer* const FTimeOut;
    int FTxTimeOut = 0;
    bool FTimeOutFired = false;
    bool FKeyDown = false;
    bool FFinished = false;
    bool FKeyReady = false;
    bool FKeyFailed = false;
    QString FId;
    quint64 FKeyGeneration = 0;
    quint64 FDroppedBeforeKey = 0;
    std::optional<uint32_t> FLastSession;

    std::atomic<bool> FStop{false};
    std::atomic<bool> FPosted{false};
    std::thread FWriter;
    std::thread FDeriver;
};
