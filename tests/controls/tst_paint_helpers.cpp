// SPDX-License-Identifier: MIT
// The button's canvas, drawing helpers and layout arithmetic, checked by value and pixel by pixel.
#include "TCanvas.h"
#include "ButtonLayout.h"
#include "DrawHelpers.h"
#include "PaintTestFont.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

// Opaque background colour. Any pixel still equal to it after drawing was not touched.
constexpr QRgb Grey = 0xFF607080;

QImage greyImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Grey);
    return image;
}

// A surface whose pixels all differ, so that an XOR that misses or doubles a pixel shows.
QImage noiseImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each channel uses its own mix of x and y, so neighbouring pixels differ. For
            // example, (1, 0) gives (37, 5, 0) and (0, 1) gives (11, 91, 0).
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 91) & 0xFF, (x * y * 7) & 0xFF));
        }
    }
    return image;
}

// Columns of `row` whose pixel differs from `background`, as [first, last]; {-1, -1} when none.
QPair<int, int> inkSpan(const QImage& image, int row, QRgb background) {
    // first is set at the first differing pixel only, while last moves on with every later one.
    // Gaps inside the span are therefore not reported.
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, row) != background) {
            if (first < 0) {
                first = x;
            }
            last = x;
        }
    }
    return {first, last};
}

// Each role gets its own grey level, none equal to Grey, so a pixel's colour shows which role
// painted it.
TEdgeColors fakeEdgeColors() {
    TEdgeColors c;
    c.Light3D = QColor(0x11, 0x11, 0x11);
    c.Highlight = QColor(0x22, 0x22, 0x22);
    c.Shadow = QColor(0x33, 0x33, 0x33);
    c.DarkShadow = QColor(0x44, 0x44, 0x44);
    c.Face = QColor(0x55, 0x55, 0x55);
    return c;
}

} // namespace

class TestPaintHelpers : public QObject {
    Q_OBJECT

private slots:
    void gradationRows_data();
    void gradationRows();
    void evenSpread_data();
    void evenSpread();
    void captionPlacement_data();
    void captionPlacement();
    void ledSquare_data();
    void ledSquare();
    void captionReference_data();
    void captionReference();
    void focusRect_data();
    void focusRect();

    void edges_data();
    void edges();
    void focusRectIsDottedAndUndone();
    void roundFocusRingSetsEveryOtherPixel();
    void roundRectFollowsWindowShape_data();
    void roundRectFollowsWindowShape();
    void disabledImageIsEmbossed();

    void lineToLeavesEndPoint_data();
    void lineToLeavesEndPoint();
    void rectangleFillsAndOutlines();
    void brushColourMakesClearBrushSolid();
    void textOutAlignsAtReferencePoint_data();
    void textOutAlignsAtReferencePoint();
    void nearestColourOnTrueColourAndFewerBits();
};

// Every row fits begin + (end − begin) × row / (height − 1), truncated toward zero. For white to
// silver over 52 rows, row 1 is 255 − 63 / 51 = 255 − 1 = 0xFE and row 25 is 255 − 30 = 0xE1. With
// 4 rows the channels move independently, and blue 0x10 → 0x20 at row 1 gives 16 + 16 / 3 = 0x15.
void TestPaintHelpers::gradationRows_data() {
    QTest::addColumn<uint>("begin");
    QTest::addColumn<uint>("end");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("row");
    QTest::addColumn<uint>("expected");
    QTest::addRow("white to silver, row 0") << 0xFFFFFFu << 0xC0C0C0u << 52 << 0 << 0xFFFFFFu;
    QTest::addRow("row 1 truncates toward zero") << 0xFFFFFFu << 0xC0C0C0u << 52 << 1 << 0xFEFEFEu;
    QTest::addRow("row 25") << 0xFFFFFFu << 0xC0C0C0u << 52 << 25 << 0xE1E1E1u;
    QTest::addRow("row 26") << 0xFFFFFFu << 0xC0C0C0u << 52 << 26 << 0xDFDFDFu;
    QTest::addRow("last row is the end colour") << 0xFFFFFFu << 0xC0C0C0u << 52 << 51 << 0xC0C0C0u;
    QTest::addRow("rising channel") << 0xC0C0C0u << 0xFFFFFFu << 52 << 1 << 0xC1C1C1u;
    QTest::addRow("channels apart") << 0x00FF10u << 0xFF0020u << 4 << 1 << 0x55AA15u;
}

