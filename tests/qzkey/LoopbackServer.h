// SPDX-License-Identifier: MIT
#pragma once

// A stand-in for the keying server on 127.0.0.1, on a thread of its own so that the blocking client can be driven
// from the test's thread: answers the ID with "OK" or "NO" (or not at all), records every datagram, and can send
// "STOP" once a given number of key datagrams has come in, or forget the login then as a server that lost the
// client (a NAT rebinding, a restart) would.

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TLoopbackServer {
public:
    struct TOptions {
        QByteArray ID;
        bool Silent = false;           // never answers
        int StopAfterKeys = 0;         // sends "STOP" once this many key datagrams have come; 0 never
        int ForgetAfterKeys = 0;       // forgets the login once this many key datagrams have come; 0 never
        QByteArray IdAfterForget = {}; // the ID from then on; null: the same
        // After the login is forgotten, each key byte's "NO" is sent only when the next key byte has come, so that one
        // is always on its way; the last is sent when an ID comes, before the ID's own answer.
        bool LateNo = false;
    };

    explicit TLoopbackServer(TOptions options) : FOptions(std::move(options)) {
        std::unique_lock lock(FMutex);
        FThread = std::thread([this] { Run(); });
        FChanged.wait(lock, [this] { return FStarted; });
    }
    ~TLoopbackServer() {
        FQuit.store(true);
        FThread.join();
    }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    quint16 Port() const { return FPort; }

    std::vector<QByteArray> Received() {
        std::lock_guard lock(FMutex);
        return FReceived;
    }
    // The bytes of the one-byte datagrams that came after a matching ID.
    QByteArray Keys() {
        std::lock_guard lock(FMutex);
        return FKeys;
    }
    // Waits until `count` key bytes have come, up to `timeout`.
    bool WaitForKeys(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, timeout, [&] { return FKeys.size() >= count; });
    }

private:
    void Run() {
        QUdpSocket socket;
        const bool bound = socket.bind(QHostAddress::LocalHost, 0);
        {
            std::lock_guard lock(FMutex);
            FPort = bound ? socket.localPort() : 0;
            FStarted = true;
        }
        FChanged.notify_all();
        bool confirmed = false;
        std::vector<std::pair<QHostAddress, quint16>> held; // where the late "NO"s go
        while (bound && !FQuit.load()) {
            if (!socket.waitForReadyRead(20)) {
                continue;
            }
            while (socket.hasPendingDatagrams()) {
                QByteArray data(socket.pendingDatagramSize(), Qt::Uninitialized);
                QHostAddress from;
                quint16 fromPort = 0;
                data.resize(socket.readDatagram(data.data(), data.size(), &from, &fromPort));
                bool sendStop = false;
                {
                    std::lock_guard lock(FMutex);
                    FReceived.push_back(data);
                    if (confirmed && data.size() == 1) {
                        FKeys.append(data);
                        sendStop = FOptions.StopAfterKeys > 0 && FKeys.size() == FOptions.StopAfterKeys;
                        if (FOptions.ForgetAfterKeys > 0 && FKeys.size() == FOptions.ForgetAfterKeys) {
                            confirmed = false;
                            if (!FOptions.IdAfterForget.isNull()) {
                                FOptions.ID = FOptions.IdAfterForget;
                            }
                        }
                    } else if (FOptions.LateNo && data.size() == 1) {
                        held.push_back({from, fromPort});
                        if (held.size() > 1) {
                            socket.writeDatagram("NO", held.front().first, held.front().second);
                            held.erase(held.begin());
                        }
                    } else {
                        confirmed = data == FOptions.ID;
                        for (const auto& [address, port] : held) {
                            socket.writeDatagram("NO", address, port);
                        }
                        held.clear();
                        if (!FOptions.Silent) {
                            socket.writeDatagram(confirmed ? "OK" : "NO", from, fromPort);
                        }
                    }
                }
                FChanged.notify_all();
                if (sendStop) {
                    socket.writeDatagram("STOP", from, fromPort);
                }
            }
        }
    }

    TOptions FOptions;
    std::atomic<bool> FQuit{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStarted = false;
    quint16 FPort = 0;
    std::vector<QByteArray> FReceived;
    QByteArray FKeys;
    std::thread FThread;
};
