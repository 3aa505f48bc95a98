// SPDX-License-Identifier: MIT
// The board's settings file: what is read from it, what a save leaves in it.

#include "IniFiles.h"
#include "UsbIoSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as one test; a slot ending in _data fills a table of named rows,
// and the slot of the same name runs once per row, reading its columns with QFETCH.
class TstUsbIoSettings : public QObject {
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void read_data();
    void read();
    void roundTrip_data();
    void roundTrip();
    void unreadableFileIsReported();
    void serialNumberOfTheChosenBoard_data();
    void serialNumberOfTheChosenBoard();
};

// The temporary folder starts empty, so the path names no file. The problem string is preset to a
// marker, so the check after the read shows that a missing file is not treated as a problem and
// leaves the string as it was, while every setting takes its default.
void TstUsbIoSettings::missingFileGivesDefaults() {
    QTemporaryDir dir;
    QString problem = QStringLiteral("unchanged");
    const TUsbIoSettings s = ReadUsbIoSettings(dir.filePath(QStringLiteral("USB_IO.ini")), &problem);
    QCOMPARE(problem, QStringLiteral("unchanged"));
    QCOMPARE(s.Top, 0);
    QCOMPARE(s.Left, 0);
    QCOMPARE(s.CurrentDevice, QString());
    QCOMPARE(s.J1Labels[0], QStringLiteral("J1-0"));
    QCOMPARE(s.J1Labels[7], QStringLiteral("J1-7"));
    QCOMPARE(s.J2Labels[3], QStringLiteral("J2-3"));
    QCOMPARE(s.OutPortJ1, uint8_t(0));
    QCOMPARE(s.InTimer, 5);
}

// Each row is a whole file, with the J1 output byte and the timer period expected from it. A J1-n
// value is expected shifted left by n: J1-2=3 gives 3<<2 = 0x0C, and J1-7=1 gives 0x80, while
// J1-0=1 leaves no bit 0 set. A period below 1 or not a number falls back to 5, and one above 10
// reads as 10.
void TstUsbIoSettings::read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("outPort");
    QTest::addColumn<int>("inTimer");
    QTest::addRow("key line stored down is read released")
        << QByteArray("[OUT PORT INI]\nJ1-0=1\nJ1-7=1\n") << 0x80 << 5;
    QTest::addRow("value n sets from bit n up") << QByteArray("[OUT PORT INI]\nJ1-2=3\n") << 0x0C << 5;
    QTest::addRow("period below 1") << QByteArray("[Watch Timer]\nmS=0\n") << 0 << 5;
    QTest::addRow("period above 10") << QByteArray("[Watch Timer]\nmS=30\n") << 0 << 10;
    QTest::addRow("period not a number") << QByteArray("[Watch Timer]\nmS=fast\n") << 0 << 5;
}

