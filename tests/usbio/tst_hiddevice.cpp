// SPDX-License-Identifier: MIT
#include "BoardReports.h"
#include "FakeHidBackend.h"
#include "HidDeviceController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Waits for a condition without running the event loop, so that a delivery posted to the main thread stays
// pending meanwhile.
bool WaitWithoutEvents(const std::function<bool()>& condition, int timeoutMs = 10000) {
    // Busy-waits with yield instead of sleeping in the event loop; gives up after timeoutMs, 10 s
    // by default.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Builds a protocol input report of the given length carrying j1 and j2, then overwrites byte 0
// with the report ID.
QByteArray Report(uint8_t id, uint8_t j1, uint8_t j2, int length = 65) {
    QByteArray r = AsBytes(QzProtocol::InputReport(QzProtocol::PortWriteCommand, j1, j2, size_t(length)));
    r[0] = char(id);
    return r;
}

} // namespace

class TestHidDevice : public QObject {
    Q_OBJECT

private:
    // Raw: the backend is owned by ctl.
    FakeHidBackend* fake = nullptr;
    std::shared_ptr<FakeHidDevice> board;
    std::unique_ptr<HidDeviceController> ctl;
    // The device a test has checked out, if any.
    HidDevice* dev = nullptr;

    // Finds the device at index idx by enumeration; the callback stops once it is found, and
    // nullptr comes back if idx is out of range.
    HidDevice* device(int idx) {
        HidDevice* found = nullptr;
        ctl->OnEnumerate = [&](HidDevice* d, int i) {
            if (i == idx)
                found = d;
            return found == nullptr;
        };
        ctl->Enumerate();
        return found;
    }

private slots:
    void init() {
        auto backend = std::make_unique<FakeHidBackend>();
        fake = backend.get();
        // The board has 65-byte input and output reports; the second device has lengths 0, as when
        // they cannot be read.
        board = fake->addDevice("/dev/hidraw3", 0x1352, 0x0120, "USB-IO", "S1", {65, 65});
        fake->addDevice("/dev/hidraw4", 0x04d8, 0xe47b, QString(), QString(), {0, 0});
        ctl = std::make_unique<HidDeviceController>(std::move(backend), std::make_unique<ManualChangeSource>());
        dev = nullptr;
    }
    // The controller goes first, then the test's own reference to the board.
    void cleanup() {
        ctl.reset();
        board.reset();
    }

    void capsReadOnce() {
        HidDevice* d = device(0);
        QCOMPARE(d->Caps().OutputReportByteLength, uint16_t(65));
        QCOMPARE(d->Caps().InputReportByteLength, uint16_t(65));
        // Changing the fake's lengths later has no effect: they were read once and kept.
        board->setCaps({9, 9});
        QCOMPARE(d->Caps().OutputReportByteLength, uint16_t(65));
        QCOMPARE(device(1)->Caps().OutputReportByteLength, uint16_t(0));
        QCOMPARE(device(1)->Caps().InputReportByteLength, uint16_t(0));
    }

    void writeOpensOnFirstUse() {
        HidDevice* d = device(0);
        QCOMPARE(board->openCount(), 0);
        const QByteArray r = Report(0, 0x81, 0);
        uint32_t written = 0;
        QVERIFY(d->WriteFile(reinterpret_cast<const uint8_t*>(r.constData()), 65, written));
        QCOMPARE(written, uint32_t(65));
        // A shorter write sends just those bytes.
        QVERIFY(d->WriteFile(reinterpret_cast<const uint8_t*>(r.constData()), 4, written));
        QCOMPARE(written, uint32_t(4));
        // Both writes share a single open.
        QCOMPARE(board->openCount(), 1);
        QCOMPARE(board->writes().size(), size_t(2));
        QCOMPARE(board->writes()[0], r);
        QCOMPARE(board->writes()[1], r.left(4));
    }

