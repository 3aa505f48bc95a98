// SPDX-License-Identifier: MIT
// The shared protocol facts against the bytes the board and the clients expect on the wire.

#include "BoardReports.h"
#include "QzProtocol.h"

#include <QTest>

namespace {

// Builds an expected frame: keeps at most `length` bytes of `head`, then pads with zero bytes up
// to `length`. For example, a 4-byte head with length 65 gives those 4 bytes plus 61 zeros. With
// length 2 the head is cut to its first 2 bytes, and qMax stops the fill count from going
// negative.
QByteArray Padded(const QByteArray& head, int length) {
    QByteArray out = head.left(length);
    out.append(QByteArray(qMax(0, length - int(out.size())), '\0'));
    return out;
}

// An empty array yields nullptr, so the "empty" rows hand the decoders a null pointer with size 0
// rather than a pointer into an empty buffer.
const uint8_t* Data(const QByteArray& bytes) {
    return bytes.isEmpty() ? nullptr : reinterpret_cast<const uint8_t*>(bytes.constData());
}

} // namespace

// Each `_data` slot fills a row table that Qt Test runs the slot of the same name over, once per
// row, and that slot reads each row back with QFETCH.
class TstQzProtocol : public QObject {
    Q_OBJECT

private slots:
    void wireTexts();
    void keyBit_data();
    void keyBit();
    void portWriteReport_data();
    void portWriteReport();
    void initReport_data();
    void initReport();
    void decodePortWrite_data();
    void decodePortWrite();
    void initReportRecognised_data();
    void initReportRecognised();
    void inputReport_data();
    void inputReport();
    void decodePortInput_data();
    void decodePortInput();
};

// Each reply is compared byte for byte against hex, so any change to the bytes fails here,
// including a trailing terminator.
void TstQzProtocol::wireTexts() {
    // What clients in the field compare with: the exact bytes, no terminator.
    QCOMPARE(QByteArray(QzProtocol::ReplyOk), QByteArray::fromHex("4F4B"));
    QCOMPARE(QByteArray(QzProtocol::ReplyNo), QByteArray::fromHex("4E4F"));
    QCOMPARE(QByteArray(QzProtocol::ReplyStop), QByteArray::fromHex("53544F50"));
    QCOMPARE(int(QzProtocol::DefaultPort), 50004);
    // The off value must sit below the default, and the default must not exceed the maximum.
    QVERIFY(QzProtocol::TxTimeOutOff < QzProtocol::DefaultTxTimeOut);
    QVERIFY(QzProtocol::DefaultTxTimeOut <= QzProtocol::MaxTxTimeOut);
}

// Bit 0 is the key line. KeyUp clears it, KeyDown sets it, and every other bit passes through:
// 0xFE stays 0xFE on KeyUp and becomes 0xFF on KeyDown.
void TstQzProtocol::keyBit_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("down");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("pressed");
    QTest::addRow("all up") << 0x00 << false << 0x00 << 0x01;
    QTest::addRow("key only") << 0x01 << true << 0x00 << 0x01;
    QTest::addRow("other lines kept, key down") << 0x81 << true << 0x80 << 0x81;
    QTest::addRow("other lines kept, key up") << 0xFE << false << 0xFE << 0xFF;
    QTest::addRow("all set") << 0xFF << true << 0xFE << 0xFF;
}

void TstQzProtocol::keyBit() {
    QFETCH(int, value);
    QFETCH(bool, down);
    QFETCH(int, up);
    QFETCH(int, pressed);
    QCOMPARE(QzProtocol::IsKeyDown(uint8_t(value)), down);
    QCOMPARE(int(QzProtocol::KeyUp(uint8_t(value))), up);
    QCOMPARE(int(QzProtocol::KeyDown(uint8_t(value))), pressed);
}

// A port write is four head bytes (00 20 01, then J1) zero-filled to the requested length. A
// shorter length cuts the head itself, so L 2 leaves only 00 20.
void TstQzProtocol::portWriteReport_data() {
    QTest::addColumn<int>("j1");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("J1 0x81, L 65") << 0x81 << 65 << Padded(QByteArray::fromHex("00200181"), 65);
    QTest::addRow("J1 0x00, L 9") << 0x00 << 9 << QByteArray::fromHex("002001000000000000");
    QTest::addRow("J1 0xFF, L 4") << 0xFF << 4 << QByteArray::fromHex("002001FF");
    QTest::addRow("L 2 cuts the fixed bytes") << 0x81 << 2 << QByteArray::fromHex("0020");
    QTest::addRow("L 0 is empty") << 0x81 << 0 << QByteArray();
    QTest::addRow("L 129 zero-filled") << 0x55 << 129 << Padded(QByteArray::fromHex("00200155"), 129);
}

void TstQzProtocol::portWriteReport() {
    QFETCH(int, j1);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QCOMPARE(AsBytes(QzProtocol::PortWriteReport(uint8_t(j1), size_t(length))), expected);
}

void TstQzProtocol::initReport_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    // Report ID 00, command F9, five zeros, then FF. L 8 is exactly this head, and anything below
    // 8 drops bytes from its end.
    const QByteArray head = QByteArray::fromHex("00F90000000000FF");
    QTest::addRow("L 65") << 65 << Padded(head, 65);
    QTest::addRow("L 8") << 8 << head;
    QTest::addRow("L 7 cuts the 0xFF") << 7 << head.left(7);
    QTest::addRow("L 0") << 0 << QByteArray();
}

