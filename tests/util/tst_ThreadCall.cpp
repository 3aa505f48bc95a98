// SPDX-License-Identifier: MIT
// Calls to an object on another thread: they run there, in the order they were posted, hand plain data both ways
// (the thread sanitizer run of this test proves the hand-over is seen), and a caller waiting for a call whose event
// is dropped unrun goes on.

#include "ThreadCall.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
// A thread with its event loop and one object living on it; ended and joined on destruction.
class TWorker {
public:
    TWorker() : FContext(std::make_unique<QObject>()) {
        FContext->moveToThread(&FThread);
        FThread.start();
    }
    ~TWorker() {
        CallOn(FContext.get(), [this] { FContext->moveToThread(QCoreApplication::instance()->thread()); });
        FThread.quit();
        FThread.wait();
    }
    QObject* Context() const { return FContext.get(); }
    QThread* Thread() { return &FThread; }

private:
    QThread FThread;
    std::unique_ptr<QObject> FContext;
};

// Swallows every queued call to the object it filters, as if the call's event were dropped with its object.
class TCallSwallower : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MetaCall)
            return false;
        ++Swallowed;
        return true;
    }
    int Swallowed = 0;
};
} // namespace

class ThreadCallTest : public QObject {
    Q_OBJECT

private slots:
    void postsRunInOrderOnTheContextsThread_data();
    void postsRunInOrderOnTheContextsThread();
    void callOnHandsDataBothWays();
    void callOnOnItsOwnThreadRunsAtOnce();
    void callerGoesOnWhenTheCallIsDroppedUnrun();
    void droppedPostNeverRuns();
};

void ThreadCallTest::postsRunInOrderOnTheContextsThread_data() {
    QTest::addColumn<int>("senders");
    QTest::newRow("one sender") << 1;
    QTest::newRow("four senders at once") << 4;
}

void ThreadCallTest::postsRunInOrderOnTheContextsThread() {
    QFETCH(int, senders);
    constexpr int Calls = 500;
    TWorker worker;
    // Touched on the worker's thread only, with no lock of its own: any call run elsewhere, or a hand-over the
    // sanitizer could not follow, shows here.
    std::vector<std::vector<int>> seen(static_cast<size_t>(senders));
    bool elsewhere = false;
    QThread* const there = worker.Thread();
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&, sender] {
            for (int n = 0; n < Calls; ++n) {
                PostTo(worker.Context(), [&seen, &elsewhere, there, sender, n] {
                    elsewhere = elsewhere || QThread::currentThread() != there;
                    seen[size_t(sender)].push_back(n);
                });
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Queued behind every post above.
    const std::vector<std::vector<int>> result = CallOn(worker.Context(), [&seen] { return seen; });
    QVERIFY(!CallOn(worker.Context(), [&elsewhere] { return elsewhere; }));
    std::vector<int> expected(Calls);
    for (int n = 0; n < Calls; ++n)
        expected[size_t(n)] = n;
    for (int sender = 0; sender < senders; ++sender)
        QVERIFY2(result[size_t(sender)] == expected, qPrintable(QStringLiteral("sender %1").arg(sender)));
}

void ThreadCallTest::callOnHandsDataBothWays() {
    TWorker worker;
    // Plain memory written before the call is seen in it; what the call writes is seen after it.
    std::vector<int> request{1, 2, 3};
    std::vector<int> written;
    QThread* ranOn = nullptr;
    const int sum = CallOn(worker.Context(), [&] {
        ranOn = QThread::currentThread();
        written = request;
        written.push_back(4);
        return request[0] + request[1] + request[2];
    });
    QCOMPARE(sum, 6);
    QCOMPARE(ranOn, worker.Thread());
    QCOMPARE(written, (std::vector<int>{1, 2, 3, 4}));
    // A call with no result waits as well.
    int after = 0;
    CallOn(worker.Context(), [&after] { after = 7; });
    QCOMPARE(after, 7);
}

void ThreadCallTest::callOnOnItsOwnThreadRunsAtOnce() {
    QObject here;
    int calls = 0;
    PostTo(&here, [&calls] { ++calls; });
    QCOMPARE(calls, 1);
    QCOMPARE(CallOn(&here, [&calls] { return ++calls; }), 2);
}

void ThreadCallTest::callerGoesOnWhenTheCallIsDroppedUnrun() {
    QObject target;
    TCallSwallower swallower;
    target.installEventFilter(&swallower);
    std::atomic<bool> returned = false;
    bool ran = false;
    int result = -1;
    std::thread caller([&] {
        result = CallOn(&target, [&ran] {
            ran = true;
            return 5;
        });
        returned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
    caller.join();
    QCOMPARE(swallower.Swallowed, 1);
    QVERIFY(!ran);
    QCOMPARE(result, 0);
}

void ThreadCallTest::droppedPostNeverRuns() {
    auto target = std::make_unique<QObject>();
    TCallSwallower swallower;
    target->installEventFilter(&swallower);
    bool ran = false;
    std::thread sender([&] { PostTo(target.get(), [&ran] { ran = true; }); });
    sender.join();
    QTRY_COMPARE_WITH_TIMEOUT(swallower.Swallowed, 1, 20000);
    // And one still queued when its object goes away.
    std::thread late([&] { PostTo(target.get(), [&ran] { ran = true; }); });
    late.join();
    target.reset();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(ThreadCallTest)
#include "tst_ThreadCall.moc"
