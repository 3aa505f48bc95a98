// SPDX-License-Identifier: MIT
// The hidapi backend on Windows, as far as a machine without the board can take it: the devices Windows lists
// (none under wine) come with their paths, and a device that is not there reads no lengths and does not open,
// with the error the board service tells the operator.
#include "HidapiBackend.h"

#include <QTest>

#include <windows.h>

#include <cerrno>

class HidapiWinTest : public QObject {
    Q_OBJECT

private slots:
    void listedDevicesHavePaths();
    void absentDevice();
    void lastError_data();
    void lastError();
};

void HidapiWinTest::listedDevicesHavePaths() {
    HidapiBackend backend;
    for (const HidDeviceInfo& device : backend.enumerate())
        QVERIFY(!device.path.empty());
}

void HidapiWinTest::absentDevice() {
    HidapiBackend backend;
    const HidDeviceInfo absent{
        "\\\\?\\hid#vid_1352&pid_0120#0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}", {0x1352, 0x0120}, {}, {}};
    const HidCaps caps = backend.readCaps(absent);
    QCOMPARE(caps.InputReportByteLength, uint16_t(0));
    QCOMPARE(caps.OutputReportByteLength, uint16_t(0));
    QVERIFY(!HidapiReportLayout({}, absent.path).valid);
    uint32_t error = 0;
    QVERIFY(backend.open(absent, error) == nullptr);
    QCOMPARE(error, uint32_t(ENODEV));
}

void HidapiWinTest::lastError_data() {
    QTest::addColumn<unsigned long>("windowsError");
    QTest::addColumn<uint32_t>("expected");
    QTest::addRow("not there") << static_cast<unsigned long>(ERROR_FILE_NOT_FOUND) << uint32_t(ENODEV);
    QTest::addRow("unplugged") << static_cast<unsigned long>(ERROR_DEVICE_NOT_CONNECTED) << uint32_t(ENODEV);
    // Every user may open a HID device on Windows: a refusal means another program holds it, not a permission.
    QTest::addRow("held by another program") << static_cast<unsigned long>(ERROR_SHARING_VIOLATION) << uint32_t(EBUSY);
    QTest::addRow("access denied") << static_cast<unsigned long>(ERROR_ACCESS_DENIED) << uint32_t(EBUSY);
    QTest::addRow("anything else") << static_cast<unsigned long>(ERROR_GEN_FAILURE) << uint32_t(EIO);
    QTest::addRow("no error recorded") << 0ul << uint32_t(EIO);
}

void HidapiWinTest::lastError() {
    QFETCH(unsigned long, windowsError);
    QFETCH(uint32_t, expected);
    SetLastError(windowsError);
    QCOMPARE(HidapiLastError(EIO), expected);
}

QTEST_GUILESS_MAIN(HidapiWinTest)
#include "tst_hidapiwin.moc"
