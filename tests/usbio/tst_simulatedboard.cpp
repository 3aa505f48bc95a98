// SPDX-License-Identifier: MIT
#include "FakeHidBackend.h"
#include "HidDeviceController.h"
#include "PlatformHid.h"
#include "SimulatedBoard.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

// Lets a byte vector be a QTest data column.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

using namespace std::chrono_literals;

namespace {

// Defaults to the protocol's frame size; the rows pass other lengths to test short and overlong
// reports.
std::vector<uint8_t> PortWrite(uint8_t j1, size_t length = QzProtocol::ReportFrameSize) {
    return QzProtocol::PortWriteReport(j1, length);
}

std::vector<uint8_t> InitReport() {
    return QzProtocol::InitReport();
}

} // namespace

// Checks SimulatedBoard on its own, then through HidDeviceController and CompositeHidBackend, then
// as added by MakePlatformHidBackend.
class TestSimulatedBoard : public QObject {
    Q_OBJECT

private slots:
    void answersEveryWriteWithItsPorts_data() {
        QTest::addColumn<std::vector<uint8_t>>("report");
        QTest::addColumn<uint8_t>("command");
        QTest::addColumn<uint8_t>("j1");
        QTest::addRow("port write 0x81") << PortWrite(0x81) << QzProtocol::PortWriteCommand << uint8_t(0x81);
        QTest::addRow("short port write") << PortWrite(0x5A, 4) << QzProtocol::PortWriteCommand << uint8_t(0x5A);
        // The initialisation command is answered with its own command byte and leaves J1 at 0.
        QTest::addRow("initialisation keeps J1") << InitReport() << QzProtocol::InitCommand << uint8_t(0x00);
    }
    void answersEveryWriteWithItsPorts() {
        QFETCH(std::vector<uint8_t>, report);
        QFETCH(uint8_t, command);
        QFETCH(uint8_t, j1);
        // The constructor argument sets how long the board waits before reporting on its own, as
        // reportsWhenIdleAndBoundsItsQueue shows with 20ms. With an hour, the only report read
        // here is the answer to the write.
        SimulatedBoard board(1h);
        uint32_t error = 0;
        QVERIFY(board.write(report.data(), report.size(), error));
        // The buffer is filled with 0xEE so that bytes the board leaves untouched would fail the
        // comparisons.
        std::vector<uint8_t> in(65, 0xEE);
        QCOMPARE(board.read(in.data(), in.size(), 1000), 65);
        QCOMPARE(in[0], uint8_t(0));                      // report ID
        QCOMPARE(in[1], command);                         // data byte 0
        QCOMPARE(in[2], j1);                              // data byte 1: J1
        QCOMPARE(in[3], SimulatedBoard::J2Idle);          // data byte 2: J2
        // A zero timeout returns 0 at once when nothing is queued, proving the write produced
        // exactly one answer.
        QCOMPARE(board.read(in.data(), in.size(), 0), 0); // one answer per write
        // initCount counts initialisation commands only; port writes leave it at 0.
        QCOMPARE(board.initCount(), command == QzProtocol::InitCommand ? 1 : 0);
    }

    // Each row holds a report the board must refuse: a nonzero report ID, more than 65 bytes, or
    // an ID with no data.
    void refusesWhatTheBoardWouldNot_data() {
        QTest::addColumn<std::vector<uint8_t>>("report");
        std::vector<uint8_t> withId = PortWrite(1);
        withId[0] = 2;
        QTest::addRow("report ID other than 0") << withId;
        QTest::addRow("longer than 65 bytes") << PortWrite(1, 66);
        QTest::addRow("report ID only") << std::vector<uint8_t>{0};
    }
    void refusesWhatTheBoardWouldNot() {
        QFETCH(std::vector<uint8_t>, report);
        SimulatedBoard board(1h);
        uint32_t error = 0;
        // A refused write reports EINVAL and leaves J1 at its starting value of 0.
        QVERIFY(!board.write(report.data(), report.size(), error));
        QCOMPARE(error, uint32_t(EINVAL));
        QCOMPARE(board.j1(), uint8_t(0));
    }

    // 200 writes are queued faster than they are read. Up to one report beyond MaxQueuedReports is
    // tolerated, and the cap of 1000 ends the loop if the board keeps producing idle reports.
    void reportsWhenIdleAndBoundsItsQueue() {
        SimulatedBoard board(20ms);
        std::vector<uint8_t> in(65);
        QCOMPARE(board.read(in.data(), in.size(), 5000), 65); // the idle report comes without a write
        uint32_t error = 0;
        for (int i = 0; i < 200; ++i)
            QVERIFY(board.write(PortWrite(uint8_t(i)).data(), 65, error));
        int answers = 0;
        uint8_t last = 0;
        while (board.read(in.data(), in.size(), 0) > 0 && answers < 1000) {
            ++answers;
            // in[2] is the J1 echoed in each answer; ending at 199 shows the oldest answers are
            // dropped first.
            last = in[2];
        }
        QVERIFY(answers <= int(SimulatedBoard::MaxQueuedReports) + 1);
        QCOMPARE(last, uint8_t(199)); // the newest answers are kept
    }

