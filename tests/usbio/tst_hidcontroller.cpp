// SPDX-License-Identifier: MIT
#include "FakeHidBackend.h"
#include "HidDeviceController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <cerrno>
#include <memory>

class TestHidController : public QObject {
    Q_OBJECT

private:
    // Raw pointers into objects that ctl owns after makeController; valid only while ctl lives,
    // and renewed by init before each test.
    FakeHidBackend* fake = nullptr;
    ManualChangeSource* source = nullptr;
    std::unique_ptr<HidDeviceController> ctl;
    // Counts OnDeviceChange calls; init zeroes it.
    int changes = 0;

    // Builds a fresh controller over a backend with two devices, the board at index 1, keeping raw
    // access to the backend and the manual change source it moves in.
    void makeController() {
        auto backend = std::make_unique<FakeHidBackend>();
        auto src = std::make_unique<ManualChangeSource>();
        fake = backend.get();
        source = src.get();
        fake->addDevice("/dev/hidraw0", 0x046d, 0xc52b, "Receiver");
        fake->addDevice("/dev/hidraw1", 0x1352, 0x0120, "USB-IO", "A1");
        ctl = std::make_unique<HidDeviceController>(std::move(backend), std::move(src));
        // Installed after construction on purpose; firstNotificationWaitsForEventLoop depends on
        // this order.
        ctl->OnDeviceChange = [this] { ++changes; };
    }

    // Collects the enumerated devices in order; the callback stops if an index arrives out of
    // sequence, so a gap gives a short list.
    std::vector<HidDevice*> listed() {
        std::vector<HidDevice*> devs;
        ctl->OnEnumerate = [&](HidDevice* dev, int idx) {
            if (idx != static_cast<int>(devs.size()))
                return false;
            devs.push_back(dev);
            return true;
        };
        ctl->Enumerate();
        // Cleared so that no later enumeration calls into the local vector after it is gone.
        ctl->OnEnumerate = nullptr;
        return devs;
    }

private slots:
    void init() {
        changes = 0;
        makeController();
    }
    // Destroys the controller, and with it the backend and change source it owns, between tests.
    void cleanup() { ctl.reset(); }

    void firstNotificationWaitsForEventLoop() {
        // The handler is set after construction, as the board window does; it must still get the first call.
        QCOMPARE(changes, 0);
        QCOMPARE(ctl->Count(), 2);
        // The first notification comes only once the event loop runs, and exactly once; after that
        // a fired source notifies at once, as the next lines check.
        QTRY_COMPARE(changes, 1);
        QCoreApplication::processEvents();
        QCOMPARE(changes, 1);
        source->fire();
        QCOMPARE(changes, 2);
    }

    void changeDuringHandlerIsDropped() {
        // Waits for the initial notification so that the count starts at 1.
        QTRY_COMPARE(changes, 1);
        int nested = 0;
        ctl->OnDeviceChange = [&] {
            ++changes;
            if (changes == 2) {
                fake->addDevice("/dev/hidraw2", 0x04d8, 0xe47b, "Other");
                // Fired from inside the handler: this nested change is dropped, neither notifying
                // again nor rebuilding the list.
                source->fire();
                ++nested;
            }
        };
        source->fire();
        QCOMPARE(changes, 2);
        QCOMPARE(nested, 1);
        QCOMPARE(ctl->Count(), 2); // the dropped change did not rebuild under the handler either
        // The next fire picks up the device added under the handler.
        source->fire();
        QCOMPARE(changes, 3);
        QCOMPARE(ctl->Count(), 3);
    }

