// SPDX-License-Identifier: MIT
#include "UsbIoReports.h"

#include <QTest>

#include <array>

// Checks the free helpers from UsbIoReports.h through QtTest data tables. Each *_data slot fills a
// table, and its partner QFETCHes one row per run, so each row is a separate test case.
// QTEST_APPLESS_MAIN creates no application object, so none of these helpers can rely on one.
class TstUsbIoReports : public QObject {
    Q_OBJECT

private slots:
    void acceptance_data();
    void acceptance();
    void deviceLine_data();
    void deviceLine();
    void sameDeviceLine_data();
    void sameDeviceLine();
    void writeErrorMessage_data();
    void writeErrorMessage();
    void composeOutPort_data();
    void composeOutPort();
    void clampWatchPeriod_data();
    void clampWatchPeriod();
    void windowFont_data();
    void windowFont();
};

// The rows sit on both sides of each accepted range. Under 0x1352 only PIDs 0x0120 and 0x0121
// pass; under 0x04D8, 0xE47B through 0xE480 pass. The crossed rows show that each PID range
// belongs to its own VID and is not pooled across vendors.
void TstUsbIoReports::acceptance_data() {
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("1352:011F") << 0x1352 << 0x011F << false;
    QTest::addRow("1352:0120") << 0x1352 << 0x0120 << true;
    QTest::addRow("1352:0121") << 0x1352 << 0x0121 << true;
    QTest::addRow("1352:0122") << 0x1352 << 0x0122 << false;
    QTest::addRow("04D8:E47A") << 0x04D8 << 0xE47A << false;
    QTest::addRow("04D8:E47B") << 0x04D8 << 0xE47B << true;
    QTest::addRow("04D8:E47E") << 0x04D8 << 0xE47E << true;
    QTest::addRow("04D8:E480") << 0x04D8 << 0xE480 << true;
    QTest::addRow("04D8:E481") << 0x04D8 << 0xE481 << false;
    QTest::addRow("IDs crossed 1352:E47B") << 0x1352 << 0xE47B << false;
    QTest::addRow("IDs crossed 04D8:0120") << 0x04D8 << 0x0120 << false;
    QTest::addRow("other vendor") << 0x046D << 0x0120 << false;
}

// The table holds ints, and they are narrowed to uint16_t here; every value in the table fits in
// 16 bits.
void TstUsbIoReports::acceptance() {
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(bool, accepted);
    QCOMPARE(IsUsbIoBoard(uint16_t(vid), uint16_t(pid)), accepted);
}

// The expected text is the product, " Device VID=", four upper-case zero-padded hex digits, "
// PID=" and four more, so 0x000A prints as "000A". An empty product still leaves the leading
// blank, and non-ASCII product text comes out unchanged.
void TstUsbIoReports::deviceLine_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("line");
    QTest::addRow("example") << "ABC" << 0x04D8 << 0xE47B << "ABC Device VID=04D8 PID=E47B";
    QTest::addRow("zero-padded") << "USB-IO2.0" << 0x1352 << 0x0121 << "USB-IO2.0 Device VID=1352 PID=0121";
    QTest::addRow("small values") << "x" << 0x0001 << 0x000A << "x Device VID=0001 PID=000A";
    QTest::addRow("no product") << "" << 0xFFFF << 0 << " Device VID=FFFF PID=0000";
    QTest::addRow("Japanese product") << "基板" << 0x1352 << 0x0120 << "基板 Device VID=1352 PID=0120";
}

void TstUsbIoReports::deviceLine() {
    QFETCH(QString, product);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, line);
    QCOMPARE(DeviceLine(product, uint16_t(vid), uint16_t(pid)), line);
}

// These rows fix the comparison rules. ASCII letters match regardless of case, and blanks at
// either end are dropped. Blanks inside the line still count. Non-ASCII letters and punctuation
// are compared exactly as they stand.
void TstUsbIoReports::sameDeviceLine_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::addRow("equal") << "ABC Device VID=04D8 PID=E47B"
                           << "ABC Device VID=04D8 PID=E47B" << true;
    QTest::addRow("ASCII case") << "abc device vid=04d8 pid=e47b"
                                << "ABC Device VID=04D8 PID=E47B" << true;
    QTest::addRow("longer") << "ABC Device VID=04D8 PID=E47BC"
                            << "ABC Device VID=04D8 PID=E47B" << false;
    // Lines saved unquoted came back without the blanks at their ends.
    QTest::addRow("blank after the line") << "ABC Device VID=04D8 PID=E47B "
                                          << "ABC Device VID=04D8 PID=E47B" << true;
    // Leading blanks on one side only are trimmed away, so the two lines still match.
    QTest::addRow("product with leading blanks") << "  ABC Device VID=04D8 PID=E47B"
                                                 << "ABC Device VID=04D8 PID=E47B" << true;
    // A product-less line begins with a blank. Once that blank is lost, it must still match the
    // line that kept it.
    QTest::addRow("no product, leading blank lost") << " Device VID=1352 PID=0121"
                                                    << "Device VID=1352 PID=0121" << true;
    QTest::addRow("blank inside still counts") << "ABC Device VID=04D8 PID=E47B"
                                               << "ABC  Device VID=04D8 PID=E47B" << false;
    QTest::addRow("other digit") << "ABC Device VID=04D8 PID=E47C"
                                 << "ABC Device VID=04D8 PID=E47B" << false;
    QTest::addRow("full-width letters keep case") << "ａ"
                                                  << "Ａ" << false;
    QTest::addRow("accented letters keep case") << "é"
                                                << "É" << false;
    // '[' (0x5B) and '{' (0x7B) differ only in bit 0x20, as 'A' and 'a' do. This row catches any
    // case folding that flips that bit for characters that are not letters.
    QTest::addRow("[ is not {") << "["
                                << "{" << false;
    QTest::addRow("both empty") << ""
                                << "" << true;
}