void TestPaintHelpers::gradationRows() {
    QFETCH(uint, begin);
    QFETCH(uint, end);
    QFETCH(int, height);
    QFETCH(int, row);
    QFETCH(uint, expected);
    // Opaque alpha is set on both inputs and on the expected value, so the comparison covers the
    // full QRgb.
    QCOMPARE(GradationColor(0xFF000000 | begin, 0xFF000000 | end, row, height), 0xFF000000 | expected);
}

// The gap is (avail − textWidth) / (n − 1), truncated toward zero, and rem is the rest. Each of
// the first |rem| steps is one pixel wider (or narrower when rem is negative). For 146 and 40: 106
// / 3 = 35 with rem 1, so the positions from 2 are 2, 2+10+35+1 = 48, 93, 138. For 33: −7 / 3 = −2
// with rem −1, so 2, 9, 17, 25.
void TestPaintHelpers::evenSpread_data() {
    QTest::addColumn<int>("avail");
    QTest::addColumn<int>("textWidth");
    QTest::addColumn<QVector<int>>("widths");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("rem");
    QTest::addColumn<QVector<int>>("positions");
    QTest::addRow("four 10-pixel glyphs on 150")
        << 146 << 40 << QVector<int>{10, 10, 10, 10} << 35 << 1 << QVector<int>{2, 48, 93, 138};
    QTest::addRow("negative rem narrows the first step")
        << 33 << 40 << QVector<int>{10, 10, 10, 10} << -2 << -1 << QVector<int>{2, 9, 17, 25};
    QTest::addRow("exact fit") << 40 << 40 << QVector<int>{10, 10, 10, 10} << 0 << 0 << QVector<int>{2, 12, 22, 32};
    QTest::addRow("two characters, uneven widths") << 50 << 13 << QVector<int>{5, 8} << 37 << 0 << QVector<int>{2, 44};
    QTest::addRow("rem over the first two gaps")
        << 54 << 40 << QVector<int>{10, 10, 10, 10} << 4 << 2 << QVector<int>{2, 17, 32, 46};
    QTest::addRow("rem -2") << 32 << 40 << QVector<int>{10, 10, 10, 10} << -2 << -2 << QVector<int>{2, 9, 16, 24};
}

void TestPaintHelpers::evenSpread() {
    QFETCH(int, avail);
    QFETCH(int, textWidth);
    QFETCH(QVector<int>, widths);
    QFETCH(int, gap);
    QFETCH(int, rem);
    QFETCH(QVector<int>, positions);
    // The glyph count comes from the widths vector. EvenCharPositions starts at x = 2 and steps by
    // each glyph's width plus the spread.
    const TEvenSpread spread = EvenSpread(avail, textWidth, int(widths.size()));
    QCOMPARE(spread.gap, gap);
    QCOMPARE(spread.rem, rem);
    QCOMPARE(EvenCharPositions(2, widths, spread), positions);
}

void TestPaintHelpers::captionPlacement_data() {
    QTest::addColumn<int>("captionTop");
    QTest::addColumn<bool>("vertCenter");
    QTest::addColumn<bool>("hasA");
    QTest::addColumn<bool>("hasB");
    QTest::addColumn<int>("lineSpace");
    QTest::addColumn<int>("yA");
    QTest::addColumn<int>("yB");
    QTest::addColumn<bool>("storeTop");
    QTest::addColumn<int>("newTop");
    // Height 52, text height 29 throughout.
    QTest::addRow("one line centred") << 0 << true << true << false << 4 << 12 << 45 << true << 12;
    QTest::addRow("two lines centred") << 0 << true << true << true << 4 << -5 << 28 << true << -5;
    QTest::addRow("line space 5 halves toward zero") << 0 << true << true << true << 5 << -5 << 29 << true << -5;
    QTest::addRow("only line B, no +1") << 0 << true << false << true << 4 << -5 << 11 << true << 11;
    QTest::addRow("both empty") << 0 << true << false << false << 4 << 12 << 11 << true << 11;
    // With a fixed top the lines start at captionTop, and nothing is stored back.
    QTest::addRow("fixed top, two lines") << 7 << false << true << true << 4 << 7 << 40 << false << 7;
    QTest::addRow("fixed top, only line B") << 7 << false << false << true << 4 << 7 << 7 << false << 7;
}

