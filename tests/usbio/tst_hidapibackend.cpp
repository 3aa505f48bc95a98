// SPDX-License-Identifier: MIT
// The real hidapi below our backend, on nodes that are not hidraw devices.
#include "HidapiBackend.h"

#include <QTest>

#include <cerrno>

class TestHidapiBackend : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatIsNotHidraw_data();
    void refusesWhatIsNotHidraw();
};

void TestHidapiBackend::refusesWhatIsNotHidraw_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint32_t>("expectedError");
    // A node that opens but does not answer the hidraw requests: hidapi 0.13 writes into the handle it has just
    // freed on this path, which shows as a leak under the sanitizer, or a corrupted heap without it.
    QTest::newRow("character device") << QStringLiteral("/dev/null") << uint32_t(ENOTTY);
    QTest::newRow("missing") << QStringLiteral("/nonexistent/hidraw0") << uint32_t(ENOENT);
}

void TestHidapiBackend::refusesWhatIsNotHidraw() {
    QFETCH(QString, path);
    QFETCH(uint32_t, expectedError);
    HidapiBackend backend;
    HidDeviceInfo info;
    info.path = path.toStdString();
    uint32_t error = 0;
    QVERIFY(backend.open(info, error) == nullptr);
    QCOMPARE(error, expectedError);
}

QTEST_GUILESS_MAIN(TestHidapiBackend)
#include "tst_hidapibackend.moc"