void TstQzProtocol::initReport() {
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QCOMPARE(AsBytes(QzProtocol::InitReport(size_t(length))), expected);
}

// A decoded frame must start 00 20 01 and reach J1 at index 3. The "fixed bytes only" row shows
// four bytes are enough, and zero padding is not required.
void TstQzProtocol::decodePortWrite_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("j1"); // -1: not a port write
    QTest::addRow("full frame") << AsBytes(QzProtocol::PortWriteReport(0xA5)) << 0xA5;
    QTest::addRow("fixed bytes only") << QByteArray::fromHex("00200100") << 0x00;
    QTest::addRow("J1 cut off") << QByteArray::fromHex("002001") << -1;
    QTest::addRow("report ID 1") << QByteArray::fromHex("01200181") << -1;
    QTest::addRow("other port") << QByteArray::fromHex("00200281") << -1;
    QTest::addRow("initialisation") << AsBytes(QzProtocol::InitReport()) << -1;
    QTest::addRow("empty") << QByteArray() << -1;
}

void TstQzProtocol::decodePortWrite() {
    QFETCH(QByteArray, report);
    QFETCH(int, j1);
    // The size is passed alongside the pointer, so the decoder gets the same null-and-zero pair
    // for the empty row.
    const std::optional<uint8_t> decoded = QzProtocol::DecodePortWrite(Data(report), size_t(report.size()));
    QCOMPARE(decoded.has_value(), j1 >= 0);
    if (decoded)
        QCOMPARE(int(*decoded), j1);
}

// The first two bytes 00 F9 are enough to be recognised. A port write whose J1 is F9 is not taken
// for one, because that F9 sits at index 3, not index 1.
void TstQzProtocol::initReportRecognised_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("init");
    QTest::addRow("full frame") << AsBytes(QzProtocol::InitReport()) << true;
    QTest::addRow("command byte alone") << QByteArray::fromHex("00F9") << true;
    QTest::addRow("port write") << AsBytes(QzProtocol::PortWriteReport(0xF9)) << false;
    QTest::addRow("report ID only") << QByteArray::fromHex("00") << false;
    QTest::addRow("empty") << QByteArray() << false;
}

void TstQzProtocol::initReportRecognised() {
    QFETCH(QByteArray, report);
    QFETCH(bool, init);
    QCOMPARE(QzProtocol::IsInitReport(Data(report), size_t(report.size())), init);
}

void TstQzProtocol::inputReport_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("L 65") << 65 << Padded(QByteArray::fromHex("00208105"), 65);
    QTest::addRow("L 4") << 4 << QByteArray::fromHex("00208105");
    QTest::addRow("L 2") << 2 << QByteArray::fromHex("0020");
    QTest::addRow("L 0") << 0 << QByteArray();
}

void TstQzProtocol::inputReport() {
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    // The full report is the ID 00, then 0x20, J1 and J2, zero-filled to length or cut like the
    // other builders.
    const QByteArray report = AsBytes(QzProtocol::InputReport(0x20, 0x81, 0x05, size_t(length)));
    QCOMPARE(report, expected);
    // Without its report ID, as the HID layer hands it over, it decodes to what was put in.
    if (length >= 4) {
        // The length is one less because the data omits the report ID. The length >= 4 guard keeps
        // the data at three bytes or more, the fewest that DecodePortInput accepts in its own
        // table.
        const QByteArray data = AsBytes(QzProtocol::InputReportData(0x20, 0x81, 0x05, size_t(length - 1)));
        QCOMPARE(data, report.mid(1));
        const std::optional<QzProtocol::TPortInput> input =
            QzProtocol::DecodePortInput(Data(data), size_t(data.size()));
        QVERIFY(input);
        QCOMPARE(int(input->J1), 0x81);
        QCOMPARE(int(input->J2), 0x05);
    }
}

// J1 and J2 are read from indexes 1 and 2, and index 0 is not checked: 20, 00 and FF all pass.
// Bytes after the third are ignored, and anything under three bytes gives no value.
void TstQzProtocol::decodePortInput_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("j1");
    QTest::addColumn<int>("j2");
    QTest::addRow("64 data bytes") << Padded(QByteArray::fromHex("20A50C"), 64) << true << 0xA5 << 0x0C;
    QTest::addRow("exactly 3 data bytes") << QByteArray::fromHex("007F0F") << true << 0x7F << 0x0F;
    QTest::addRow("trailing bytes ignored") << QByteArray::fromHex("FF0102EEEE") << true << 0x01 << 0x02;
    QTest::addRow("2 data bytes") << QByteArray::fromHex("0001") << false << 0 << 0;
    QTest::addRow("no data") << QByteArray() << false << 0 << 0;
}

void TstQzProtocol::decodePortInput() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(int, j1);
    QFETCH(int, j2);
    const auto input = QzProtocol::DecodePortInput(Data(data), size_t(data.size()));
    // Rejected rows carry zeros for j1 and j2, and those are read only when the row is valid.
    QCOMPARE(input.has_value(), valid);
    if (valid) {
        QCOMPARE(int(input->J1), j1);
        QCOMPARE(int(input->J2), j2);
    }
}

// Runs the tests on a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TstQzProtocol)
#include "tst_qzprotocol.moc"