void TestPaintHelpers::captionPlacement() {
    QFETCH(int, captionTop);
    QFETCH(bool, vertCenter);
    QFETCH(bool, hasA);
    QFETCH(bool, hasB);
    QFETCH(int, lineSpace);
    const TCaptionPlacement p = PlaceCaptionLines(52, 29, 29, lineSpace, captionTop, vertCenter, hasA, hasB);
    QTEST(p.yA, "yA");
    QTEST(p.yB, "yB");
    QTEST(p.storeTop, "storeTop");
    // newTop is compared only when the placement asks for the top to be stored. Otherwise the
    // column is not checked.
    if (p.storeTop) {
        QTEST(p.captionTop, "newTop");
    }
}

void TestPaintHelpers::ledSquare_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("size");
    QTest::addColumn<QRect>("expected"); // inclusive pixels
    // The square is left at x = 2 and centred vertically: (52 − 10) / 2 = 21. A square taller than
    // the button starts above it, as in (26 − 30) / 2 = −2. An odd remainder truncates: (25 − 10)
    // / 2 = 7.
    QTest::addRow("10 on 52") << 52 << 10 << QRect(QPoint(2, 21), QPoint(11, 30));
    QTest::addRow("30 on 26 starts above the top") << 26 << 30 << QRect(QPoint(2, -2), QPoint(31, 27));
    QTest::addRow("odd remainder halves toward zero") << 25 << 10 << QRect(QPoint(2, 7), QPoint(11, 16));
}

void TestPaintHelpers::ledSquare() {
    QFETCH(int, height);
    QFETCH(int, size);
    QFETCH(QRect, expected);
    const TRect r = LedSquare(height, size);
    // TRect's Right and Bottom are exclusive, hence the −1 to build QRect's inclusive corner.
    QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)), expected);
}

void TestPaintHelpers::captionReference_data() {
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("ledSize");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("x");
    QTest::addColumn<TTextAlign>("align");
    // Button 150 wide throughout.
    QTest::addRow("centre") << int(taCenter) << 3 << 0 << 9 << 9 << 75 << TTextAlign::taCenterTop;
    QTest::addRow("centre moves by half the LED")
        << int(taCenter) << 3 << 10 << 0 << 0 << 80 << TTextAlign::taCenterTop;
    QTest::addRow("centre with odd LED halves toward zero")
        << int(taCenter) << 3 << 5 << 0 << 0 << 77 << TTextAlign::taCenterTop;
    QTest::addRow("left clears the LED") << int(taLeft) << 3 << 10 << 5 << 0 << 17 << TTextAlign::taLeftTop;
    QTest::addRow("right ignores the LED") << int(taRight) << 3 << 10 << 0 << 0 << 148 << TTextAlign::taRightTop;
    QTest::addRow("right margin") << int(taRight) << 3 << 0 << 0 << 6 << 142 << TTextAlign::taRightTop;
    QTest::addRow("even") << int(taEven) << 3 << 10 << 4 << 0 << 16 << TTextAlign::taLeftTop;
    QTest::addRow("even with one character is centred")
        << int(taEven) << 1 << 10 << 4 << 0 << 80 << TTextAlign::taCenterTop;
}

void TestPaintHelpers::captionReference() {
    QFETCH(int, alignment);
    QFETCH(int, length);
    QFETCH(int, ledSize);
    QFETCH(int, left);
    QFETCH(int, right);
    const TyxBtnAlignment effective = EffectiveAlignment(TyxBtnAlignment(alignment), length);
    QTEST(CaptionReferenceX(effective, 150, ledSize, left, right), "x");
    QTEST(CaptionTextAlign(effective), "align");
}

void TestPaintHelpers::focusRect_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("frameType");
    QTest::addColumn<QRect>("expected"); // left, top, right, bottom
    // On an 80 × 40 button the focus rectangle is 3 pixels in from each side. For flat buttons a
    // bump frame brings it to 2, an etched frame pushes it to 4, and a flat frame keeps 3. Without
    // a frame the frame type is ignored.
    QTest::addRow("normal") << int(bsNormal) << int(bffBump) << QRect(QPoint(3, 3), QPoint(77, 37));
    QTest::addRow("flat, flat frame") << int(bsFlat) << int(bffFlat) << QRect(QPoint(3, 3), QPoint(77, 37));
    QTest::addRow("flat, bump frame") << int(bsFlat) << int(bffBump) << QRect(QPoint(3, 3), QPoint(78, 38));
    QTest::addRow("flat, etched frame") << int(bsFlat) << int(bffEtched) << QRect(QPoint(3, 3), QPoint(76, 36));
    QTest::addRow("flat without frame ignores the frame type")
        << int(bsFlatNoFrame) << int(bffEtched) << QRect(QPoint(3, 3), QPoint(77, 37));
}

