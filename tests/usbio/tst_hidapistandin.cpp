// SPDX-License-Identifier: MIT
// Runs the program's hidapi backend against the hidapi stand-in, loaded in place of the real library
// through LD_LIBRARY_PATH (set for this test by ctest).
#include "HidDeviceController.h"
#include "HidapiBackend.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <vector>

class TestHidapiStandin : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString log;

    QStringList logLines() const {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        // Each logged call is one line; empty lines are dropped, and an unreadable log gives an
        // empty list.
        return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        log = dir.filePath("standin.log");
        // Exported before the first backend call below.
        qputenv("QZ_HIDAPI_STANDIN_LOG", log.toLocal8Bit());
        // The sysfs root is empty: report lengths can only come through the library.
        HidapiBackend backend(dir.path());
        const std::vector<HidDeviceInfo> devices = backend.enumerate();
        QVERIFY2(devices.size() == 1 && devices[0].path == "standin:usb-io",
                 "the hidapi stand-in is not loaded: run through ctest, or with LD_LIBRARY_PATH set to it");
    }

    void listsTheBoard() {
        HidapiBackend backend(dir.path());
        const HidDeviceInfo board = backend.enumerate().at(0);
        QCOMPARE(board.attributes.VendorID, uint16_t(0x1352));
        QCOMPARE(board.attributes.ProductID, uint16_t(0x0120));
        QCOMPARE(board.productName, QString("USB-IO"));
        QCOMPARE(board.serialNumber, QString("STANDIN1"));
        const HidCaps caps = backend.readCaps(board);
        // 65 bytes: the report ID byte plus 64 data bytes, the split the write test below relies
        // on.
        QCOMPARE(caps.InputReportByteLength, uint16_t(65));
        QCOMPARE(caps.OutputReportByteLength, uint16_t(65));
    }

    void writesAndReadsThroughTheHidLayer() {
        // The log starts afresh so that the counts at the end see only this test's calls.
        QFile::remove(log);
        HidDeviceController ctl(std::make_unique<HidapiBackend>(dir.path()), nullptr);
        HidDevice* dev = nullptr;
        QVERIFY(ctl.CheckOutByIndex(dev, 0));
        QCOMPARE(dev->OpenError(), uint32_t(0));
        std::vector<std::vector<uint8_t>> seen;
        dev->SetOnData([&](HidDevice*, uint8_t id, const uint8_t* data, uint16_t size) {
            std::vector<uint8_t> r{id};
            r.insert(r.end(), data, data + size);
            seen.push_back(r);
        });

        // Sized from the caps; byte 0 is the report ID and stays 0, bytes 1 to 3 carry the
        // command, the rest stay zero.
        std::vector<uint8_t> report(dev->Caps().OutputReportByteLength, 0);
        QCOMPARE(report.size(), size_t(65));
        report[1] = 0x20;
        report[2] = 0x01;
        report[3] = 0x81;
        uint32_t written = 0;
        QVERIFY(dev->WriteFile(report.data(), uint32_t(report.size()), written));
        QCOMPARE(written, uint32_t(65));
        // The board has no report IDs: the layer still hands over report ID 0 and 64 data bytes.
        QTRY_COMPARE(seen.size(), size_t(1));
        QCOMPARE(seen[0].size(), size_t(65));
        QCOMPARE(seen[0][0], uint8_t(0));
        QCOMPARE(seen[0][1], uint8_t(0x20));
        QCOMPARE(seen[0][2], uint8_t(0x81));
        QCOMPARE(seen[0][3], uint8_t(0x0F));

        report[0] = 0x02; // a report ID the board does not have: it stalls
        QVERIFY(!dev->WriteFile(report.data(), uint32_t(report.size()), written));
        // The stall surfaces as EPIPE through LastError.
        QCOMPARE(dev->LastError(), uint32_t(EPIPE));

        dev->SetOnData({});
        ctl.CheckIn(dev);

        const QStringList lines = logLines();
        // The log prints each written byte as two hex digits: the four set bytes, then 61 zeros
        // for bytes 4 to 64.
        QString expected = "write 00 20 01 81";
        for (int i = 4; i < 65; ++i)
            expected += " 00";
        QVERIFY2(lines.contains(expected), qPrintable(lines.join('\n')));
        // Two writes are logged, so the refused one reached the library as well.
        QCOMPARE(lines.filter(QRegularExpression("^write ")).size(), 2);
        // Every open the layer made has a matching close by the time of check-in.
        QCOMPARE(lines.filter(QRegularExpression("^open ")).size(), lines.filter(QRegularExpression("^close$")).size());
    }
};

QTEST_GUILESS_MAIN(TestHidapiStandin)
#include "tst_hidapistandin.moc"