    void throughTheHidLayer() {
        // The board reference is taken before the backend is moved into the controller, which then
        // owns the board.
        auto backend = std::make_unique<SimulatedBoardBackend>();
        SimulatedBoard& board = backend->board();
        HidDeviceController ctl(std::move(backend), nullptr);
        QCOMPARE(ctl.Count(), 1);
        HidDevice* dev = nullptr;
        // The device checked out here is checked back in at the end.
        QVERIFY(ctl.CheckOutByIndex(dev, 0));
        QCOMPARE(dev->ProductName(), QString("Simulated USB-IO"));
        QCOMPARE(dev->Attributes().VendorID, uint16_t(0x1352));
        QCOMPARE(dev->Attributes().ProductID, uint16_t(0x0120));
        QCOMPARE(dev->Caps().InputReportByteLength, uint16_t(65));
        QCOMPARE(dev->Caps().OutputReportByteLength, uint16_t(65));

        std::vector<std::vector<uint8_t>> seen;
        // Prepends the report ID to the data so each entry has the same layout as a raw report
        // read from the board.
        dev->SetOnData([&](HidDevice*, uint8_t id, const uint8_t* data, uint16_t size) {
            std::vector<uint8_t> r{id};
            r.insert(r.end(), data, data + size);
            seen.push_back(r);
        });
        const std::vector<uint8_t> report = PortWrite(0x81);
        uint32_t written = 0;
        // J1 is checked immediately after, so the write must have reached the board before
        // WriteFile returned.
        QVERIFY(dev->WriteFile(report.data(), uint32_t(report.size()), written));
        QCOMPARE(board.j1(), uint8_t(0x81));
        // QTRY_VERIFY runs the event loop while it polls, which gives the answer time to arrive
        // through the callback.
        QTRY_VERIFY(
            std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.size() == 65 && r[2] == 0x81; }));
        board.setJ2(0x05);
        // Changing J2 shows up in a later report without any write; index 3 is J2 in the
        // ID-prefixed layout.
        QTRY_VERIFY(!seen.empty() && seen.back()[3] == 0x05);
        // The callback captures the local `seen`, so it is cleared before the device is returned.
        dev->SetOnData({});
        ctl.CheckIn(dev);
    }

    // enumerate lists each part's devices in part order, and readCaps and open go to the part that
    // listed the path. An unknown path gives ENOENT and zero caps.
    void compositeListsPartsInOrderAndRoutes() {
        auto fake = std::make_unique<FakeHidBackend>();
        FakeHidBackend* f = fake.get();
        // The last argument gives input length 9 and output length 2.
        f->addDevice("/dev/hidraw0", 0x046d, 0xc52b, "Receiver", {}, {9, 2});
        std::vector<std::unique_ptr<HidBackend>> parts;
        parts.push_back(std::move(fake));
        parts.push_back(std::make_unique<SimulatedBoardBackend>());
        CompositeHidBackend composite(std::move(parts));
        const std::vector<HidDeviceInfo> all = composite.enumerate();
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[0].path, std::string("/dev/hidraw0"));
        QCOMPARE(all[1].productName, QString("Simulated USB-IO"));
        QCOMPARE(composite.readCaps(all[0]).InputReportByteLength, uint16_t(9));
        QCOMPARE(composite.readCaps(all[1]).InputReportByteLength, uint16_t(65));
        uint32_t error = 0;
        auto conn = composite.open(all[0], error);
        QVERIFY(conn);
        const uint8_t r[2] = {0, 7};
        QVERIFY(conn->write(r, 2, error));
        // Proves the write went through the composite to the fake part and not to the simulated
        // board.
        QCOMPARE(f->device("/dev/hidraw0")->writeCount(), 1);
        HidDeviceInfo stranger;
        stranger.path = "/dev/hidraw9";
        QVERIFY(!composite.open(stranger, error));
        QCOMPARE(error, uint32_t(ENOENT));
        QCOMPARE(composite.readCaps(stranger).OutputReportByteLength, uint16_t(0));
    }

    // Real devices depend on the host, so only the last entry is checked. The plain backend must
    // not list the simulated board at all.
    void platformBackendAddsTheBoardLast() {
        const auto plain = MakePlatformHidBackend(false);
        const auto withBoard = MakePlatformHidBackend(true);
        const std::vector<HidDeviceInfo> devices = withBoard->enumerate();
        QVERIFY(!devices.empty());
        QCOMPARE(devices.back().path, std::string(SimulatedBoard::Path));
        for (const HidDeviceInfo& info : plain->enumerate())
            QVERIFY(info.path != SimulatedBoard::Path);
        QVERIFY(MakePlatformDeviceChangeSource() != nullptr);
        // tst_hidudevrule checks that this name sorts before the seat rules.
        QCOMPARE(QString(UdevRuleFileName), QString("70-qz-usb-io.rules"));
        // The error texts must be non-empty and must tell different errors apart.
        QVERIFY(!HidErrorText(EACCES).isEmpty());
        QVERIFY(HidErrorText(EACCES) != HidErrorText(ENODEV));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedBoard)
#include "tst_simulatedboard.moc"
