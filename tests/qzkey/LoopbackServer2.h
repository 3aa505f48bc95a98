// SPDX-License-Identifier: MIT
#pragma once

// A stand-in for a protocol-2 server on loopback (IPv4 or IPv6), on a thread of its own: the library's session
// logic behind a real socket, with a board that records the bytes scheduled for it. It can report the board
// absent, send a notice once a number of edges has come, or stay silent.

#include "SessionServer.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// Runs a TSessionServer on a thread of its own; the test thread sees it only through fields
// guarded by FMutex and woken through FChanged.
class TLoopbackServer2 {
public:
    struct TOptions {
        QByteArray ID;
        QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
        bool BoardReady = true;
        // Counted in bytes written to the board and checked after each handled datagram; the
        // notice goes out at most once.
        int NoticeAfterWrites = 0; // 0: never
        // SessionEnded is not sent through Notify: Run ends the session with EndSession instead.
        qz2::TEvent Notice = qz2::TEvent::Stop;
    };

    explicit TLoopbackServer2(TOptions options) : FOptions(std::move(options)) {
        // A fresh random salt for each instance, so no two servers in a test run share a login
        // key.
        qz2::RandomBytes(FConfig.Salt);
        // The least a client accepts, so that the tests stay quick.
        FConfig.OpsLimit = qz2::MinOpsLimit;
        FConfig.MemKiB = qz2::MinMemKiB;
        // Derived here, before the thread starts, so Run reads FConfig with no lock and sees it
        // complete.
        qz2::DeriveLoginKey(std::string_view(FOptions.ID.constData(), size_t(FOptions.ID.size())), FConfig.Salt,
                            FConfig.OpsLimit, FConfig.MemKiB, FConfig.LoginKey);
        // The lock is held while the thread starts and is released inside wait, so Run's notify
        // cannot be missed and Port() is set when the constructor returns; it is 0 if bind failed.
        std::unique_lock lock(FMutex);
        FThread = std::thread([this] { Run(); });
        FChanged.wait(lock, [this] { return FStarted; });
    }
    ~TLoopbackServer2() {
        // Run looks at FQuit after each wait of at most 20 ms and after each batch of datagrams,
        // so join returns soon after.
        FQuit.store(true);
        FThread.join();
    }
    TLoopbackServer2(const TLoopbackServer2&) = delete;
    TLoopbackServer2& operator=(const TLoopbackServer2&) = delete;

    quint16 Port() const { return FPort; }
    // The bytes scheduled for the board, in order.
    QByteArray Writes() {
        std::lock_guard lock(FMutex);
        return FWrites;
    }
    int Sessions() {
        std::lock_guard lock(FMutex);
        return FSessions;
    }
    bool WaitForWrites(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(FMutex);
        // Woken by ScheduleWrite after each byte; false if the count is not reached within the
        // timeout.
        return FChanged.wait_for(lock, timeout, [&] { return FWrites.size() >= count; });
    }

private:
    // Callbacks that TSessionServer makes from Tick and Handle on the server thread; each one
    // takes Owner's mutex itself because Run calls the server without it.
    class TEffects : public qz2::TServerEffects {
    public:
        TLoopbackServer2* Owner = nullptr;
        QUdpSocket* Socket = nullptr;
        int64_t NowUs() const override {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }
        void Reply(const qz2::TPeer& to, const qz2::TBytes& datagram) override {
            // TPeer holds 16 bytes of IPv6; an IPv4 peer is turned back into a plain IPv4 address
            // before the reply is sent.
            QHostAddress address(to.Address.data());
            if (to.IsIPv4()) {
                address = QHostAddress(address.toIPv4Address());
            }
            Socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()), address,
                                  to.Port);
        }
        // The requested time is ignored: the byte is recorded at once, and FWritten is what
        // Board() reports next.
        void ScheduleWrite(int64_t, uint8_t byte) override {
            {
                std::lock_guard lock(Owner->FMutex);
                Owner->FWrites.append(char(byte));
                Owner->FWritten = byte;
            }
            Owner->FChanged.notify_all();
        }
        void CancelWrites() override {}
        qz2::TBoardState Board() const override {
            std::lock_guard lock(Owner->FMutex);
            return {Owner->FOptions.BoardReady, Owner->FWritten, false};
        }
        void Log(const QString& line) override {
            // Sessions() counts log lines that contain this text, so it depends on the exact
            // wording TSessionServer logs.
            if (line.contains(QStringLiteral("を開始しました"))) {
                std::lock_guard lock(Owner->FMutex);
                ++Owner->FSessions;
            }
        }
    };

    void Run() {
        // Socket, effects and server all live on this thread's stack, so all socket calls stay on
        // the thread that created the socket.
        QUdpSocket socket;
        const bool bound = socket.bind(FOptions.Address, 0);
        TEffects effects;
        effects.Owner = this;
        effects.Socket = &socket;
        qz2::TSessionServer server(FConfig, effects);
        {
            std::lock_guard lock(FMutex);
            FPort = bound ? socket.localPort() : 0;
            FStarted = true;
        }
        FChanged.notify_all();
        bool noticed = false;
        while (bound && !FQuit.load()) {
            // Called on every round, once each 20 ms at least when nothing arrives, as well as
            // before each batch of datagrams.
            server.Tick();
            if (!socket.waitForReadyRead(20)) {
                continue;
            }
            while (socket.hasPendingDatagrams()) {
                QByteArray data(socket.pendingDatagramSize(), Qt::Uninitialized);
                QHostAddress from;
                quint16 fromPort = 0;
                data.resize(socket.readDatagram(data.data(), data.size(), &from, &fromPort));
                qz2::TPeer peer;
                // The peer is stored as IPv6 either way: an IPv4 sender becomes ::ffff:a.b.c.d,
                // which Reply maps back.
                const Q_IPV6ADDR v6 = from.protocol() == QAbstractSocket::IPv4Protocol
                                          ? QHostAddress(QStringLiteral("::ffff:") + from.toString()).toIPv6Address()
                                          : from.toIPv6Address();
                std::memcpy(peer.Address.data(), &v6, 16);
                peer.Port = fromPort;
                server.Handle(std::span(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())), peer);
                int writes = 0;
                {
                    // Read under the lock because the test thread reads FWrites through Writes and
                    // WaitForWrites.
                    std::lock_guard lock(FMutex);
                    writes = int(FWrites.size());
                }
                // The threshold is checked only after a datagram has been handled, so the notice
                // follows the datagram that brings the count to NoticeAfterWrites or past it.
                if (!noticed && FOptions.NoticeAfterWrites > 0 && writes >= FOptions.NoticeAfterWrites) {
                    noticed = true;
                    if (FOptions.Notice == qz2::TEvent::SessionEnded) {
                        server.EndSession(QStringLiteral("test"), true);
                    } else {
                        server.Notify(FOptions.Notice);
                    }
                }
            }
        }
    }

    TOptions FOptions;
    qz2::TServerConfig FConfig;
    std::atomic<bool> FQuit{false};
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStarted = false;
    quint16 FPort = 0;
    QByteArray FWrites;
    // The last byte scheduled, 0 before any, which Board() reports together with BoardReady.
    uint8_t FWritten = 0;
    int FSessions = 0;
    std::thread FThread;
};