    void writeFailures_data() {
        QTest::addColumn<uint32_t>("error");
        QTest::addColumn<int>("successesFirst");
        QTest::addRow("fails at once, no device") << uint32_t(ENODEV) << 0;
        QTest::addRow("fails after two, I/O error") << uint32_t(EIO) << 2;
        QTest::addRow("fails after one, pipe error") << uint32_t(EPIPE) << 1;
    }
    void writeFailures() {
        QFETCH(uint32_t, error);
        QFETCH(int, successesFirst);
        HidDevice* d = device(0);
        // Writes succeed successesFirst times, then fail with the given error.
        board->failWrites(error, successesFirst);
        const std::vector<uint8_t> r = QzProtocol::PortWriteReport(0x55, 4);
        uint32_t written = 0;
        for (int i = 0; i < successesFirst; ++i) {
            QVERIFY(d->WriteFile(r.data(), 4, written));
            QCOMPARE(d->LastError(), uint32_t(0));
        }
        QVERIFY(!d->WriteFile(r.data(), 4, written));
        QCOMPARE(written, uint32_t(0));
        QCOMPARE(d->LastError(), error);
        // The failing write does not add to the fake's write count.
        QCOMPARE(board->writeCount(), successesFirst);
        board->failWrites(0);
        QVERIFY(d->WriteFile(r.data(), 4, written));
        QCOMPARE(d->LastError(), error); // the last failure's code stays until the next failure
    }

    void zeroLengthWriteFails() {
        HidDevice* d = device(1); // caps unreadable: the board window would write 0 bytes
        const uint8_t r[1] = {0};
        uint32_t written = 5;
        // Length 0 fails before any call to the backend, and written is zeroed.
        QVERIFY(!d->WriteFile(r, d->Caps().OutputReportByteLength, written));
        QCOMPARE(written, uint32_t(0));
        // Some nonzero error is recorded; the test does not pin which.
        QVERIFY(d->LastError() != 0);
        QCOMPARE(fake->device("/dev/hidraw4")->writeCount(), 0);
    }

    void reportsReachHandlerOnMainThread() {
        QVERIFY(ctl->CheckOutByIndex(dev, 0));
        struct Seen {
            uint8_t id;
            QByteArray data;
            bool mainThread;
            int pendingAtCall;
            int readingAtCall;
        };
        std::vector<Seen> seen;
        // Reports are queued before any handler exists; setting the handler on the checked-out
        // device starts the reader.
        board->injectInput(Report(0, 0x81, 0x0f));
        // Length 5: the report ID byte and 4 data bytes.
        board->injectInput(Report(0, 0x01, 0x0e, 5));
        dev->SetOnData([&](HidDevice* from, uint8_t id, const uint8_t* data, uint16_t size) {
            QCOMPARE(from, dev);
            seen.push_back({id, QByteArray(reinterpret_cast<const char*>(data), size),
                            QThread::currentThread() == QCoreApplication::instance()->thread(), board->pendingInputs(),
                            board->readsInProgress()});
        });
        QTRY_COMPARE(seen.size(), size_t(2));
        QCOMPARE(seen[0].id, uint8_t(0));
        // The handler gets the data without the report ID byte: 65 bytes become 64.
        QCOMPARE(seen[0].data.size(), 64);
        QCOMPARE(uint8_t(seen[0].data[1]), uint8_t(0x81));
        QCOMPARE(uint8_t(seen[0].data[2]), uint8_t(0x0f));
        QCOMPARE(seen[1].data.size(), 4);
        QCOMPARE(uint8_t(seen[1].data[2]), uint8_t(0x0e));
        // The reader waits while the handler runs: the second report was still unread during the first call.
        QVERIFY(seen[0].mainThread && seen[1].mainThread);
        QCOMPARE(seen[0].pendingAtCall, 1);
        // No read is in progress while the handler runs.
        QCOMPARE(seen[0].readingAtCall, 0);
        dev->SetOnData({});
        ctl->CheckIn(dev);
    }

