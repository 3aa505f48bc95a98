// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"
#include "ReportDescriptor.h"
#include "BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

// Lets a byte vector be a QTest data column, as items_data needs.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// Reads a binary fixture from the test data hid folder. An unreadable file gives an empty vector,
// so callers check for emptiness before parsing.
std::vector<uint8_t> Fixture(const QString& name) {
    QFile file(TreePath(QZ_TEST_DATA_DIR) + "/hid/" + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

// Places a descriptor where sysfs shows it for a hidraw node below `root`.
bool PlaceInSysfs(const QString& root, const QString& node, const std::vector<uint8_t>& descriptor) {
    // mkpath builds every missing level below root, giving the layout
    // root/class/hidraw/<node>/device that ReadSysfsReportDescriptor and HidapiBackend look under.
    const QString folder = root + "/class/hidraw/" + node + "/device";
    if (!QDir().mkpath(folder))
        return false;
    QFile file(folder + "/report_descriptor");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure, so a test never runs against a truncated descriptor.
    return file.write(reinterpret_cast<const char*>(descriptor.data()), qint64(descriptor.size())) ==
           qint64(descriptor.size());
}

} // namespace

// Checks ParseReportDescriptor on recorded descriptors and hand-built item sequences, then checks
// the sysfs lookup and HidapiBackend's caps, which read a descriptor from a temporary sysfs root.
class TestReportDescriptor : public QObject {
    Q_OBJECT

private slots:
    // Boot keyboard example: 8 input bytes plus the ID byte give 9. The 5 LED bits plus 3 padding
    // bits fill one byte, plus the ID byte, giving 2.
    void fixtures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("ids");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("feature");
        // Lengths count the report ID byte, also where the device has none.
        QTest::addRow("boot keyboard: 8-byte input, 5+3-bit LED output") << "boot-keyboard.bin" << false << 9 << 2 << 0;
        QTest::addRow("boot mouse: 3-byte input, no output") << "boot-mouse.bin" << false << 4 << 0 << 0;
        QTest::addRow("vendor 64 in, 64 out") << "vendor-64-inout.bin" << false << 65 << 65 << 0;
        // With report IDs, each length is that of the longest report of its kind, one ID byte
        // included.
        QTest::addRow("report IDs: longest of each kind") << "report-ids.bin" << true << 8 << 5 << 17;
    }
    void fixtures() {
        QFETCH(QString, file);
        QFETCH(bool, ids);
        QFETCH(int, input);
        QFETCH(int, output);
        QFETCH(int, feature);
        const std::vector<uint8_t> bytes = Fixture(file);
        QVERIFY(!bytes.empty());
        // CapsOf must pass the parsed input and output lengths through unchanged, since the caps
        // reported to the rest of the program come from this summary.
        const ReportDescriptorSummary s = ParseReportDescriptor(bytes);
        QVERIFY(s.valid);
        QCOMPARE(s.usesReportIds, ids);
        QCOMPARE(int(s.inputReportByteLength), input);
        QCOMPARE(int(s.outputReportByteLength), output);
        QCOMPARE(int(s.featureReportByteLength), feature);
        QCOMPARE(int(CapsOf(s).InputReportByteLength), input);
        QCOMPARE(int(CapsOf(s).OutputReportByteLength), output);
    }

    void items_data() {
        QTest::addColumn<std::vector<uint8_t>>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        // The push saves size 8 and count 4. The inner Input adds 3 one-bit fields. The pop brings
        // back 8×4 for the second Input. Without the pop restoring them, the second Input would
        // add 3 bits instead of 32.
        QTest::addRow("push/pop restores size and count")
            << std::vector<uint8_t>{0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x01,
                                    0x95, 0x03, 0x81, 0x02, 0xB4, 0x81, 0x02, 0xC0}
            << true << 1 + 5 << 0; // 3 bits + 32 bits = 35 bits -> 5 bytes
        // ID 2 gets 9 bytes. After the pop, ID 1 and count 2 return, so the last Output is a
        // 2-byte report under ID 1. The longest output is therefore 9 bytes plus the ID, giving
        // 10, not 11.
        QTest::addRow("push/pop restores the report ID")
            << std::vector<uint8_t>{0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0xA4, 0x85,
                                    0x02, 0x95, 0x09, 0x91, 0x02, 0xB4, 0x91, 0x02, 0xC0}
            << true << 0 << 1 + 9;
        // The long item declares 3 data bytes. The 0x81 bytes inside it are data and must be
        // stepped over, not read as Input items. Only the later 2-byte Input counts: 2 + 1 = 3.
        QTest::addRow("long item skipped") << std::vector<uint8_t>{0xA1, 0x01, 0xFE, 0x03, 0x10, 0x81, 0x81, 0x81,
                                                                   0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0}
                                           << true << 3 << 0;
        // Size and count carry four-byte data: 8 bits × 32 gives 32 bytes, plus the ID byte,
        // giving 33. No collection is opened, and that is still valid.
        QTest::addRow("four-byte data") << std::vector<uint8_t>{0x77, 0x08, 0x00, 0x00, 0x00, 0x97,
                                                                0x20, 0x00, 0x00, 0x00, 0x91, 0x02}
                                        << true << 0 << 33;
        // A kind with zero bits reports length 0, not 1, so the ID byte is only added when a
        // report exists.
        QTest::addRow("count zero adds nothing")
            << std::vector<uint8_t>{0x75, 0x08, 0x95, 0x00, 0x81, 0x02} << true << 0 << 0;
        // An empty descriptor parses as valid with every length 0.
        QTest::addRow("empty descriptor") << std::vector<uint8_t>{} << true << 0 << 0;
        // 0x96 announces two data bytes, but only one follows.
        QTest::addRow("truncated item") << std::vector<uint8_t>{0x75, 0x08, 0x96, 0x40} << false << 0 << 0;
        // The long item announces 4 data bytes, but only 1 follows its tag.
        QTest::addRow("truncated long item") << std::vector<uint8_t>{0xFE, 0x04, 0x10, 0x00} << false << 0 << 0;
        QTest::addRow("pop without push") << std::vector<uint8_t>{0xB4} << false << 0 << 0;
        QTest::addRow("end without collection") << std::vector<uint8_t>{0xC0} << false << 0 << 0;
        QTest::addRow("collection left open")
            << std::vector<uint8_t>{0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02} << false << 0 << 0;
        // Report ID 0 may not be declared; it stands for a device without IDs.
        QTest::addRow("report ID 0") << std::vector<uint8_t>{0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02} << false
                                     << 0 << 0;
        QTest::addRow("reports with and without ID mixed")
            << std::vector<uint8_t>{0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02} << false << 0 << 0;
        // An invalid summary reports all lengths as 0, as this row and the ones after it expect.
        QTest::addRow("longer than a report can be")
            << std::vector<uint8_t>{0x77, 0xFF, 0xFF, 0x00, 0x00, 0x95, 0x10, 0x81, 0x02} << false << 0 << 0;
        // 2^64 + 512 output bits: a 64-bit sum would wrap to 512 and give 65.
        QTest::addRow("bit count wrapping at 64 bits")
            << std::vector<uint8_t>{0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x00, 0x00, 0x00, 0x80, 0x91, 0x02,
                                    0x91, 0x02, 0x91, 0x02, 0x91, 0x02, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02}
            << false << 0 << 0;
        // A count of 4095 one-byte fields plus the ID byte gives 4096, the largest total accepted.
        QTest::addRow("the longest report hidraw carries: 4095 bytes and the ID")
            << std::vector<uint8_t>{0x75, 0x08, 0x96, 0xFF, 0x0F, 0x91, 0x02} << true << 0 << 4096;
        // The extra one-byte Output joins the same ID-less report, making 4096 data bytes plus the
        // ID byte, 4097 in all, which is refused.
        QTest::addRow("one byte more than hidraw carries")
            << std::vector<uint8_t>{0x75, 0x08, 0x96, 0xFF, 0x0F, 0x91, 0x02, 0x95, 0x01, 0x91, 0x02} << false << 0
            << 0;
    }
    void items() {
        QFETCH(std::vector<uint8_t>, bytes);
        QFETCH(bool, valid);
        QFETCH(int, input);
        QFETCH(int, output);
        const ReportDescriptorSummary s = ParseReportDescriptor(bytes);
        QCOMPARE(s.valid, valid);
        QCOMPARE(int(s.inputReportByteLength), input);
        QCOMPARE(int(s.outputReportByteLength), output);
    }

    // Only the last path component names the node, so a trailing slash, "..", or an empty path
    // must find nothing.
    void sysfsLookup_data() {
        QTest::addColumn<QString>("devicePath");
        QTest::addColumn<bool>("found");
        QTest::addRow("hidraw path") << "/dev/hidraw7" << true;
        QTest::addRow("bare node name") << "hidraw7" << true;
        QTest::addRow("other node") << "/dev/hidraw8" << false;
        QTest::addRow("path ending in a slash") << "/dev/" << false;
        QTest::addRow("parent folder") << "/dev/.." << false;
        QTest::addRow("empty") << "" << false;
    }
    void sysfsLookup() {
        QFETCH(QString, devicePath);
        QFETCH(bool, found);
        // The temporary directory stands as the sysfs root, and only hidraw7 has a descriptor
        // under it.
        QTemporaryDir sysfs;
        QVERIFY(sysfs.isValid());
        const std::vector<uint8_t> descriptor = Fixture("vendor-64-inout.bin");
        QVERIFY(PlaceInSysfs(sysfs.path(), "hidraw7", descriptor));
        const std::vector<uint8_t> read = ReadSysfsReportDescriptor(sysfs.path(), devicePath.toStdString());
        // Found means the exact bytes come back; not found means an empty vector, never a partial
        // read.
        QCOMPARE(read == descriptor, found);
        QCOMPARE(read.empty(), !found);
    }

    // The backend is given the temporary root, so readCaps reads only the descriptors placed here.
    void hidapiBackendCapsFromSysfs() {
#ifdef _WIN32
        QSKIP("report lengths come from sysfs on Linux only; Windows asks the HID class driver");
#endif
        QTemporaryDir sysfs;
        QVERIFY(sysfs.isValid());
        QVERIFY(PlaceInSysfs(sysfs.path(), "hidraw2", Fixture("boot-keyboard.bin")));
        // This collection is opened and never closed, which the parser rejects, as in the
        // "collection left open" row.
        QVERIFY(PlaceInSysfs(sysfs.path(), "hidraw5", {0xA1, 0x01})); // broken
        HidapiBackend backend(sysfs.path());
        HidDeviceInfo info;
        info.path = "/dev/hidraw2";
        // 9 and 2 match the boot-keyboard row of fixtures_data.
        QCOMPARE(backend.readCaps(info).InputReportByteLength, uint16_t(9));
        QCOMPARE(backend.readCaps(info).OutputReportByteLength, uint16_t(2));
        // A descriptor that does not parse and a node with no descriptor both give zero lengths
        // instead of failing.
        for (const char* unreadable : {"/dev/hidraw5", "/dev/hidraw9"}) {
            info.path = unreadable;
            QCOMPARE(backend.readCaps(info).InputReportByteLength, uint16_t(0));
            QCOMPARE(backend.readCaps(info).OutputReportByteLength, uint16_t(0));
        }
    }
};

// This test needs only a QCoreApplication.
QTEST_GUILESS_MAIN(TestReportDescriptor)
#include "tst_reportdescriptor.moc"