void TestPaintHelpers::focusRect() {
    QFETCH(int, style);
    QFETCH(int, frameType);
    QFETCH(QRect, expected);
    const TRect r = FocusRect(TyxButtonStyle(style), TyxBtnFrameType(frameType), 80, 40);
    // Right and Bottom are compared as they stand here, with no −1, unlike in ledSquare.
    QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), expected);
}

void TestPaintHelpers::edges_data() {
    const TEdgeColors c = fakeEdgeColors();
    QTest::addColumn<uint>("edge");
    QTest::addColumn<uint>("flags");
    // Outer top-left, outer bottom-right, inner top-left, inner bottom-right, outer top-right corner.
    QTest::addColumn<QColor>("outerLit");
    QTest::addColumn<QColor>("outerShaded");
    QTest::addColumn<QColor>("innerLit");
    QTest::addColumn<QColor>("innerShaded");
    QTest::addRow("raised") << uint(EDGE_RAISED) << uint(BF_RECT) << c.Light3D << c.DarkShadow << c.Highlight
                            << c.Shadow;
    // Etched draws the outer ring shaded-then-lit and the inner ring lit-then-shaded. Bump draws
    // the outer ring like raised and inverts the inner ring. A flat bump draws its outer ring in
    // Shadow all round and its inner ring in the face colour.
    QTest::addRow("etched") << uint(EDGE_ETCHED) << uint(BF_RECT) << c.Shadow << c.Highlight << c.Highlight << c.Shadow;
    QTest::addRow("bump") << uint(EDGE_BUMP) << uint(BF_RECT) << c.Light3D << c.DarkShadow << c.DarkShadow << c.Light3D;
    QTest::addRow("flat bump") << uint(EDGE_BUMP) << uint(BF_RECT | BF_FLAT) << c.Shadow << c.Shadow << c.Face
                               << c.Face;
}

void TestPaintHelpers::edges() {
    QFETCH(uint, edge);
    QFETCH(uint, flags);
    QFETCH(QColor, outerLit);
    QFETCH(QColor, outerShaded);
    QFETCH(QColor, innerLit);
    QFETCH(QColor, innerShaded);
    QImage image = greyImage(20, 12);
    {
        QPainter painter(&image);
        DrawEdge(painter, TRect{0, 0, 20, 12}, edge, flags, fakeEdgeColors());
    }
    // Outer ring pixels are sampled at corners and along the top and left. The bottom-left corner,
    // like the top-right, goes to the shaded side.
    QCOMPARE(image.pixelColor(0, 0), outerLit);
    QCOMPARE(image.pixelColor(8, 0), outerLit);
    QCOMPARE(image.pixelColor(0, 6), outerLit);
    QCOMPARE(image.pixelColor(19, 11), outerShaded);
    QCOMPARE(image.pixelColor(19, 0), outerShaded); // top-right corner belongs to the shaded side
    QCOMPARE(image.pixelColor(0, 11), outerShaded);
    QCOMPARE(image.pixelColor(1, 1), innerLit);
    QCOMPARE(image.pixelColor(8, 1), innerLit);
    QCOMPARE(image.pixelColor(18, 10), innerShaded);
    QCOMPARE(image.pixelColor(18, 5), innerShaded);
    // Two pixels in, the grey survives. The edge is two pixels thick and the interior is not
    // filled.
    QCOMPARE(image.pixel(2, 2), Grey);
    QCOMPARE(image.pixel(17, 9), Grey);
}

