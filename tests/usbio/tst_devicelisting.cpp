// SPDX-License-Identifier: MIT
// The device list of a station without a display, and the choice of a board by its line or its USB identity.

#include "DeviceListing.h"

#include "FakeHidBackend.h"

#include <QTest>

// Checks, against a fake HID backend filled once in initTestCase with five devices, that
// ListDevices yields one entry per device in the order they were added and that ListingLine
// renders each entry as tab-separated fields: a title, VID:PID, serial, path and an acceptance
// verdict. FindDevice is then fed text from a data table and must return the index into that list,
// or -1 when nothing matches. Both tests rebuild the list from the same backend, so a row's
// expected index is the device's position in initTestCase.
class TestDeviceListing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listedAsTheWindowShowsThem();
    void find_data();
    void find();

private:
    FakeHidBackend FBackend;
};

void TestDeviceListing::initTestCase() {
    // Two of these devices share VID:PID 1352:0120 and differ only by serial, so a bare VID:PID
    // lookup must return the first (index 1) and the serial form reaches the second.
    FBackend.addDevice("/dev/hidraw0", 0x046D, 0xC52B, QStringLiteral("Unifying Receiver"));
    FBackend.addDevice("/dev/hidraw1", 0x1352, 0x0120, QStringLiteral("USB-IO"), QStringLiteral("A001"));
    FBackend.addDevice("/dev/hidraw2", 0x1352, 0x0120, QStringLiteral("USB-IO"), QStringLiteral("A002"));
    // An empty product name leaves the listing line starting with a blank before "Device".
    FBackend.addDevice("/dev/hidraw3", 0x04D8, 0xE47B, QString());
    // Same name as the accepted boards but another product ID: the listing refuses it, yet
    // FindDevice still finds it at index 4.
    FBackend.addDevice("/dev/hidraw4", 0x1352, 0x0122, QStringLiteral("USB-IO"));
}

void TestDeviceListing::listedAsTheWindowShowsThem() {
    const std::vector<TListedDevice> devices = ListDevices(FBackend);
    QStringList lines;
    for (const TListedDevice& device : devices)
        lines << ListingLine(device);
    // A missing serial shows as "(none)"; rows 3 and 4 show that the verdict does not follow the
    // product name.
    const QStringList expected{
        "Unifying Receiver Device VID=046D PID=C52B\tVID:PID 046D:C52B\tserial (none)\tpath /dev/hidraw0\t"
        "not accepted: not a USB-IO board",
        "USB-IO Device VID=1352 PID=0120\tVID:PID 1352:0120\tserial A001\tpath /dev/hidraw1\taccepted: a USB-IO board",
        "USB-IO Device VID=1352 PID=0120\tVID:PID 1352:0120\tserial A002\tpath /dev/hidraw2\taccepted: a USB-IO board",
        " Device VID=04D8 PID=E47B\tVID:PID 04D8:E47B\tserial (none)\tpath /dev/hidraw3\taccepted: a USB-IO board",
        "USB-IO Device VID=1352 PID=0122\tVID:PID 1352:0122\tserial (none)\tpath /dev/hidraw4\t"
        "not accepted: not a USB-IO board",
    };
    QCOMPARE(lines, expected);
}

void TestDeviceListing::find_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");

    QTest::addRow("the line") << "USB-IO Device VID=1352 PID=0120" << 1;
    // Letter case and surrounding blanks are ignored when matching a whole line.
    QTest::addRow("the line in other letter case, with blanks") << "  usb-io device vid=1352 pid=0120 " << 1;
    QTest::addRow("a line without a product name") << " Device VID=04D8 PID=E47B" << 3;
    QTest::addRow("VID:PID") << "1352:0120" << 1;
    // Leading zeros may be dropped: "4d8" must match 04D8.
    QTest::addRow("VID:PID in lower case, short") << "4d8:e47b" << 3;
    QTest::addRow("VID:PID:serial picks the twin") << "1352:0120:A002" << 2;
    QTest::addRow("a serial nobody has") << "1352:0120:A003" << -1;
    QTest::addRow("a refused device is still found") << "1352:0122" << 4;
    QTest::addRow("unknown line") << "USB-IO Device VID=1352 PID=0121" << -1;
    QTest::addRow("not hexadecimal") << "1352:01G0" << -1;
    // Five hex digits exceed 16 bits and must not be cut down to 1352.
    QTest::addRow("more than 16 bits") << "11352:0120" << -1;
    // A prefix of a line is not a match.
    QTest::addRow("part of a line") << "USB-IO" << -1;
}

void TestDeviceListing::find() {
    QFETCH(QString, text);
    QFETCH(int, index);
    // A fresh list is built per row, so rows do not depend on one another.
    QCOMPARE(FindDevice(ListDevices(FBackend), text), index);
}

QTEST_GUILESS_MAIN(TestDeviceListing)
#include "tst_devicelisting.moc"
