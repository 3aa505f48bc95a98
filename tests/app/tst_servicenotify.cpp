// SPDX-License-Identifier: MIT
// Notifications to the service manager never hold up the thread that sends them (the keying thread), whether the
// manager reads slowly or not at all.
#include "NotifySocket.h"
#include "ServiceNotify.h"

#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

// A manager that takes nothing until it is let go.
class THeldManager {
public:
    void Receive(const QByteArray& state) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FLetGo; });
        FReceived << state;
        FChanged.notify_all();
    }
    void LetGo() {
        const std::lock_guard lock(FLock);
        FLetGo = true;
        FChanged.notify_all();
    }
    QList<QByteArray> Received() {
        const std::lock_guard lock(FLock);
        return FReceived;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FLetGo = false;
    QList<QByteArray> FReceived;
};

} // namespace

class ServiceNotifyTest : public QObject {
    Q_OBJECT
private slots:
    void heldManagerHoldsNobody();
    void managerThatNeverReadsDoesNotHoldTheExit();
    void unreadSocketBeyondItsQueue();
};

// While the manager takes nothing, every call returns; once it reads, READY and STOPPING arrive, and of the status
// lines only the last one waiting.
void ServiceNotifyTest::heldManagerHoldsNobody() {
    THeldManager manager;
    {
        const auto notifier = MakeQueuedNotifier([&manager](const QByteArray& state) { manager.Receive(state); });
        notifier->Notify("READY=1");
        for (int n = 0; n < 500; ++n)
            notifier->Notify("STATUS=status " + QByteArray::number(n));
        notifier->Notify("STOPPING=1");
        manager.LetGo();
    }
    const QList<QByteArray> received = manager.Received();
    QVERIFY2(received.size() >= 2 && received.first() == "READY=1" && received.last() == "STOPPING=1",
             received.join(' ').constData());
    // The first status may have gone out while READY was being taken; the last one always does.
    QVERIFY(received.contains("STATUS=status 499"));
    QVERIFY(received.size() <= 4);
}

// The notifier is done with at exit even when its last word can never be delivered.
void ServiceNotifyTest::managerThatNeverReadsDoesNotHoldTheExit() {
    auto manager = std::make_shared<THeldManager>();
    {
        const auto notifier = MakeQueuedNotifier([manager](const QByteArray& state) { manager->Receive(state); });
        notifier->Notify("READY=1");
        notifier->Notify("STOPPING=1");
    }
    QVERIFY(manager->Received().isEmpty());
    manager->LetGo(); // the sending thread left behind may end now
}

// The real notifier on a socket nobody reads for a while: the kernel queues only a few datagrams, and the calls
// beyond them still return; what waits goes out once the socket is read.
void ServiceNotifyTest::unreadSocketBeyondItsQueue() {
    TNotifySocket socket;
    QVERIFY(socket.IsBound());
    qputenv("NOTIFY_SOCKET", socket.Path().toUtf8());
    {
        const auto notifier = MakeSystemdNotifier();
        notifier->Notify("READY=1");
        for (int n = 0; n < 200; ++n) {
            notifier->Notify("STATUS=status " + QByteArray::number(n));
            notifier->Notify("WATCHDOG=1");
        }
        notifier->Notify("STOPPING=1");
        QTRY_VERIFY_WITH_TIMEOUT(socket.Lines().contains("STOPPING=1"), 30000);
    }
    qunsetenv("NOTIFY_SOCKET");
    const QList<QByteArray> lines = socket.Lines();
    QCOMPARE(lines.first(), QByteArray("READY=1"));
    QVERIFY(lines.contains("STATUS=status 199"));
}

QTEST_GUILESS_MAIN(ServiceNotifyTest)
#include "tst_servicenotify.moc"