void TestPaintHelpers::focusRectIsDottedAndUndone() {
    const QImage before = noiseImage(30, 20);
    QImage image = before;
    const TRect rect{3, 3, 27, 17};
    {
        QPainter painter(&image);
        DrawFocusRect(painter, rect);
    }
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            // The TRect's right and bottom are exclusive, so the dotted border runs over columns
            // 3..26 and rows 3..16. Only pixels where x + y is even are inverted, and only in RGB,
            // since the XOR mask leaves alpha alone.
            const bool border = (x == 3 || x == 26 || y == 3 || y == 16) && x >= 3 && x <= 26 && y >= 3 && y <= 16;
            const bool dot = border && ((x + y) % 2 == 0);
            const QRgb expected = dot ? (before.pixel(x, y) ^ 0x00FFFFFF) : before.pixel(x, y);
            if (image.pixel(x, y) != expected) {
                QFAIL(qPrintable(QString("pixel (%1, %2) dot=%3").arg(x).arg(y).arg(dot)));
            }
        }
    }
    {
        // The same XOR drawn a second time inverts the same pixels back, so the image must equal
        // the original exactly.
        QPainter painter(&image);
        DrawFocusRect(painter, rect);
    }
    QCOMPARE(image, before);
}

void TestPaintHelpers::roundFocusRingSetsEveryOtherPixel() {
    QImage image = greyImage(60, 30);
    const QRgb ring = 0xFF202020;
    {
        QPainter painter(&image);
        DrawRoundFocusRing(painter, TRect{2, 2, 58, 28}, 8, 8, QColor::fromRgb(ring));
    }
    // Along the straight top and left runs, set and untouched pixels alternate.
    int set = 0;
    // Between x = 10 and 49 the top run lies clear of the 8-pixel corners. Half of those 40
    // pixels, 20, must be set. Checking x + 1 also makes sure no two neighbours share a state.
    for (int x = 10; x < 50; ++x) {
        QVERIFY2(image.pixel(x, 1) == Grey && image.pixel(x, 3) == Grey, "top run is one pixel thick");
        const bool on = image.pixel(x, 2) == ring;
        QVERIFY(on || image.pixel(x, 2) == Grey);
        QVERIFY2(on != (image.pixel(x + 1, 2) == ring), qPrintable(QString("x %1").arg(x)));
        set += on ? 1 : 0;
    }
    QCOMPARE(set, 20);
    for (int y = 8; y < 22; ++y) {
        QVERIFY((image.pixel(2, y) == ring) != (image.pixel(2, y + 1) == ring));
    }
    QCOMPARE(image.pixel(30, 15), Grey); // nothing filled
    // (2, 2) is the rectangle's corner, which the rounding cuts away, so it stays grey.
    QCOMPARE(image.pixel(2, 2), Grey);   // the corner is rounded off
}

void TestPaintHelpers::roundRectFollowsWindowShape_data() {
    QTest::addColumn<int>("diameter");
    QTest::addRow("10") << 10;
    QTest::addRow("7") << 7;
    QTest::addRow("20") << 20;
    QTest::addRow("below 2: square") << 1;
}

void TestPaintHelpers::roundRectFollowsWindowShape() {
    QFETCH(int, diameter);
    const int w = 50;
    const int h = 30;
    QImage image = greyImage(w, h);
    {
        TCanvas canvas(&image);
        canvas.setPenColor(Qt::red);
        canvas.setBrushColor(Qt::green);
        canvas.roundRect(0, 0, w, h, diameter, diameter);
    }
    // The window shape of a round button spans one more pixel right and down; the frame never leaves it,
    // and at the top-left corner, where both start, it runs along the shape's very edge.
    const QRegion window = RoundRectShape(TRect{0, 0, w + 1, h + 1}, diameter, diameter);
    const QRgb red = qRgb(255, 0, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (image.pixel(x, y) != Grey) {
                QVERIFY2(window.contains(QPoint(x, y)), qPrintable(QString("(%1, %2)").arg(x).arg(y)));
            }
        }
    }
    // In the upper half, the first column inside the shape on each row must be red: the frame lies
    // on the shape's left border rather than inside it.
    for (int y = 0; y < h / 2; ++y) {
        int edge = 0;
        while (!window.contains(QPoint(edge, y))) {
            ++edge;
        }
        QCOMPARE(image.pixel(edge, y), red);
    }
    // Straight runs are whole, and the inside is filled.
    for (int x = diameter / 2 + 1; x < w - diameter / 2 - 1; ++x) {
        QCOMPARE(image.pixel(x, 0), red);
        QCOMPARE(image.pixel(x, h - 1), red);
    }
    QCOMPARE(image.pixel(w - 1, h / 2), red);
    QCOMPARE(image.pixelColor(w / 2, h / 2), QColor(Qt::green));
    QCOMPARE(image.pixelColor(1, h / 2), QColor(Qt::green));
}

