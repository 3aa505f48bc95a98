// SPDX-License-Identifier: MIT
#include "UsbIoReports.h"

namespace {

// Only A-Z fold; every other character must match exactly.
char16_t FoldAscii(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u - u'A' + u'a') : u;
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Strips only spaces and tabs, and only at the ends; inner blanks stay, and an all-blank string
// becomes empty.
QStringView TrimBlanks(QStringView s) {
    while (!s.isEmpty() && IsBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && IsBlank(s.back()))
        s.chop(1);
    return s;
}

} // namespace

bool IsUsbIoBoard(uint16_t vendorId, uint16_t productId) {
    // Accepts two product IDs under the first vendor and the inclusive range E47B to E480, six
    // IDs, under the second; any other vendor is refused.
    switch (vendorId) {
    case 0x1352:
        return productId == 0x0120 || productId == 0x0121;
    case 0x04D8:
        return productId >= 0xE47B && productId <= 0xE480;
    default:
        return false;
    }
}

QString DeviceLine(const QString& productName, uint16_t vendorId, uint16_t productId) {
    // Both IDs are upper-case hex padded to four digits, so vendor 0x4d8 gives "VID=04D8".
    return productName + QStringLiteral(" Device VID=%1 PID=%2")
                             .arg(QString::number(vendorId, 16).toUpper().rightJustified(4, u'0'),
                                  QString::number(productId, 16).toUpper().rightJustified(4, u'0'));
}

bool SameDeviceLine(const QString& a, const QString& b) {
    // Settings files written before such values were quoted lost the blanks at either end of the line.
    const QStringView x = TrimBlanks(a);
    const QStringView y = TrimBlanks(b);
    // After trimming, the lengths must agree before the comparison goes character by character; "
    // abc Device" and "ABC DEVICE" match.
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (FoldAscii(x[i]) != FoldAscii(y[i]))
            return false;
    }
    return true;
}

QString WriteErrorMessage(const QString& errorText, uint32_t error) {
    return QStringLiteral("WRITE ERROR: %1 (%2)").arg(errorText, QString::number(error, 16).toUpper());
}

// Each values[n] is shifted left by n and OR-ed in, and bits past 7 are dropped; ones at n=0 and
// n=3 give 0x09.
uint8_t ComposeOutPort(const std::array<int, 8>& values) {
    uint8_t port = 0;
    for (int n = 0; n < 8; ++n)
        port |= uint8_t((uint32_t(values[size_t(n)]) << n) & 0xFFu);
    return port;
}

int ClampWatchPeriod(int ms) {
    // Below 1 falls back to 5, and above 10 clamps to 10; so 0 gives 5, 20 gives 10, and 7 stays
    // 7.
    if (ms < 1)
        ms = 5;
    if (ms > 10)
        ms = 10;
    return ms;
}

QString ChooseWindowFontFamily(const QStringList& installed) {
    static const char* const preferred[] = {"ＭＳ Ｐゴシック", "MS PGothic", "Noto Sans CJK JP", "Noto Sans JP",
                                            "IPAPGothic",      "VL PGothic", "TakaoPGothic"};
    // The first preferred family installed wins, matched ignoring case; an empty result means none
    // was found.
    for (const char* family : preferred) {
        const QString name = QString::fromUtf8(family);
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return {};
}
