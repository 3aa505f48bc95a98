// SPDX-License-Identifier: MIT
#include "BuildPaths.h"
#include "UdevChangeSource.h"
#include "UdevRecords.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <map>

namespace {

// Reads events as `udevadm monitor --udev --property` prints them, keyed by SEQNUM.
std::map<int, UdevEvent> RecordedEvents(const QString& file) {
    // Records with a negative seq are skipped, and a repeated seq keeps the later record. The map
    // keeps events in ascending seq order, which the expected list relies on.
    std::map<int, UdevEvent> events;
    QFile f(file);
    // An unreadable file gives an empty map, which then fails the size check.
    if (!f.open(QIODevice::ReadOnly))
        return events;
    for (const UdevRecord& record : ParseUdevRecords(f.readAll())) {
        if (record.seq >= 0)
            events[record.seq] = record.event;
    }
    return events;
}

} // namespace

// Checks which udev events count as a change of the HID device set, using a recorded monitor
// session and single cases, and checks that the source works when the monitor cannot start.
class TestUdevChangeSource : public QObject {
    Q_OBJECT

private slots:
    void recordedPlugAndUnplug() {
        // A board plugged in, its node changed, a keyboard plugged in, the board unplugged.
        const std::map<int, UdevEvent> events = RecordedEvents(TreePath(QZ_TEST_DATA_DIR) + "/hid/udev-monitor.txt");
        // The recording holds 15 events but only 3 count; by the "hidraw change" row of
        // decision_data, the node change is not one of them.
        QCOMPARE(events.size(), size_t(15));
        std::vector<int> counted;
        for (const auto& [seq, event] : events) {
            if (IsHidDeviceSetChange(event))
                counted.push_back(seq);
        }
        QCOMPARE(counted, (std::vector<int>{5104, 5134, 5140}));
    }

    // Only "add" and "remove" on the hidraw subsystem with a device node count. Action names are
    // matched case-sensitively, and change, move, other subsystems and node-less events do not
    // count.
    void decision_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("devnode");
        QTest::addColumn<bool>("counts");
        QTest::addRow("hidraw add") << "add"
                                    << "hidraw"
                                    << "/dev/hidraw0" << true;
        QTest::addRow("hidraw remove") << "remove"
                                       << "hidraw"
                                       << "/dev/hidraw0" << true;
        QTest::addRow("hidraw change") << "change"
                                       << "hidraw"
                                       << "/dev/hidraw0" << false;
        QTest::addRow("hidraw move") << "move"
                                     << "hidraw"
                                     << "/dev/hidraw0" << false;
        QTest::addRow("hidraw without node") << "add"
                                             << "hidraw"
                                             << "" << false;
        QTest::addRow("hid add") << "add"
                                 << "hid"
                                 << "" << false;
        QTest::addRow("usb remove") << "remove"
                                    << "usb"
                                    << "/dev/bus/usb/001/009" << false;
        QTest::addRow("no action") << ""
                                   << "hidraw"
                                   << "/dev/hidraw0" << false;
        QTest::addRow("upper case is not udev's") << "ADD"
                                                  << "hidraw"
                                                  << "/dev/hidraw0" << false;
    }
    void decision() {
        QFETCH(QString, action);
        QFETCH(QString, subsystem);
        QFETCH(QString, devnode);
        QFETCH(bool, counts);
        // The braces fill the event's fields in the order action, subsystem, devnode.
        QCOMPARE(IsHidDeviceSetChange({action, subsystem, devnode}), counts);
    }

    void usableWithoutUdev() {
        // In a container the monitor may not come up; the source must still be a quiet, usable one.
        UdevChangeSource source;
        QSignalSpy spy(&source, &DeviceChangeSource::deviceSetChanged);
        // processEvents delivers anything already queued; no signal may come out of construction
        // alone.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        // Whether monitoring came up depends on the environment, so it is only logged, not
        // asserted.
        qInfo() << "udev monitoring:" << source.isMonitoring();
    }
};

QTEST_GUILESS_MAIN(TestUdevChangeSource)
#include "tst_udevchangesource.moc"