void TestPaintHelpers::disabledImageIsEmbossed() {
    // A black 2 x 2 square on white in a 5 x 5 bitmap.
    QImage bitmap(5, 5, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    for (int y = 1; y <= 2; ++y) {
        for (int x = 1; x <= 2; ++x) {
            bitmap.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    QImage image = greyImage(20, 20);
    const QRgb hi = 0xFFFFFFF0;
    const QRgb sh = 0xFF808070;
    {
        QPainter painter(&image);
        // Black bitmap pixels land at (11..12, 11..12) in shadow. A highlight copy sits one pixel
        // right and down. Where both fall, as at (12, 12), the shadow shows, so it is drawn over
        // the highlight.
        DrawDisabledImage(painter, 10, 10, bitmap, QColor::fromRgb(hi), QColor::fromRgb(sh));
    }
    QCOMPARE(image.pixel(10, 10), Grey); // white is background: not drawn
    QCOMPARE(image.pixel(11, 11), sh);
    QCOMPARE(image.pixel(12, 12), sh);
    QCOMPARE(image.pixel(13, 13), hi);
    QCOMPARE(image.pixel(13, 11), Grey); // highlight starts one row down
    QCOMPARE(image.pixel(13, 12), hi);

    // Shapes that touch the edge are clipped to the picture's rectangle.
    QImage full(3, 3, QImage::Format_RGB32);
    full.fill(qRgb(0, 0, 0));
    QImage second = greyImage(20, 20);
    {
        QPainter painter(&second);
        // The 3 × 3 black picture covers (5..7, 5..7). The highlight from (7, 7) would land at (8,
        // 8), outside that rectangle, so it is clipped.
        DrawDisabledImage(painter, 5, 5, full, QColor::fromRgb(hi), QColor::fromRgb(sh));
    }
    QCOMPARE(second.pixel(7, 7), sh);
    QCOMPARE(second.pixel(8, 8), Grey);
}

void TestPaintHelpers::lineToLeavesEndPoint_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("firstDrawn");
    QTest::addColumn<QPoint>("lastDrawn");
    // The line includes its start pixel and stops one short of the end in whichever direction it
    // runs: going right to left from 10 to 2, the last pixel drawn is 3.
    QTest::addRow("left to right") << QPoint(0, 3) << QPoint(10, 3) << QPoint(0, 3) << QPoint(9, 3);
    QTest::addRow("right to left") << QPoint(10, 3) << QPoint(2, 3) << QPoint(10, 3) << QPoint(3, 3);
    QTest::addRow("downward") << QPoint(4, 0) << QPoint(4, 8) << QPoint(4, 0) << QPoint(4, 7);
    QTest::addRow("slanted") << QPoint(0, 0) << QPoint(6, 6) << QPoint(0, 0) << QPoint(5, 5);
}

void TestPaintHelpers::lineToLeavesEndPoint() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPoint, firstDrawn);
    QFETCH(QPoint, lastDrawn);
    QImage image = greyImage(16, 12);
    {
        TCanvas canvas(&image);
        canvas.setPenColor(Qt::red);
        canvas.moveTo(from.x(), from.y());
        canvas.lineTo(to.x(), to.y());
        // After lineTo the pen position is the end point, even though that pixel is left undrawn.
        QCOMPARE(canvas.penPos(), to);
    }
    QCOMPARE(image.pixelColor(firstDrawn), QColor(Qt::red));
    QCOMPARE(image.pixelColor(lastDrawn), QColor(Qt::red));
    QCOMPARE(image.pixel(to), Grey);
}

void TestPaintHelpers::rectangleFillsAndOutlines() {
    QImage image = greyImage(12, 12);
    {
        TCanvas canvas(&image);
        canvas.setPenColor(Qt::red);
        canvas.setBrushColor(Qt::green);
        // The right and bottom are exclusive, so the rectangle covers x 2..7 and y 3..8. It has a
        // one-pixel red outline around a green fill, and (8, 9), (8, 5) and (2, 9) stay grey.
        canvas.rectangle(2, 3, 8, 9);
        canvas.setBrushStyle(TBrushStyle::bsClear);
        // With a clear brush the outline is drawn but the inside at (10, 1) is not.
        canvas.rectangle(9, 0, 12, 3); // outline only
    }
    QCOMPARE(image.pixelColor(2, 3), QColor(Qt::red));
    QCOMPARE(image.pixelColor(7, 8), QColor(Qt::red));
    QCOMPARE(image.pixelColor(7, 3), QColor(Qt::red));
    QCOMPARE(image.pixelColor(3, 4), QColor(Qt::green));
    QCOMPARE(image.pixelColor(6, 7), QColor(Qt::green));
    QCOMPARE(image.pixel(8, 9), Grey);
    QCOMPARE(image.pixel(8, 5), Grey);
    QCOMPARE(image.pixel(2, 9), Grey);
    QCOMPARE(image.pixelColor(9, 0), QColor(Qt::red));
    QCOMPARE(image.pixel(10, 1), Grey);
}