// The row's bytes reach the disk as given, with no INI layer in between, so each row tests only
// the reader.
void TstUsbIoSettings::read() {
    QFETCH(QByteArray, file);
    QFETCH(int, outPort);
    QFETCH(int, inTimer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("USB_IO.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    const TUsbIoSettings s = ReadUsbIoSettings(path);
    QCOMPARE(int(s.OutPortJ1), outPort);
    QCOMPARE(s.InTimer, inTimer);
}

void TstUsbIoSettings::roundTrip_data() {
    QTest::addColumn<bool>("saveDevice");
    QTest::addRow("closing") << false;
    QTest::addRow("saving the device") << true;
}

void TstUsbIoSettings::roundTrip() {
    QFETCH(bool, saveDevice);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("USB_IO.ini"));
    // The file already holds a CurrentDevice line before the save, so the saveDevice column
    // decides whether the write replaces that line or leaves it.
    QCOMPARE(IniWriteString(path, QStringLiteral("CurrentDevice"), QStringLiteral("CurrentDevice"),
                            QStringLiteral("old line")),
             0);
    TUsbIoSettings s;
    s.Top = -4;
    s.Left = 1200;
    // Blanks at both ends must survive the write and the read unchanged.
    s.CurrentDevice = QStringLiteral(" USB-IO2.0 Device VID=1352 PID=0121 ");
    s.J1Labels[0] = QStringLiteral("KEY");
    s.J2Labels[2] = QStringLiteral("PTT 入力");
    // Bit 0 is set here. The read-back expects 0x82, and the stored J1-0 entry is expected to be
    // 0.
    s.OutPortJ1 = 0x83;
    s.InTimer = 7;
    QString error;
    QVERIFY2(WriteUsbIoSettings(path, s, saveDevice, &error), qPrintable(error));

    const TUsbIoSettings back = ReadUsbIoSettings(path);
    QCOMPARE(back.Top, -4);
    QCOMPARE(back.Left, 1200);
    QCOMPARE(back.CurrentDevice, saveDevice ? s.CurrentDevice : QStringLiteral("old line"));
    QCOMPARE(back.J1Labels[0], QStringLiteral("KEY"));
    QCOMPARE(back.J1Labels[1], QStringLiteral("J1-1"));
    QCOMPARE(back.J2Labels[2], QStringLiteral("PTT 入力"));
    // The key line is never stored down.
    QCOMPARE(back.OutPortJ1, uint8_t(0x82));
    // Read straight from the file, so it is the save that wrote 0, not only the reader that
    // dropped the bit.
    QCOMPARE(IniReadString(path, QStringLiteral("OUT PORT INI"), QStringLiteral("J1-0"), QString()),
             QStringLiteral("0"));
    QCOMPARE(back.InTimer, 7);
}

void TstUsbIoSettings::serialNumberOfTheChosenBoard_data() {
    QTest::addColumn<bool>("saveDevice");
    QTest::addColumn<QString>("serial");
    QTest::addRow("closing keeps the old file's lack of one") << false << QString();
    QTest::addRow("saving the device stores it") << true << QStringLiteral("A-100");
}

void TstUsbIoSettings::serialNumberOfTheChosenBoard() {
    QFETCH(bool, saveDevice);
    QFETCH(QString, serial);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("USB_IO.ini"));
    // A file from before serial numbers were kept: the line alone, as ever.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[CurrentDevice]\nCurrentDevice=USB-IO2.0 Device VID=1352 PID=0121\n");
    f.close();
    const TUsbIoSettings old = ReadUsbIoSettings(path);
    QCOMPARE(old.CurrentDevice, QStringLiteral("USB-IO2.0 Device VID=1352 PID=0121"));
    QCOMPARE(old.CurrentSerial, QString());

    // Starting from the values read keeps the device line equal to the file's, so only the serial
    // differs.
    TUsbIoSettings s = old;
    s.CurrentSerial = QStringLiteral("A-100");
    QString error;
    QVERIFY2(WriteUsbIoSettings(path, s, saveDevice, &error), qPrintable(error));
    const TUsbIoSettings back = ReadUsbIoSettings(path);
    QCOMPARE(back.CurrentDevice, old.CurrentDevice);
    QCOMPARE(back.CurrentSerial, serial);
    QCOMPARE(IniReadString(path, QStringLiteral("CurrentDevice"), QStringLiteral("Serial"), QStringLiteral("<none>")),
             saveDevice ? serial : QStringLiteral("<none>"));
}

// A folder at the path makes the read report a non-empty problem while still returning defaults,
// such as the period 5. It also makes the write return false with a message.
void TstUsbIoSettings::unreadableFileIsReported() {
    QTemporaryDir dir;
    // A folder in the file's place cannot be read as one.
    const QString path = dir.filePath(QStringLiteral("USB_IO.ini"));
    QVERIFY(QDir().mkpath(path));
    QString problem;
    const TUsbIoSettings s = ReadUsbIoSettings(path, &problem);
    QVERIFY(!problem.isEmpty());
    QCOMPARE(s.InTimer, 5);
    QString error;
    QVERIFY(!WriteUsbIoSettings(path, s, false, &error));
    QVERIFY(!error.isEmpty());
}

// Builds a main with no GUI application that runs the test object's slots.
QTEST_GUILESS_MAIN(TstUsbIoSettings)
#include "tst_usbiosettings.moc"