    void sameObjectWhileStillPlugged() {
        QTRY_COMPARE(changes, 1);
        const auto before = listed();
        QCOMPARE(before.size(), size_t(2));
        // The identity is kept to show that the same object holds its number across rebuilds.
        const uint64_t boardId = before[1]->Identity();

        fake->addDevice("/dev/hidraw2", 0x04d8, 0xe47b, "Other");
        source->fire();
        auto after = listed();
        QCOMPARE(after.size(), size_t(3));
        // Devices still plugged keep their HidDevice objects; the newcomer is appended at index 2.
        QCOMPARE(after[0], before[0]);
        QCOMPARE(after[1], before[1]);
        QCOMPARE(after[1]->Identity(), boardId);
        QVERIFY(after[2]->Identity() != after[0]->Identity() && after[2]->Identity() != boardId);
        QCOMPARE(after[2]->ProductName(), QString("Other"));
        QCOMPARE(after[2]->Attributes().ProductID, uint16_t(0xe47b));

        // A node taken over by another device is a new device.
        fake->removeDevice("/dev/hidraw0");
        // Same path, other IDs: the old receiver object is dropped, the board moves to index 0,
        // and the newcomer comes last with an identity above the board's.
        fake->addDevice("/dev/hidraw0", 0x1352, 0x0121, "Second board");
        source->fire();
        after = listed();
        QCOMPARE(after.size(), size_t(3));
        QCOMPARE(after[0], before[1]);
        QCOMPARE(after[2]->Attributes().ProductID, uint16_t(0x0121));
        QVERIFY(after[2]->Identity() > boardId);
    }

    void unpluggedDeviceFreedOnce_data() {
        QTest::addColumn<bool>("checkedOut");
        QTest::addRow("not checked out: freed at the rebuild") << false;
        QTest::addRow("checked out: freed at check-in") << true;
    }
    void unpluggedDeviceFreedOnce() {
        QFETCH(bool, checkedOut);
        QTRY_COMPARE(changes, 1);
        HidDevice* dev = nullptr;
        if (checkedOut)
            QVERIFY(ctl->CheckOutByIndex(dev, 1));
        else
            dev = listed()[1];
        int destroyed = 0;
        connect(dev, &QObject::destroyed, this, [&] { ++destroyed; });
        // QPointer turns null when the object is deleted; with the destroyed count it shows the
        // device was freed exactly once.
        QPointer<HidDevice> watch(dev);

        fake->removeDevice("/dev/hidraw1");
        source->fire();
        QCOMPARE(ctl->Count(), 1);
        if (checkedOut) {
            QCOMPARE(destroyed, 0);
            QVERIFY(watch);
            // A checked-out device outlives its unplugging: it stays alive, marked unplugged and
            // still checked out, until CheckIn.
            QVERIFY(!dev->IsPluggedIn());
            QVERIFY(dev->IsCheckedOut());
            ctl->CheckIn(dev);
            // CheckIn nulls the caller's pointer.
            QCOMPARE(dev, nullptr);
        }
        QCOMPARE(destroyed, 1);
        QVERIFY(!watch);
        HidDevice* none = nullptr;
        ctl->CheckIn(none); // no-op
        // A later rebuild must not free the device a second time.
        source->fire();
        QCOMPARE(destroyed, 1);
    }

    void checkOutRules() {
        // Seeded with a non-null value to show that a failed check-out resets the out-parameter to
        // null.
        HidDevice* dev = reinterpret_cast<HidDevice*>(this);
        // Index 2 lies past the two devices.
        QVERIFY(!ctl->CheckOutByIndex(dev, 2));
        QCOMPARE(dev, nullptr);
        QVERIFY(!ctl->CheckOutByIndex(dev, -1));
        QVERIFY(ctl->CheckOutByIndex(dev, 1));
        QVERIFY(dev->IsCheckedOut());
        HidDevice* again = nullptr;
        // A device can be checked out by one holder at a time; a second try fails and leaves null.
        QVERIFY(!ctl->CheckOutByIndex(again, 1));
        QCOMPARE(again, nullptr);

        // Reserving opens nothing; an input handler opens the device, and check-out reopens it for the handler.
        const auto board = fake->device("/dev/hidraw1");
        QCOMPARE(board->openCount(), 0);
        dev->SetOnData([](HidDevice*, uint8_t, const uint8_t*, uint16_t) {});
        // Setting a handler opens one connection.
        QCOMPARE(board->openConnections(), 1);
        ctl->CheckIn(dev);
        QCOMPARE(dev, nullptr);
        // Check-in closes it again.
        QCOMPARE(board->openConnections(), 0);
        QVERIFY(ctl->CheckOutByIndex(again, 1));
        QCOMPARE(board->openConnections(), 1);
        again->SetOnData({});
        ctl->CheckIn(again);
        // The receiver was never used, so it was never opened.
        QCOMPARE(fake->device("/dev/hidraw0")->openCount(), 0);
    }

