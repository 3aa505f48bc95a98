// SPDX-License-Identifier: MIT
#include "Protocol2Service.h"

#include "Keying.h"
#include "Wire.h"

#include <QTimer>

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <cstring>

namespace {
// The writer waits this long at most between looks at the queue, so that a stop is never missed for long.
constexpr int64_t IdleWaitUs = 200'000;

// Keys derived in this process, by ID and limits: a service made again for the same ID (a program runs one; tests
// make many) takes the key with its salt instead of hashing for another second.
struct TDerived {
    qz2::TSalt Salt{};
    qz2::TKey Key{};
};
using TDerivedKeys = std::map<std::tuple<QByteArray, uint32_t, uint32_t>, TDerived>;
std::mutex DerivedMutex;
TDerivedKeys& DerivedKeys() {
    static TDerivedKeys keys;
    return keys;
}
} // namespace

QString TProtocol2Service::KeyFailedLine() {
    return tr("プロトコル2の鍵を用意できません。プロトコル2は使えません");
}

QString TProtocol2Service::TakenOverLine() {
    return tr("プロトコル1の接続に切り替わりました");
}

TProtocol2Service::TProtocol2Service(TBoardAccess board, QObject* parent)
    : QObject(parent), FBoard(std::move(board)), FTick(new QTimer(this)), FTimeOut(new QTimer(this)) {
    FTick->setInterval(100);
    connect(FTick, &QTimer::timeout, this, [this] {
        if (FSessions)
            FSessions->Tick();
    });
    FTimeOut->setSingleShot(true);
    FTimeOut->setTimerType(Qt::PreciseTimer);
    connect(FTimeOut, &QTimer::timeout, this, &TProtocol2Service::TimeOutExpired);
    FWriter = std::thread([this] { WriterLoop(); });
}

TProtocol2Service::~TProtocol2Service() {
    FStop = true;
    FQueue.Wake();
    FWriter.join();
    if (FDeriver.joinable())
        FDeriver.join();
}

void TProtocol2Service::Configure(const qz2::TProtocol2Settings& settings, const QString& id, int txTimeOutSeconds) {
    FSettings = settings.Normalised();
    FTxTimeOut = txTimeOutSeconds;
    if (!FSettings.Enabled) {
        FSessions.reset();
        FKeyReady = false;
        FTick->stop();
        return;
    }
    if (FKeyReady && id == FId && FSessions)
        return;
    FId = id;
    FKeyReady = false;
    FKeyFailed = false;
    if (FSessions)
        FSessions->EndSession(QStringLiteral("the ID changed"), true);
    FSessions.reset();
    FTick->stop();
    // A memory-hard hash takes a good part of a second: the service answers protocol 1 meanwhile.
    if (FDeriver.joinable())
        FDeriver.join();
    const quint64 generation = ++FKeyGeneration;
    const QByteArray utf8 = id.toUtf8();
    const uint32_t ops = OpsLimit;
    const uint32_t mem = MemKiB;
    {
        const std::lock_guard lock(DerivedMutex);
        const auto known = DerivedKeys().find({utf8, ops, mem});
        if (known != DerivedKeys().end()) {
            KeyDerived(generation, true, known->second.Key, known->second.Salt);
            return;
        }
    }
    FDeriver = std::thread([this, generation, utf8, ops, mem] {
        qz2::TSalt salt{};
        qz2::RandomBytes(salt);
        qz2::TKey key{};
        const bool ok = qz2::DeriveLoginKey(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), salt,
                                            ops, mem, key);
        if (ok) {
            const std::lock_guard lock(DerivedMutex);
            DerivedKeys()[{utf8, ops, mem}] = {salt, key};
        }
        QMetaObject::invokeMethod(
            this, [this, generation, ok, key, salt] { KeyDerived(generation, ok, key, salt); }, Qt::QueuedConnection);
    });
}

void TProtocol2Service::KeyDerived(quint64 generation, bool ok, const qz2::TKey& key, const qz2::TSalt& salt) {
    if (generation != FKeyGeneration || FFinished)
        return;
    if (!ok) {
        FKeyFailed = true;
        emit LogLine(KeyFailedLine());
        emit SettledNow();
        return;
    }
    qz2::TServerConfig config;
    config.LoginKey = key;
    config.Salt = salt;
    config.OpsLimit = OpsLimit;
    config.MemKiB = MemKiB;
    config.PlayoutDefaultMs = FSettings.PlayoutMs;
    config.PlayoutMinMs = FSettings.PlayoutMinMs;
    config.PlayoutMaxMs = FSettings.PlayoutMaxMs;
    qz2::TServerEffects& effects = *this;
    FSessions = std::make_unique<qz2::TSessionServer>(config, effects);
    FKeyReady = true;
    FTick->start();
    emit SettledNow();
}

qz2::TPeer TProtocol2Service::PeerOf(const QHostAddress& address, quint16 port) {
    qz2::TPeer peer;
    peer.Port = port;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        peer.Address[10] = 0xFF;
        peer.Address[11] = 0xFF;
        peer.Address[12] = static_cast<uint8_t>(v4 >> 24);
        peer.Address[13] = static_cast<uint8_t>(v4 >> 16);
        peer.Address[14] = static_cast<uint8_t>(v4 >> 8);
        peer.Address[15] = static_cast<uint8_t>(v4);
        return peer;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(peer.Address.data(), v6.c, peer.Address.size());
    return peer;
}