void TestPaintHelpers::brushColourMakesClearBrushSolid() {
    QImage image = greyImage(4, 4);
    TCanvas canvas(&image);
    canvas.setBrushStyle(TBrushStyle::bsClear);
    canvas.fillRect(0, 0, 4, 4);
    QCOMPARE(image.pixel(1, 1), Grey);
    // Setting a brush colour also switches a clear brush to solid, which the second fill relies
    // on.
    canvas.setBrushColor(Qt::blue);
    QCOMPARE(canvas.brushStyle(), TBrushStyle::bsSolid);
    canvas.fillRect(0, 0, 4, 4);
    // The canvas is still alive, so its painter is ended by hand to flush the drawing before the
    // image is read.
    canvas.painter().end();
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::blue));
}

void TestPaintHelpers::textOutAlignsAtReferencePoint_data() {
    QTest::addColumn<TTextAlign>("align");
    QTest::addColumn<int>("shift"); // left end = reference x - shift * advance / 2
    QTest::addRow("left") << TTextAlign::taLeftTop << 0;
    QTest::addRow("centre") << TTextAlign::taCenterTop << 1;
    QTest::addRow("right") << TTextAlign::taRightTop << 2;
}

void TestPaintHelpers::textOutAlignsAtReferencePoint() {
    QFETCH(TTextAlign, align);
    QFETCH(int, shift);
    QImage image = greyImage(80, 40);
    const QFont font = PaintTestFont();
    int advance = 0;
    int ascent = 0;
    {
        TCanvas canvas(&image);
        canvas.assignFont(font, Qt::black);
        canvas.setBrushStyle(TBrushStyle::bsClear);
        canvas.setTextAlign(align);
        advance = canvas.textWidth(PaintTestGlyphs(2));
        // The expected positions come from the font's own metrics on this image, so the check does
        // not depend on fixed widths.
        ascent = QFontMetrics(font, &image).ascent();
        QCOMPARE(canvas.textHeight(QString()), QFontMetrics(font, &image).height());
        canvas.textOut(40, 5, PaintTestGlyphs(2));
    }
    // The left end is the reference x minus nothing, half the advance or the whole advance, for
    // left, centre and right alignment.
    const int left = 40 - (shift == 1 ? advance / 2 : shift == 2 ? advance : 0);
    // This row lies three pixels above the baseline, inside the full-block glyphs. Their ink must
    // span exactly the two-glyph advance.
    QCOMPARE(inkSpan(image, 5 + ascent - 3, Grey), qMakePair(left, left + advance - 1));
    // The text cell starts at y = 5, so with top alignment row 3 must have no ink.
    QCOMPARE(inkSpan(image, 3, Grey).first, -1); // nothing above the top of the text cell
}

void TestPaintHelpers::nearestColourOnTrueColourAndFewerBits() {
    QImage rgb32(2, 2, QImage::Format_RGB32);
    // On a 32-bit image every colour can be shown, so nearestColor returns it unchanged.
    QCOMPARE(TCanvas(&rgb32).nearestColor(QColor(0x12, 0x34, 0x57)), QColor(0x12, 0x34, 0x57));
    QImage rgb16(2, 2, QImage::Format_RGB16);
    // RGB16 has fewer bits per channel, so this colour comes back changed. The changed colour can
    // be shown, so passing it in again returns it as is.
    const QColor shown = TCanvas(&rgb16).nearestColor(QColor(0x12, 0x34, 0x57));
    QVERIFY(shown != QColor(0x12, 0x34, 0x57));
    QCOMPARE(TCanvas(&rgb16).nearestColor(shown), shown); // representable colours stay
}

QTEST_MAIN(TestPaintHelpers)
#include "tst_paint_helpers.moc"