    void checkOutRemembersOpenError() {
        fake->device("/dev/hidraw1")->failOpen(EACCES);
        HidDevice* dev = nullptr;
        QVERIFY(ctl->CheckOutByIndex(dev, 1));   // reserved even when it cannot be opened
        QCOMPARE(dev->OpenError(), uint32_t(0)); // not tried yet
        uint8_t report[2] = {0, 1};
        // Seeded with 7 to show that a failed write zeroes the count.
        uint32_t written = 7;
        QVERIFY(!dev->WriteFile(report, 2, written));
        QCOMPARE(written, uint32_t(0));
        // The write opened the device lazily; the open failure becomes both LastError and
        // OpenError.
        QCOMPARE(dev->LastError(), uint32_t(EACCES));
        QCOMPARE(dev->OpenError(), uint32_t(EACCES));

        fake->device("/dev/hidraw1")->failOpen(0);
        // The open is tried again on the next write, and OpenError clears once it succeeds.
        QVERIFY(dev->WriteFile(report, 2, written));
        QCOMPARE(dev->OpenError(), uint32_t(0));
        ctl->CheckIn(dev);
    }

    void checkInStopsReaderAndCheckOutRestartsIt() {
        const auto board = fake->device("/dev/hidraw1");
        HidDevice* dev = nullptr;
        QVERIFY(ctl->CheckOutByIndex(dev, 1));
        int got = 0;
        dev->SetOnData([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++got; });
        board->injectInput(QByteArray(65, '\1'));
        QTRY_COMPARE(got, 1);

        HidDevice* held = dev;
        ctl->CheckIn(dev);
        // Check-in ends the reader and closes the connection before it returns.
        QCOMPARE(board->readsInProgress(), 0);
        QCOMPARE(board->openConnections(), 0);
        QVERIFY(held->HasOnData()); // the handler stays with a device still present
        const int reads = board->readCalls();
        board->injectInput(QByteArray(65, '\2'));
        QCoreApplication::processEvents();
        // No read happens while checked in; the new report waits in the fake.
        QCOMPARE(board->readCalls(), reads);
        QCOMPARE(got, 1);

        QVERIFY(ctl->CheckOutByIndex(dev, 1));
        QCOMPARE(dev, held);
        // Check-out reopens the device and restarts the reader for the kept handler, which then
        // gets the waiting report.
        QTRY_COMPARE(got, 2);
        ctl->CheckIn(dev);
    }

    void enumerateStopsAtFalse_data() {
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<int>("calls");
        QTest::addRow("first says stop") << 0 << 1;
        QTest::addRow("second says stop") << 1 << 2;
        QTest::addRow("never stops") << -1 << 3;
    }
    void enumerateStopsAtFalse() {
        QFETCH(int, stopAt);
        QFETCH(int, calls);
        fake->addDevice("/dev/hidraw2", 0x04d8, 0xe47b);
        source->fire();
        std::vector<int> seen;
        ctl->OnEnumerate = [&](HidDevice* dev, int idx) {
            seen.push_back(idx);
            // Returning false stops the enumeration; a null device also stops it.
            return dev != nullptr && idx != stopAt;
        };
        ctl->Enumerate();
        // Calls end with the one that returned false; with three devices, never stopping makes
        // three calls.
        QCOMPARE(static_cast<int>(seen.size()), calls);
        for (int i = 0; i < calls; ++i)
            QCOMPARE(seen[size_t(i)], i);
    }

    void destroyingControllerReleasesEverything() {
        const auto board = fake->device("/dev/hidraw1");
        HidDevice* dev = nullptr;
        QVERIFY(ctl->CheckOutByIndex(dev, 1));
        dev->SetOnData([](HidDevice*, uint8_t, const uint8_t*, uint16_t) {});
        // Waits until the reader is actually reading.
        QTRY_VERIFY(board->readCalls() > 0);
        HidDevice* gone = nullptr;
        QVERIFY(ctl->CheckOutByIndex(gone, 0));
        // The checked-out receiver is unplugged, so destruction must also free a device kept alive
        // only for its holder.
        fake->removeDevice("/dev/hidraw0");
        source->fire();
        ctl.reset();
        // Destroying the controller closes the board and stops its reader without a CheckIn.
        QCOMPARE(board->openConnections(), 0);
        QCOMPARE(board->readsInProgress(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHidController)
#include "tst_hidcontroller.moc"