QHostAddress TProtocol2Service::AddressOf(const qz2::TPeer& peer) {
    if (peer.IsIPv4()) {
        const uint8_t* a = peer.Address.data() + 12;
        return QHostAddress((quint32{a[0]} << 24) | (quint32{a[1]} << 16) | (quint32{a[2]} << 8) | a[3]);
    }
    Q_IPV6ADDR v6;
    std::memcpy(v6.c, peer.Address.data(), peer.Address.size());
    return QHostAddress(v6);
}

std::optional<std::pair<QHostAddress, quint16>> TProtocol2Service::SessionPeer() const {
    if (!FSessions)
        return std::nullopt;
    const std::optional<qz2::TPeer> peer = FSessions->SessionPeer();
    if (!peer)
        return std::nullopt;
    return std::pair(AddressOf(*peer), peer->Port);
}

void TProtocol2Service::Handle(const QByteArray& data, const QHostAddress& from, quint16 port) {
    if (FFinished)
        return;
    if (!FSessions) {
        ++FDroppedBeforeKey;
        return;
    }
    FSessions->Handle(std::span(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())),
                      PeerOf(from, port));
    // A new session is the one keying peer: protocol 1's ends.
    const std::optional<uint32_t> number = FSessions->SessionNumber();
    if (number && number != FLastSession)
        emit SessionBegan();
    FLastSession = number;
}

void TProtocol2Service::Notify(qz2::TEvent event) {
    if (!FSessions || !FSessions->HasSession())
        return;
    FSessions->Notify(event);
    FLastSession = FSessions->SessionNumber();
}

void TProtocol2Service::EndForOtherProtocol() {
    if (!FSessions || !FSessions->HasSession())
        return;
    FSessions->EndSession(QStringLiteral("taken over by a protocol-1 login"), true);
    FLastSession.reset();
    // The release goes out now, before the new client's first key byte can.
    WriteDue();
    emit LogLine(TakenOverLine());
}

void TProtocol2Service::ReleaseKey() {
    FQueue.Clear();
    const uint8_t written = FBoard.Written ? FBoard.Written() : uint8_t{0};
    // A key protocol 1 holds is protocol 1's to release.
    if ((written & 1u) && FBoard.WrittenByUs && FBoard.WrittenByUs() && FBoard.Write)
        FBoard.Write(static_cast<uint8_t>(written & ~1u));
}

void TProtocol2Service::Finish() {
    if (FFinished)
        return;
    if (FSessions)
        FSessions->Notify(qz2::TEvent::Stop);
    // The release the session scheduled is written now: nothing is written after this.
    WriteDue();
    FQueue.Clear();
    FFinished = true;
    FTick->stop();
    FTimeOut->stop();
}

int64_t TProtocol2Service::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TProtocol2Service::Reply(const qz2::TPeer& to, const qz2::TBytes& datagram) {
    if (FBoard.Send)
        FBoard.Send(QByteArray(reinterpret_cast<const char*>(datagram.data()), static_cast<qsizetype>(datagram.size())),
                    AddressOf(to), to.Port);
}

void TProtocol2Service::ScheduleWrite(int64_t dueUs, uint8_t byte) {
    if (FFinished)
        return;
    FQueue.Push({dueUs, byte, 0});
}

void TProtocol2Service::CancelWrites() {
    FQueue.Clear();
}

qz2::TBoardState TProtocol2Service::Board() const {
    return {FBoard.Usable && FBoard.Usable(), FBoard.Written ? FBoard.Written() : uint8_t{0}, FTimeOutFired};
}

void TProtocol2Service::Log(const QString& line) {
    emit LogLine(line);
}

// The writer thread keeps the time; the board, which belongs to this thread, is written as soon as an edge is
// due, without a timer of this thread's event loop in between.
void TProtocol2Service::WriterLoop() {
    const auto now = [this] { return NowUs(); };
    while (!FStop) {
        const std::optional<int64_t> next = FQueue.NextDueUs();
        const int64_t at = now();
        if (!next) {
            FQueue.WaitUntil(at + IdleWaitUs, now);
            continue;
        }
        if (*next > at) {
            FQueue.WaitUntil(std::min(*next, at + IdleWaitUs), now);
            continue;
        }
        if (!FPosted.exchange(true))
            QMetaObject::invokeMethod(this, &TProtocol2Service::WriteDue, Qt::QueuedConnection);
        // WriteDue wakes the writer once it has taken what was due.
        FQueue.WaitUntil(at + IdleWaitUs, now);
    }
}

void TProtocol2Service::WriteDue() {
    FPosted = false;
    for (const qz2::TScheduledWrite& write : FQueue.TakeDue(NowUs()))
        Write(write.Byte);
    FQueue.Wake();
}

void TProtocol2Service::Write(uint8_t byte) {
    // The transmit time-out holds as in protocol 1: from the first key-down until a key-up, and once fired,
    // key-downs are written with the key up until a key-up comes.
    if (byte & 1u) {
        if (!FKeyDown) {
            FKeyDown = true;
            if (FTxTimeOut > 0)
                FTimeOut->start(FTxTimeOut * 1000);
        }
        if (FTimeOutFired)
            byte &= static_cast<uint8_t>(~1u);
    } else {
        FKeyDown = false;
        FTimeOutFired = false;
        FTimeOut->stop();
    }
    // A failing write is seen by the keying service, which tells the client.
    if (FBoard.Write)
        FBoard.Write(byte);
}

void TProtocol2Service::TimeOutExpired() {
    if (!FKeyDown)
        return;
    FTimeOutFired = true;
    const uint8_t written = FBoard.Written ? FBoard.Written() : uint8_t{0};
    if (FBoard.Write)
        FBoard.Write(static_cast<uint8_t>(written & ~1u));
    emit LogLine(TKeying::TimeOutLine());
}