// Each row is checked in both argument orders, so the comparison must be symmetric.
void TstUsbIoReports::sameDeviceLine() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(SameDeviceLine(a, b), same);
    QCOMPARE(SameDeviceLine(b, a), same);
}

// The message is "WRITE ERROR: ", the text, a blank, then the code in brackets as upper-case hex
// with no padding or prefix: 13 gives "D" and 0x1F gives "1F". The "%2 %1" row requires
// placeholders in the text to come through untouched, so the text must not go through argument
// substitution.
void TstUsbIoReports::writeErrorMessage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("error");
    QTest::addColumn<QString>("message");
    QTest::addRow("EACCES") << "Permission denied" << 13u << "WRITE ERROR: Permission denied (D)";
    QTest::addRow("upper-case hex") << "x" << 0x1Fu << "WRITE ERROR: x (1F)";
    QTest::addRow("zero") << "" << 0u << "WRITE ERROR:  (0)";
    QTest::addRow("large") << "y" << 0x80070005u << "WRITE ERROR: y (80070005)";
    QTest::addRow("placeholder in text") << "%2 %1" << 5u << "WRITE ERROR: %2 %1 (5)";
}

void TstUsbIoReports::writeErrorMessage() {
    QFETCH(QString, text);
    QFETCH(uint, error);
    QFETCH(QString, message);
    QCOMPARE(WriteErrorMessage(text, error), message);
}

// Index n of the list holds the value for J1-n. Each value is shifted left by its index, the
// results are ORed, and only the low 8 bits are kept. So 3 at index 0 gives 0x03, and -1 at index
// 5 gives 0xE0. 2 at index 7 becomes 0x100 and is lost, and 0x1234 keeps 0x34.
void TstUsbIoReports::composeOutPort_data() {
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("port");
    QTest::addRow("all missing") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << 0x00;
    QTest::addRow("J1-0 and J1-7") << QList<int>{1, 0, 0, 0, 0, 0, 0, 1} << 0x81;
    QTest::addRow("every bit") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1} << 0xFF;
    QTest::addRow("3 under J1-0 sets bits 0 and 1") << QList<int>{3, 0, 0, 0, 0, 0, 0, 0} << 0x03;
    QTest::addRow("read failure under J1-0") << QList<int>{-1, 0, 0, 0, 0, 0, 0, 0} << 0xFF;
    QTest::addRow("read failure under J1-5") << QList<int>{0, 0, 0, 0, 0, -1, 0, 0} << 0xE0;
    QTest::addRow("2 under J1-7 falls off") << QList<int>{0, 0, 0, 0, 0, 0, 0, 2} << 0x00;
    QTest::addRow("large value keeps low bits") << QList<int>{0x1234, 0, 0, 0, 0, 0, 0, 0} << 0x34;
}

// Every row lists exactly eight values, the size of v. Any element not copied stays zero from the
// v{} initialiser.
void TstUsbIoReports::composeOutPort() {
    QFETCH(QList<int>, values);
    QFETCH(int, port);
    std::array<int, 8> v{};
    std::copy(values.begin(), values.end(), v.begin());
    QCOMPARE(int(ComposeOutPort(v)), port);
}

// Values from 1 to 10 are kept and anything above 10 becomes 10. Zero and negative values, -1
// included, become 5 rather than 1.
void TstUsbIoReports::clampWatchPeriod_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("period");
    QTest::addRow("-3") << -3 << 5;
    QTest::addRow("0") << 0 << 5;
    QTest::addRow("1") << 1 << 1;
    QTest::addRow("10") << 10 << 10;
    QTest::addRow("11") << 11 << 10;
    QTest::addRow("read failure -1") << -1 << 5;
}

void TstUsbIoReports::clampWatchPeriod() {
    QFETCH(int, stored);
    QFETCH(int, period);
    QCOMPARE(ClampWatchPeriod(stored), period);
}

// In the first row both candidates are installed, and the second-listed one wins. So the order of
// preference comes from the function, not from the order of the installed list. The design font is
// accepted under either spelling of its name. When no suitable family is installed, the result is
// empty.
void TstUsbIoReports::windowFont_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("family");
    QTest::addRow("design font present") << QStringList{"Noto Sans CJK JP", "ＭＳ Ｐゴシック"} << "ＭＳ Ｐゴシック";
    QTest::addRow("its ASCII name") << QStringList{"DejaVu Sans", "MS PGothic"} << "MS PGothic";
    QTest::addRow("Noto fallback") << QStringList{"DejaVu Sans", "Noto Sans CJK JP"} << "Noto Sans CJK JP";
    QTest::addRow("no Japanese font") << QStringList{"DejaVu Sans"} << "";
}

void TstUsbIoReports::windowFont() {
    QFETCH(QStringList, installed);
    QFETCH(QString, family);
    QCOMPARE(ChooseWindowFontFamily(installed), family);
}

// No QApplication is needed, because only pure functions are called.
QTEST_APPLESS_MAIN(TstUsbIoReports)
#include "tst_usbio_reports.moc"