    void noReaderUnlessCheckedOut() {
        HidDevice* d = device(0);
        int got = 0;
        d->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++got; });
        board->injectInput(Report(0, 1, 2));
        // Gives a reader time to start, so a read would show if one began without check-out.
        QTest::qWait(20);
        QCOMPARE(board->readCalls(), 0);
        QVERIFY(ctl->CheckOutByIndex(dev, 0)); // check-out starts it
        QTRY_COMPARE(got, 1);
        ctl->CheckIn(dev);
    }

    // The reader has handed over a report and waits for the main thread when the handler is removed.
    void removeWhileReaderWaitsForMainThread() {
        QVERIFY(ctl->CheckOutByIndex(dev, 0));
        int got = 0;
        board->injectInput(Report(0, 1, 2));
        dev->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++got; });
        // Waits until the reader has taken the report and stopped reading, while the delivery
        // stays queued.
        QVERIFY(WaitWithoutEvents([&] { return board->pendingInputs() == 0 && board->readsInProgress() == 0; }));
        dev->SetOnData({}); // must not deadlock
        QCOMPARE(board->readsInProgress(), 0);
        QCoreApplication::processEvents();
        // Two passes, so any delivery still posted from the reader would have run.
        QCoreApplication::processEvents();
        QCOMPARE(got, 0); // the handed-over report was dropped, not delivered late
        QVERIFY(!dev->HasOnData());
        ctl->CheckIn(dev);
    }

    void removeFromInsideHandler() {
        QVERIFY(ctl->CheckOutByIndex(dev, 0));
        int got = 0;
        for (int i = 0; i < 3; ++i)
            board->injectInput(Report(0, uint8_t(i), 0));
        dev->SetOnData([&](HidDevice* from, uint8_t, const uint8_t*, uint16_t) {
            ++got;
            // Removing the handler from inside it stops the reader after this report.
            from->SetOnData({});
        });
        QTRY_COMPARE(got, 1);
        QCoreApplication::processEvents();
        QCOMPARE(got, 1);
        QCOMPARE(board->readsInProgress(), 0);
        // And a new handler starts a fresh reader that picks up the rest.
        dev->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++got; });
        // The two remaining reports reach the new handler.
        QTRY_COMPARE(got, 3);
        ctl->CheckIn(dev);
    }

    void noReportAfterRemovalUnderLoad() {
        QVERIFY(ctl->CheckOutByIndex(dev, 0));
        std::atomic<bool> feeding{true};
        // Keeps up to 8 reports queued from another thread while handlers are set and removed.
        std::thread feeder([&] {
            while (feeding) {
                if (board->pendingInputs() < 8)
                    board->injectInput(Report(0, 0x55, 0x0f));
                else
                    std::this_thread::yield();
            }
        });
        for (int round = 0; round < 20; ++round) {
            int got = 0;
            bool removed = false;
            int afterRemoval = 0;
            dev->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) {
                ++got;
                if (removed)
                    ++afterRemoval;
            });
            // The handler is removed while reports keep arriving; none may reach it after
            // SetOnData returns, even one already handed over.
            QTRY_VERIFY(got >= 3);
            dev->SetOnData({});
            removed = true;
            // The reader has stopped by the time SetOnData returns.
            QCOMPARE(board->readsInProgress(), 0);
            QCoreApplication::processEvents();
            QCOMPARE(afterRemoval, 0);
        }
        feeding = false;
        feeder.join();
        ctl->CheckIn(dev);
    }

    void readerEndsQuietlyWhenUnplugged() {
        QVERIFY(ctl->CheckOutByIndex(dev, 0));
        int got = 0;
        dev->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++got; });
        QTRY_VERIFY(board->readCalls() > 0);
        fake->removeDevice("/dev/hidraw3");
        // The reader ends by itself when the device goes away.
        QTRY_COMPARE(board->readsInProgress(), 0);
        const int reads = board->readCalls();
        QTest::qWait(120);
        QCOMPARE(board->readCalls(), reads); // ended, not spinning on -1
        uint32_t written = 0;
        const uint8_t r[2] = {0, 1};
        QVERIFY(!dev->WriteFile(r, 2, written));
        // A write to an unplugged device fails with ENODEV.
        QCOMPARE(dev->LastError(), uint32_t(ENODEV));
        dev->SetOnData({});
        ctl->CheckIn(dev);
        QCOMPARE(got, 0);
    }

    void identitiesNeverRepeat() {
        const uint64_t a = device(0)->Identity();
        const uint64_t b = device(1)->Identity();
        QVERIFY(a != b);
        ctl.reset();
        auto backend = std::make_unique<FakeHidBackend>();
        backend->addDevice("/dev/hidraw3", 0x1352, 0x0120, "USB-IO", "S1");
        ctl = std::make_unique<HidDeviceController>(std::move(backend), nullptr);
        // A new controller hands out identities above the earlier controller's.
        QVERIFY(device(0)->Identity() > std::max(a, b));
    }
};

QTEST_GUILESS_MAIN(TestHidDevice)
#include "tst_hiddevice.moc"
