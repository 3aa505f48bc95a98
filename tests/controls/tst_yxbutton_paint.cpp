// SPDX-License-Identifier: MIT
// Painting of the custom button, checked on rendered pixels: face, captions, image, frame, focus and LED.
#include "yxButton.h"

#include "PaintCounter.h"
#include "PaintTestFont.h"
#include "SolidImage.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Setup = std::function<void(TyxButton&)>;

// Opaque white as `render` returns it: background for the ink scans and the default face colour
// that `button` sets.
constexpr QRgb White = 0xFFFFFFFF;

// Converts to RGB32 so `pixel()` always carries a full 0xFF alpha, which makes it comparable to
// `qRgb(...)` and to `0xFF000000 | colour` in the checks.
QImage render(TyxButton& button) {
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where runs of pixels that differ from `background` start on `row`, between columns `from` and `to`.
QVector<int> runStarts(const QImage& image, int row, QRgb background, int from = 0, int to = -1) {
    // A negative `to` means "up to the last column", so callers can give only a start column.
    if (to < 0) {
        to = image.width() - 1;
    }
    // A run is a maximal stretch of non-background pixels, so each start is the first column after
    // background or `from`; the vector is empty on a blank row.
    QVector<int> starts;
    bool inRun = false;
    for (int x = from; x <= to; ++x) {
        const bool ink = image.pixel(x, row) != background;
        if (ink && !inRun) {
            starts << x;
        }
        // Carrying the previous pixel's state means adjacent ink pixels extend one run instead of
        // opening new ones.
        inRun = ink;
    }
    return starts;
}

// First and last column on `row` that differ from `background`, between `from` and `to`.
QPair<int, int> inkSpan(const QImage& image, int row, QRgb background, int from = 0, int to = -1) {
    if (to < 0) {
        to = image.width() - 1;
    }
    // Both stay -1 when the row holds no ink, so a blank row compares as (-1, -1).
    int first = -1;
    int last = -1;
    for (int x = from; x <= to; ++x) {
        if (image.pixel(x, row) != background) {
            if (first < 0) {
                first = x;
            }
            last = x;
        }
    }
    return {first, last};
}

// First row in `column` that differs from `background`.
int inkTop(const QImage& image, int column, QRgb background) {
    // Scans top down and stops at the first hit; -1 means the column is all background.
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(column, y) != background) {
            return y;
        }
    }
    return -1;
}

// Metrics of the same font `button` gives every button, so expected widths and heights match what
// the button paints.
QFontMetrics testMetrics() {
    return QFontMetrics(PaintTestFont());
}

// How far below the top of its text cell the ink of a test glyph starts, measured with plain QPainter.
int glyphInkOffset() {
    const QFont font = PaintTestFont();
    const QFontMetrics fm(font);
    // Four rows of slack below the font height keep descenders inside the image.
    QImage image(40, fm.height() + 4, QImage::Format_RGB32);
    image.fill(White);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Drawing at a baseline of `ascent` puts the top of the text cell on row 0, so the first
        // ink row is the offset itself.
        painter.drawText(QPoint(0, fm.ascent()), PaintTestGlyphs(1));
    }
    // Column 3 is the glyph's column that `verticalPlacement` probes at x = 5 once the caption's
    // left margin of 2 is added.
    return inkTop(image, 3, White);
}

} // namespace

// Needed so QTest data columns and QFETCH can hold the per-row setup lambdas.
Q_DECLARE_METATYPE(Setup)

class TestYxButtonPaint : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gradationRows_data();
    void gradationRows();
    void gradationOfOneRow();
    void solidFaceAndParentColor();
    void qtPaletteAndFontArePainted();

    void evenSpreading_data();
    void evenSpreading();
    void evenSpreadingOfASurrogatePair();
    void horizontalPlacement_data();
    void horizontalPlacement();
    void verticalPlacement_data();
    void verticalPlacement();
    void captionSwitching_data();
    void captionSwitching();

    void ledSquare_data();
    void ledSquare();
    void frames_data();
    void frames();
    void focusMarkInsets_data();
    void focusMarkInsets();
    void roundFocusRing_data();
    void roundFocusRing();
    void focusMarkNeedsActiveWindowAndHasFocus();

    void pressedOffsetOnlyWithHasFocus_data();
    void pressedOffsetOnlyWithHasFocus();
    void embossingOnlyWithHasFocus_data();
    void embossingOnlyWithHasFocus();

    void imageCentring_data();
    void imageCentring();
    void stretchResetsPosition();
    void transparentBitmap();
    void disabledPictures_data();
    void disabledPictures();

    void paintsThatChangeTheModelSettle();

private:
    // A shown button in a shown window, with the test font and a plain white face unless `setup` says
    // otherwise.
    TyxButton& button(int w, int h, const Setup& setup = {});
    // Gives `b` the keyboard focus in its active window.
    void focus(TyxButton& b);

    // Parent of every button a test makes; resetting it in `cleanup` deletes them, so each test
    // starts with an empty host.
    std::unique_ptr<QWidget> FHost;
};

void TestYxButtonPaint::init() {
    // A fresh, shown and exposed host per test lets focus and window-activation tests work and
    // keeps buttons from earlier tests out of the way.
    FHost = std::make_unique<QWidget>();
    FHost->resize(320, 200);
    FHost->show();
    QVERIFY(QTest::qWaitForWindowExposed(FHost.get()));
}

void TestYxButtonPaint::cleanup() {
    FHost.reset();
}

TyxButton& TestYxButtonPaint::button(int w, int h, const Setup& setup) {
    // Owned by `FHost` through Qt parenting; the returned reference is valid until `cleanup`.
    auto* b = new TyxButton(FHost.get());
    // Placed at (10, 10) inside the host; `grab()` renders in the button's own coordinates, so
    // pixel probes start at (0, 0).
    b->SetBounds(10, 10, w, h);
    b->SetFont(TFont{PaintTestFont(), clBlack});
    // The defaults here (no gradation, white face, flat style without frame) leave only what a
    // test enables as ink, and `setup` runs afterwards so it can override any of them.
    b->SetGradation(false);
    b->SetColor(clWhite);
    b->SetButtonStyle(bsFlatNoFrame);
    if (setup) {
        setup(*b);
    }
    b->show();
    return *b;
}

void TestYxButtonPaint::focus(TyxButton& b) {
    // The window must be active before `setFocus` gives real keyboard focus; QTRY_VERIFY waits for
    // the focus event to arrive.
    FHost->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FHost.get()));
    b.setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(b.hasFocus());
}

// ---- Face ------------------------------------------------------------------------------------------------

void TestYxButtonPaint::gradationRows_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("row");
    QTest::addColumn<uint>("colour");
    // Only turns gradation on, so rows use the default begin and end colours, which the
    // expectations take as white and C0C0C0.
    const Setup plain = [](TyxButton& b) { b.SetGradation(true); };
    const Setup pushed = [](TyxButton& b) {
        b.SetGradation(true);
        b.SetAlternative(true);
        // Model colours keep red in the low byte: 0x0000FF is pure red, which is why the expected
        // row 51 reads 0xFF0000 as a QRgb.
        b.SetPsGradBeginColor(0x000000);
        b.SetPsGradEndColor(0x0000FF); // red in the low byte
        b.SetPush(true);
    };
    QTest::addRow("row 0 is the begin colour") << plain << 0 << 0xFFFFFFu;
    // Each value follows begin + (end - begin) * row / (height - 1) with truncation; for row 1, 63
    // * 1 / 51 = 1, so 255 - 1 = 0xFE.
    QTest::addRow("row 1 truncates toward zero") << plain << 1 << 0xFEFEFEu;
    // 63 * 25 / 51 = 30 (1575 / 51), giving 255 - 30 = 225 = 0xE1; row 26 gives 1638 / 51 = 32 and
    // 223 = 0xDF.
    QTest::addRow("row 25") << plain << 25 << 0xE1E1E1u;
    QTest::addRow("row 26") << plain << 26 << 0xDFDFDFu;
    QTest::addRow("row 51 is the end colour") << plain << 51 << 0xC0C0C0u;
    QTest::addRow("pushed look takes the Ps pair, row 51") << pushed << 51 << 0xFF0000u;
    // With the Ps pair, black to red: 255 * 1 / 51 = 5 on row 1.
    QTest::addRow("pushed look, row 1") << pushed << 1 << 0x050000u;
}

void TestYxButtonPaint::gradationRows() {
    QFETCH(Setup, setup);
    QFETCH(int, row);
    QFETCH(uint, colour);
    TyxButton& b = button(75, 52, setup);
    const QImage image = render(b);
    // Both ends of the row are probed to show each gradation line spans the full width.
    QCOMPARE(image.pixel(0, row), 0xFF000000 | colour);
    QCOMPARE(image.pixel(74, row), 0xFF000000 | colour);
}

void TestYxButtonPaint::gradationOfOneRow() {
    TyxButton& b = button(75, 1, [](TyxButton& btn) {
        btn.SetGradation(true);
        // 0x123456 has 0x56 in its low byte, so the QRgb expectation puts 0x56 in red and 0x12 in
        // blue.
        btn.SetGradBeginColor(0x123456);
    });
    const QImage image = render(b);
    // With one row, that row takes the begin colour, as row 0 of a taller button does.
    QCOMPARE(image.pixel(0, 0), qRgb(0x56, 0x34, 0x12));
    QCOMPARE(image.pixel(74, 0), qRgb(0x56, 0x34, 0x12));
    // No rows at all: a paint that draws no gradation line (and must not trip over the empty surface).
    b.SetHeight(0);
    // A zero-height widget grabs to a null pixmap, so the check only confirms that painting with
    // no rows did not fail.
    QVERIFY(b.grab().isNull());
}

void TestYxButtonPaint::solidFaceAndParentColor() {
    TyxButton& b = button(60, 30, [](TyxButton& btn) {
        // Alternative with PsColor set shows the pushed face only while Push is true; the released
        // face is Color.
        btn.SetColor(0x20A040);
        btn.SetAlternative(true);
        btn.SetPsColor(0x0000C0);
    });
    // 0x20A040 reads back as qRgb(0x40, 0xA0, 0x20): red is the model's low byte.
    QCOMPARE(render(b).pixel(30, 15), qRgb(0x40, 0xA0, 0x20));
    b.SetPush(true);
    QCOMPARE(render(b).pixel(30, 15), qRgb(0xC0, 0x00, 0x00));
    b.SetPush(false);

    // Drawn straight onto the widget: the same face in the parent's colour.
    QPalette palette = FHost->palette();
    palette.setColor(FHost->backgroundRole(), QColor(0x33, 0x66, 0x99));
    FHost->setPalette(palette);
    b.SetParentColor(true);
    // QTRY because the palette change reaches the button and its repaint through events.
    QTRY_COMPARE(render(b).pixel(30, 15), qRgb(0x33, 0x66, 0x99));
}

// QWidget::setPalette() and QWidget::setFont() are the button's Color and Font: painting shows them, and the
// model's setters show in Qt's palette and font.
void TestYxButtonPaint::qtPaletteAndFontArePainted() {
    TyxButton& b = button(120, 40, [](TyxButton& btn) {
        btn.CaptionA()->SetCaption(PaintTestGlyphs(1));
        btn.CaptionA()->SetAlignment(taLeft);
    });
    // Works through the QWidget interface, so the checks below show that Qt's palette and the
    // model's Color are one value in both directions.
    QWidget& widget = b;
    QPalette palette = widget.palette();
    palette.setColor(widget.backgroundRole(), QColor(0x10, 0x80, 0x40));
    widget.setPalette(palette);
    QCOMPARE(b.Color(), RGB(0x10, 0x80, 0x40));
    // (100, 5) lies right of the one left-aligned glyph and above its ink, so it shows the face
    // colour.
    QTRY_COMPARE(render(b).pixel(100, 5), qRgb(0x10, 0x80, 0x40));
    b.SetColor(0x0000C0);
    // 0x0000C0 is red 0xC0 in the model's byte order, as the QColor shows.
    QCOMPARE(widget.palette().color(widget.backgroundRole()), QColor(0xC0, 0x00, 0x00));

    const QFontMetrics big(PaintTestFont(30));
    widget.setFont(PaintTestFont(30));
    QCOMPARE(b.Font().Height(), 30);
    // Setting a font directly through Qt clears ParentFont, as the model's own font setter would.
    QVERIFY(!b.ParentFont());
    const QImage image = render(b);
    // Three pixels above the baseline is a row through the glyph's body, used throughout to find
    // caption ink horizontally.
    const int row = b.CaptionTop() + big.ascent() - 3;
    QCOMPARE(inkSpan(image, row, qRgb(0xC0, 0x00, 0x00)),
             qMakePair(2, 2 + big.horizontalAdvance(PaintTestGlyphs(1)) - 1));
    b.SetFont(TFont{PaintTestFont(12), clBlack});
    // The reverse direction: the model's font setter shows up in QWidget::font().
    QCOMPARE(widget.font().pixelSize(), 12);
}

// ---- Captions ------------------------------------------------------------------------------------------------

void TestYxButtonPaint::evenSpreading_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("ledSize");
    QTest::addColumn<int>("glyphs");
    QTest::addRow("four glyphs on 150") << 150 << 0 << 0 << 4;
    QTest::addRow("margin and LED move the start") << 150 << 6 << 10 << 4;
    QTest::addRow("two glyphs") << 90 << 0 << 0 << 2;
    // With glyph width 10, avail is 33 and the gap is (33 - 40) / 3 = -2 with rem -1, so the
    // glyphs overlap.
    QTest::addRow("negative rem: glyphs overlap") << 37 << 0 << 0 << 4;
}

void TestYxButtonPaint::evenSpreading() {
    QFETCH(int, width);
    QFETCH(int, left);
    QFETCH(int, ledSize);
    QFETCH(int, glyphs);
    const QString text = PaintTestGlyphs(glyphs);
    TyxButton& b = button(width, 52, [&](TyxButton& btn) {
        btn.CaptionA()->SetCaption(text);
        btn.CaptionA()->SetAlignment(taEven);
        btn.CaptionA()->SetLeft(left);
        btn.SetLed_Size(ledSize);
        // A white off colour keeps the LED's fill out of the ink scan.
        btn.SetLed_OffColor(clWhite);
    });
    const QImage image = render(b);
    const QFontMetrics fm = testMetrics();
    const int glyph = fm.horizontalAdvance(PaintTestGlyphs(1));
    const int whole = fm.horizontalAdvance(text);
    // The spreading worked out by hand from the measured widths.
    const int x = left + ledSize + 2;
    const int avail = width - x - 2;
    // Integer division and remainder both truncate toward zero, so rem carries the sign of the
    // slack and the first |rem| gaps each get one extra pixel toward it.
    const int gap = (avail - whole) / (glyphs - 1);
    int rem = (avail - whole) % (glyphs - 1);
    QVector<int> expected;
    int cx = x;
    for (int i = 0; i < glyphs; ++i) {
        expected << cx;
        // Each step advances one glyph width plus the gap, plus or minus 1 while rem is not yet
        // used up.
        cx += glyph + gap + (rem > 0 ? 1 : rem < 0 ? -1 : 0);
        rem += rem > 0 ? -1 : rem < 0 ? 1 : 0;
    }
    if (glyph == 10 && width == 150 && left == 0 && ledSize == 0) {
        // Worked case: x = 2, avail = 146, whole = 40, gap = 106 / 3 = 35, rem = 1, so starts are
        // 2, 2 + 46 = 48, 48 + 45 = 93, 93 + 45 = 138.
        QCOMPARE(expected, (QVector<int>{2, 48, 93, 138}));
    }
    const int row = b.CaptionTop() + fm.ascent() - 3;
    const int from = ledSize + 2; // the LED's white outline is not ink, but stay clear of it anyway
    // With a positive gap every glyph is a separate run; otherwise runs merge, so only the outer
    // span can be checked.
    if (gap > 0) {
        QCOMPARE(runStarts(image, row, White, from), expected);
        QCOMPARE(inkSpan(image, row, White, from).second, expected.last() + glyph - 1);
    } else {
        QCOMPARE(inkSpan(image, row, White, from), qMakePair(expected.first(), expected.last() + glyph - 1));
    }
}

// A character of two UTF-16 units is one character: alone it is centred as any single character is.
void TestYxButtonPaint::evenSpreadingOfASurrogatePair() {
    // The byte string is the UTF-8 form of the code point named in the comment; QString stores it
    // as two UTF-16 units.
    const QString pair = QString::fromUtf8("\xF0\xA0\xAE\x9F"); // U+20B9F, a kanji beyond 16 bits
    QCOMPARE(pair.size(), 2);
    const auto withAlignment = [&](TyxBtnAlignment alignment) {
        return [=](TyxButton& btn) {
            btn.SetFont(TFont{QFont(QStringLiteral("Noto Sans CJK JP"), 20), clBlack});
            btn.CaptionA()->SetCaption(pair);
            btn.CaptionA()->SetAlignment(alignment);
        };
    };
    // Even spreading of a single character must produce exactly the same pixels as centring, so
    // the whole images are compared.
    const QImage even = render(button(150, 52, withAlignment(taEven)));
    const QImage centred = render(button(150, 52, withAlignment(taCenter)));
    QCOMPARE(even, centred);
    // The ink lies around the centre, clear of both ends.
    int first = 150;
    int last = -1;
    for (int y = 0; y < even.height(); ++y) {
        const QPair<int, int> span = inkSpan(even, y, White);
        if (span.first >= 0) {
            first = std::min(first, span.first);
            last = std::max(last, span.second);
        }
    }
    // The bounds leave 40 pixels on each side of the 150-wide button.
    QVERIFY2(first > 40 && last < 110, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
}

void TestYxButtonPaint::horizontalPlacement_data() {
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("glyphs");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("ledSize");
    // The references follow the caption area from LED + 2 to width - 2: right end 148, or 141 with
    // a right margin of 7.
    QTest::addColumn<int>("refX");   // reference x on a button 150 wide
    QTest::addColumn<int>("anchor"); // 0 left end, 1 centre, 2 right end
    QTest::addRow("right ends at 148, LED or not") << int(taRight) << 2 << 0 << 0 << 10 << 148 << 2;
    QTest::addRow("right margin") << int(taRight) << 2 << 0 << 7 << 0 << 141 << 2;
    // (10 + 2 + 148) / 2 = 80; without an LED (2 + 148) / 2 = 75.
    QTest::addRow("centre on 80 with LED 10") << int(taCenter) << 2 << 0 << 0 << 10 << 80 << 1;
    QTest::addRow("centre without LED") << int(taCenter) << 3 << 0 << 0 << 0 << 75 << 1;
    // 5 + 10 + 2 = 17: the caption's Left, the LED width and the inset add up.
    QTest::addRow("left after margin and LED") << int(taLeft) << 2 << 5 << 0 << 10 << 17 << 0;
    // The centre stays at 80, so in this row the caption's Left of 5 does not move a single glyph
    // under taEven.
    QTest::addRow("even with one glyph is centred") << int(taEven) << 1 << 5 << 0 << 10 << 80 << 1;
}

void TestYxButtonPaint::horizontalPlacement() {
    QFETCH(int, alignment);
    QFETCH(int, glyphs);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, ledSize);
    QFETCH(int, refX);
    QFETCH(int, anchor);
    TyxButton& b = button(150, 52, [&](TyxButton& btn) {
        btn.CaptionA()->SetCaption(PaintTestGlyphs(glyphs));
        btn.CaptionA()->SetAlignment(TyxBtnAlignment(alignment));
        btn.CaptionA()->SetLeft(left);
        btn.CaptionA()->SetRight(right);
        btn.SetLed_Size(ledSize);
    });
    const QImage image = render(b);
    const QFontMetrics fm = testMetrics();
    const int w = fm.horizontalAdvance(PaintTestGlyphs(glyphs));
    // For a centred caption the start is the reference minus half the text width, rounded down by
    // integer division.
    const int start = anchor == 0 ? refX : anchor == 1 ? refX - w / 2 : refX - w;
    const int row = b.CaptionTop() + fm.ascent() - 3;
    // The scan starts after the LED so its outline cannot count as caption ink.
    QCOMPARE(inkSpan(image, row, White, ledSize + 2), qMakePair(start, start + w - 1));
}

void TestYxButtonPaint::verticalPlacement_data() {
    // Heights are derived from the test font, so each expectation stays valid whatever its metrics
    // are.
    const int h = testMetrics().height();
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("vertCenter");
    QTest::addColumn<int>("captionTop");
    QTest::addColumn<QString>("textA");
    QTest::addColumn<QString>("textB");
    QTest::addColumn<int>("lineSpace");
    QTest::addColumn<int>("yA"); // -1000: line not drawn
    QTest::addColumn<int>("yB");
    QTest::addColumn<int>("topAfter");
    const QString g = PaintTestGlyphs(1);
    QTest::addRow("one line centred, +1")
        << 52 << true << 0 << g << QString() << 4 << (52 - h) / 2 + 1 << -1000 << (52 - h) / 2 + 1;
    QTest::addRow("two lines centred") << 52 << true << 0 << g << g << 4 << (52 - 2 * h - 4) / 2
                                       << (52 - 2 * h - 4) / 2 + h + 4 << (52 - 2 * h - 4) / 2;
    // 2h - 6 high: -10 / 2 = -5 with line space 4, and -11 / 2 = -5 (not -6) with 5.
    QTest::addRow("line space 4, top -5") << 2 * h - 6 << true << 0 << g << g << 4 << -5 << -5 + h + 4 << -5;
    QTest::addRow("line space 5 halves toward zero") << 2 * h - 6 << true << 0 << g << g << 5 << -5 << -5 + h + 5 << -5;
    QTest::addRow("only line B, no +1") << 52 << true << 0 << QString() << g << 4 << -1000 << (52 - h) / 2
                                        << (52 - h) / 2;
    // A fixed CaptionTop is used as given; line B sits one line height plus line space below it,
    // even when line A is empty in the next row.
    QTest::addRow("fixed top 7, two lines") << 52 << false << 7 << g << g << 4 << 7 << 7 + h + 4 << 7;
    QTest::addRow("fixed top 7, only line B") << 52 << false << 7 << QString() << g << 4 << -1000 << 7 << 7;
}

void TestYxButtonPaint::verticalPlacement() {
    QFETCH(int, height);
    QFETCH(bool, vertCenter);
    QFETCH(int, captionTop);
    QFETCH(QString, textA);
    QFETCH(QString, textB);
    QFETCH(int, lineSpace);
    QFETCH(int, yA);
    QFETCH(int, yB);
    QFETCH(int, topAfter);
    // Line A on the left, line B on the right, so each one's ink can be told apart.
    TyxButton& b = button(150, height, [&](TyxButton& btn) {
        btn.CaptionA()->SetCaption(textA);
        btn.CaptionA()->SetAlignment(taLeft);
        btn.CaptionB()->SetCaption(textB);
        btn.CaptionB()->SetAlignment(taRight);
        btn.SetCaptionLineSpace(lineSpace);
        if (!vertCenter) {
            btn.SetCaptionTop(captionTop);
        }
    });
    const QImage image = render(b);
    // Painting writes the centred top back into CaptionTop, so it is read only after `render`.
    QCOMPARE(b.CaptionTop(), topAfter);
    QCOMPARE(b.CaptionVertCenter(), vertCenter);
    const int offset = glyphInkOffset();
    // Lines drawn above row 0 are cut at the top, so the first visible ink is clamped to row 0;
    // -1000 means no ink at all.
    auto expectedTop = [&](int y) { return y == -1000 ? -1 : std::max(0, y + offset); };
    // Column 5 is column 3 of line A's left-aligned glyph, the column `glyphInkOffset` measures.
    QCOMPARE(inkTop(image, 5, White), expectedTop(yA));
    // A line B pushed wholly below the button leaves its column blank.
    QCOMPARE(inkTop(image, 150 - 2 - 5, White), yB + offset >= height ? -1 : expectedTop(yB));
}

void TestYxButtonPaint::captionSwitching_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("onA");
    QTest::addColumn<QString>("offA");
    QTest::addColumn<QString>("onB");
    QTest::addColumn<QString>("offB");
    QTest::addColumn<QString>("pushedA");
    QTest::addColumn<QString>("releasedA");
    QTest::addColumn<QString>("pushedB");
    QTest::addColumn<QString>("releasedB");
    // Chg_text turns on switching between the On and Off texts according to Push.
    const Setup chg = [](TyxButton& b) { b.SetChg_text(true); };
    const Setup inactive = [](TyxButton& b) {
        b.SetChg_text(true);
        b.SetActivate(false);
    };
    const Setup noChg = [](TyxButton&) {};
    QTest::addRow("both texts") << chg << "ON"
                                << "OFF"
                                << "on"
                                << "off"
                                << "ON"
                                << "OFF"
                                << "on"
                                << "off";
    // A non-empty On text with an empty Off text leaves the line blank when released; line B has
    // no On text and keeps the program's "B".
    QTest::addRow("empty Off text blanks the line") << chg << "ON"
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "ON"
                                                    << ""
                                                    << "B"
                                                    << "B";
    // With an empty On text neither state replaces the caption, even though the Off text is set.
    QTest::addRow("empty On text never switches") << chg << ""
                                                  << "OFF"
                                                  << ""
                                                  << "off"
                                                  << "A"
                                                  << "A"
                                                  << "B"
                                                  << "B";
    QTest::addRow("all empty: program's captions stay") << chg << ""
                                                        << ""
                                                        << ""
                                                        << ""
                                                        << "A"
                                                        << "A"
                                                        << "B"
                                                        << "B";
    // Without Chg_text the Off text is shown in both states.
    QTest::addRow("without Chg_text the Off texts show") << noChg << "ON"
                                                         << "OFF"
                                                         << "on"
                                                         << "off"
                                                         << "OFF"
                                                         << "OFF"
                                                         << "off"
                                                         << "off";
    // With Activate off, switching is suppressed and the Off text shows; line B, with empty texts,
    // keeps "B".
    QTest::addRow("without Activate the Off texts show") << inactive << "ON"
                                                         << "OFF"
                                                         << ""
                                                         << ""
                                                         << "OFF"
                                                         << "OFF"
                                                         << "B"
                                                         << "B";
}

void TestYxButtonPaint::captionSwitching() {
    QFETCH(Setup, setup);
    QFETCH(QString, onA);
    QFETCH(QString, offA);
    QFETCH(QString, onB);
    QFETCH(QString, offB);
    TyxButton& b = button(75, 52, [&](TyxButton& btn) {
        setup(btn);
        btn.SetOn_textA(onA);
        btn.SetOff_textA(offA);
        btn.SetOn_textB(onB);
        btn.SetOff_textB(offB);
    });
    // Captions are set after the button is shown, so the texts seen afterwards come only from the
    // switching done in the paints.
    b.CaptionA()->SetCaption("A");
    b.CaptionB()->SetCaption("B");
    // Alternative stays False: the pushed look never shows, the texts switch all the same.
    b.SetPush(true);
    // The switch happens while painting, so each state is rendered before its captions are read.
    render(b);
    // QTEST compares against the named data column of the current row.
    QTEST(b.CaptionA()->Caption(), "pushedA");
    QTEST(b.CaptionB()->Caption(), "pushedB");
    b.SetPush(false);
    render(b);
    QTEST(b.CaptionA()->Caption(), "releasedA");
    QTEST(b.CaptionB()->Caption(), "releasedB");
}

// ---- LED and frames ------------------------------------------------------------------------------------------

void TestYxButtonPaint::ledSquare_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<uint>("fill");
    QTest::addColumn<uint>("outline");
    // Fill 0xFF0000 is the default off colour as QRgb red; the outline takes whatever pen the
    // frame drawing left on the canvas.
    QTest::addRow("round frame pen") << Setup([](TyxButton& b) { b.SetButtonStyle(bsRoundRect); }) << 0xFF0000u
                                     << 0x757575u;
    // Pushed with Alternative shows the LED's On colour, green, and the pressed frame's grey pen.
    QTest::addRow("pressed normal frame pen, On colour") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsNormal);
        b.SetAlternative(true);
        b.SetPush(true);
    }) << 0x008000u << 0x808080u;
    QTest::addRow("raised edge keeps the gradation's last pen") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsNormal);
        b.SetGradation(true);
    }) << 0xFF0000u << 0xC0C0C0u;
    // 0x102030 in model byte order comes back as 0x302010: the last gradation line's pen outlines
    // the LED.
    QTest::addRow("etched edge keeps the gradation's last pen") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        b.SetFlatFrameType(bffEtched);
        b.SetGradation(true);
        b.SetGradEndColor(0x102030);
    }) << 0xFF0000u << 0x302010u;
    QTest::addRow("pushed gradation's end colour") << Setup([](TyxButton& b) {
        b.SetGradation(true);
        b.SetAlternative(true);
        b.SetPsGradEndColor(0x00A0B0);
        b.SetPush(true);
    }) << 0x008000u << 0xB0A000u;
    // With no frame and no gradation, no pen has been set before the LED, so the outline is black.
    QTest::addRow("no frame, solid face: the fresh canvas pen") << Setup([](TyxButton&) {}) << 0xFF0000u << 0x000000u;
    QTest::addRow("own colours") << Setup([](TyxButton& b) {
        // 0x00FFFF has FF in the low two bytes, red and green, so the fill is yellow as a QRgb.
        b.SetLed_OffColor(0x00FFFF);
        b.SetButtonStyle(bsFlat);
    }) << 0xFFFF00u << 0x000000u;
}

void TestYxButtonPaint::ledSquare() {
    QFETCH(Setup, setup);
    QFETCH(uint, fill);
    QFETCH(uint, outline);
    TyxButton& b = button(75, 52, [&](TyxButton& btn) {
        btn.SetLed_Size(10);
        setup(btn);
    });
    const QImage image = render(b);
    // 10 x 10 from (2, 21) to (11, 30).
    for (const QPoint p : {QPoint(2, 21), QPoint(11, 21), QPoint(2, 30), QPoint(11, 30), QPoint(6, 21)}) {
        QCOMPARE(image.pixel(p), 0xFF000000 | outline);
    }
    // Inner corners carry the fill, so the outline is exactly one pixel thick.
    QCOMPARE(image.pixel(3, 22), 0xFF000000 | fill);
    QCOMPARE(image.pixel(10, 29), 0xFF000000 | fill);
    // One pixel outside each side is checked to show the fill does not spill past the square.
    QVERIFY(image.pixel(12, 25) != (0xFF000000 | fill));
    QVERIFY(image.pixel(1, 25) != (0xFF000000 | fill));
    QVERIFY(image.pixel(6, 31) != (0xFF000000 | fill));
    QVERIFY(image.pixel(6, 20) != (0xFF000000 | fill));
}

void TestYxButtonPaint::frames_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QPoint>("probe");
    // Palette roles make the frame checks follow the platform's style colours instead of fixed
    // values.
    QTest::addColumn<int>("role"); // palette role of the expected colour, or -1 for `colour`
    QTest::addColumn<uint>("colour");
    // QRect only holds the four numbers; the expected right and bottom equal the width and height,
    // so BtnRect's right and bottom lie one past the last pixel.
    QTest::addColumn<QRect>("btnRect"); // BtnRect after the paint, as left, top, right, bottom
    const Setup normal = [](TyxButton& b) { b.SetButtonStyle(bsNormal); };
    const Setup pushed = [](TyxButton& b) {
        b.SetButtonStyle(bsNormal);
        b.SetAlternative(true);
        b.SetPush(true);
    };
    const QRect client(QPoint(0, 0), QPoint(80, 40));
    // The pressed bsNormal frame is two rings thick, so the face rectangle shrinks by 2 on every
    // side.
    const QRect inset2(QPoint(2, 2), QPoint(78, 38));
    QTest::addRow("pressed outer ring is button shadow")
        << pushed << QPoint(0, 20) << int(QPalette::Dark) << 0u << inset2;
    QTest::addRow("pressed outer ring, bottom") << pushed << QPoint(40, 39) << int(QPalette::Dark) << 0u << inset2;
    QTest::addRow("pressed inner ring is grey") << pushed << QPoint(1, 20) << -1 << 0x808080u << inset2;
    QTest::addRow("pressed inner ring, right") << pushed << QPoint(78, 30) << -1 << 0x808080u << inset2;
    // The pressed face is drawn in the Button palette colour, which PsColor is expected to equal
    // here.
    QTest::addRow("pressed face inside, PsColor") << pushed << QPoint(2, 20) << int(QPalette::Button) << 0u << inset2;
    QTest::addRow("raised: 3-D light top left") << normal << QPoint(0, 20) << int(QPalette::Midlight) << 0u << client;
    QTest::addRow("raised: highlight inside") << normal << QPoint(1, 20) << int(QPalette::Light) << 0u << client;
    QTest::addRow("raised: dark shadow bottom") << normal << QPoint(40, 39) << int(QPalette::Shadow) << 0u << client;
    QTest::addRow("raised: shadow inside bottom") << normal << QPoint(40, 38) << int(QPalette::Dark) << 0u << client;
    QTest::addRow("flat frame: shadow outer ring") << Setup([](TyxButton& b) { b.SetButtonStyle(bsFlat); })
                                                   << QPoint(0, 20) << int(QPalette::Dark) << 0u << client;
    QTest::addRow("flat frame: face inner ring") << Setup([](TyxButton& b) { b.SetButtonStyle(bsFlat); })
                                                 << QPoint(78, 20) << int(QPalette::Button) << 0u << client;
    QTest::addRow("etched: shadow outside top") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        b.SetFlatFrameType(bffEtched);
    }) << QPoint(20, 0) << int(QPalette::Dark) << 0u
                                                << client;
    QTest::addRow("etched: highlight inside top") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        b.SetFlatFrameType(bffEtched);
    }) << QPoint(20, 1) << int(QPalette::Light) << 0u
                                                  << client;
    QTest::addRow("bump: dark shadow inside top") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        b.SetFlatFrameType(bffBump);
    }) << QPoint(20, 1) << int(QPalette::Shadow) << 0u
                                                  << client;
    // Without a frame the outermost ring is the white face.
    QTest::addRow("no frame") << Setup([](TyxButton&) {}) << QPoint(0, 20) << -1 << 0xFFFFFFu << client;
    // (40, 0) and (79, 20) lie on straight runs, away from the rounded corners.
    QTest::addRow("round frame pen on the straight run")
        << Setup([](TyxButton& b) { b.SetButtonStyle(bsRoundRect); }) << QPoint(40, 0) << -1 << 0x757575u << client;
    QTest::addRow("round frame, right run")
        << Setup([](TyxButton& b) { b.SetButtonStyle(bsRoundRect); }) << QPoint(79, 20) << -1 << 0x757575u << client;
    QTest::addRow("round without frame") << Setup([](TyxButton& b) { b.SetButtonStyle(bsRoundRectNoFrame); })
                                         << QPoint(40, 0) << -1 << 0xFFFFFFu << client;
}

void TestYxButtonPaint::frames() {
    QFETCH(Setup, setup);
    QFETCH(QPoint, probe);
    QFETCH(int, role);
    QFETCH(uint, colour);
    QFETCH(QRect, btnRect);
    TyxButton& b = button(80, 40, setup);
    const QImage image = render(b);
    const QRgb expected = role < 0 ? (0xFF000000 | colour) : b.palette().color(QPalette::ColorRole(role)).rgb();
    QCOMPARE(image.pixel(probe), expected);
    const TRect r = b.GetBtnRect();
    QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), btnRect);
}

// ---- Focus mark -------------------------------------------------------------------------------------------------

void TestYxButtonPaint::focusMarkInsets_data() {
    QTest::addColumn<Setup>("setup");
    // Right and bottom are exclusive, so the last dotted column and row are one less.
    QTest::addColumn<QRect>("rect"); // left, top, right, bottom (exclusive)
    QTest::addRow("normal") << Setup([](TyxButton& b) { b.SetButtonStyle(bsNormal); })
                            << QRect(QPoint(3, 3), QPoint(77, 37));
    QTest::addRow("flat, flat frame") << Setup([](TyxButton& b) { b.SetButtonStyle(bsFlat); })
                                      << QRect(QPoint(3, 3), QPoint(77, 37));
    QTest::addRow("flat, bump frame") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        // A bump frame widens the mark by one pixel on the right and bottom; an etched one narrows
        // it by one.
        b.SetFlatFrameType(bffBump);
    }) << QRect(QPoint(3, 3), QPoint(78, 38));
    QTest::addRow("flat, etched frame") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlat);
        b.SetFlatFrameType(bffEtched);
    }) << QRect(QPoint(3, 3), QPoint(76, 36));
    QTest::addRow("flat without frame, no adjustment") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsFlatNoFrame);
        // The frame type matters only when a frame is drawn.
        b.SetFlatFrameType(bffBump);
    }) << QRect(QPoint(3, 3), QPoint(77, 37));
    QTest::addRow("gradation face") << Setup([](TyxButton& b) {
        b.SetButtonStyle(bsNormal);
        b.SetGradation(true);
    }) << QRect(QPoint(3, 3), QPoint(77, 37));
}

void TestYxButtonPaint::focusMarkInsets() {
    QFETCH(Setup, setup);
    QFETCH(QRect, rect);
    TyxButton& b = button(80, 40, setup);
    const QImage plain = render(b);
    focus(b);
    const QImage focused = render(b);
    const TRect r = b.GetBtnRect();
    QCOMPARE(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), rect);
    // Exactly the dotted border differs, each dot the inverse of the pixel beneath it.
    const int l = rect.left();
    const int t = rect.top();
    const int rr = rect.right() - 1;
    const int bb = rect.bottom() - 1;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            // Only the outline of the rectangle is a mark candidate, not its inside.
            const bool border = x >= l && x <= rr && y >= t && y <= bb && (x == l || x == rr || y == t || y == bb);
            // Dots sit where x + y is even, so neighbours along each side alternate.
            const bool dot = border && (x + y) % 2 == 0;
            // XOR with 0x00FFFFFF inverts RGB and keeps the alpha.
            const QRgb expected = dot ? (plain.pixel(x, y) ^ 0x00FFFFFF) : plain.pixel(x, y);
            if (focused.pixel(x, y) != expected) {
                // QFAIL names the first differing pixel instead of comparing whole images.
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2), dot %3").arg(x).arg(y).arg(dot)));
            }
        }
    }
}

void TestYxButtonPaint::roundFocusRing_data() {
    QTest::addColumn<int>("style");
    QTest::addRow("round") << int(bsRoundRect);
    QTest::addRow("round without frame") << int(bsRoundRectNoFrame);
}

void TestYxButtonPaint::roundFocusRing() {
    QFETCH(int, style);
    TyxButton& b = button(80, 40, [&](TyxButton& btn) {
        btn.SetButtonStyle(TyxButtonStyle(style));
        btn.SetLed_Size(10);
    });
    const QImage plain = render(b);
    focus(b);
    const QImage focused = render(b);
    // The round ring is drawn in a fixed dark grey instead of inverting pixels.
    const QRgb ring = qRgb(0x20, 0x20, 0x20);
    int changed = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            if (focused.pixel(x, y) == plain.pixel(x, y)) {
                continue;
            }
            ++changed;
            QCOMPARE(focused.pixel(x, y), ring);
            QVERIFY2(x >= 2 && x <= 77 && y >= 2 && y <= 37, "inside (2, 2) - (Width - 2, Height - 2)");
            // Off the straight runs, changes may occur only in the 10-pixel corner areas where the
            // ring curves.
            QVERIFY2(x == 2 || x == 77 || y == 2 || y == 37 || ((x < 12 || x > 67) && (y < 12 || y > 27)),
                     "on the ring");
        }
    }
    // A lower bound so that a mark missing altogether cannot pass.
    QVERIFY(changed > 40);
    // Every other pixel of the top run.
    for (int x = 12; x < 66; ++x) {
        QVERIFY((focused.pixel(x, 2) == ring) != (focused.pixel(x + 1, 2) == ring));
    }
    // The ring leaves the canvas pen alone: the LED keeps the frame's outline colour (or the fresh pen).
    const QRgb ledOutline = style == bsRoundRect ? qRgb(0x75, 0x75, 0x75) : qRgb(0, 0, 0);
    // (2, 15) is the LED's top-left outline pixel, top (40 - 10) / 2 = 15, lying on the ring's
    // left column.
    QCOMPARE(focused.pixel(2, 15), ledOutline);
}

void TestYxButtonPaint::focusMarkNeedsActiveWindowAndHasFocus() {
    TyxButton& b = button(80, 40, [](TyxButton& btn) { btn.SetButtonStyle(bsNormal); });
    const QImage plain = render(b);
    focus(b);
    QVERIFY(render(b) != plain);

    // HasFocus is the model's flag, separate from Qt focus: clearing it alone removes the mark.
    b.SetHasFocus(false);
    QCOMPARE(render(b), plain);
    b.SetHasFocus(true);
    QVERIFY(render(b) != plain);

    // Another window takes the activation: the button keeps its window's focus but shows no mark.
    QWidget other;
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!FHost->isActiveWindow());
    // The button still has focus in its own window, but an inactive window shows no mark.
    QCOMPARE(render(b), plain);
}

// ---- Pressed and disabled looks ------------------------------------------------------------------------

void TestYxButtonPaint::pressedOffsetOnlyWithHasFocus_data() {
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<int>("shift");
    QTest::addRow("HasFocus: one pixel right and down") << true << 1;
    QTest::addRow("without HasFocus nothing moves") << false << 0;
}

void TestYxButtonPaint::pressedOffsetOnlyWithHasFocus() {
    QFETCH(bool, hasFocus);
    QFETCH(int, shift);
    // HasFocus set in the model alone, not Qt focus, decides whether the pressed content shifts.
    TyxButton& b = button(100, 52, [&](TyxButton& btn) {
        btn.SetHasFocus(hasFocus);
        btn.SetButtonStyle(bsNormal);
        btn.CaptionA()->SetCaption(PaintTestGlyphs(2));
        btn.CaptionA()->SetAlignment(taLeft);
        btn.CaptionA()->SetLeft(30);
        btn.Image()->SetPicture([] {
            TPicture p;
            p.SetBitmap(SolidImage(8, 8, qRgb(0, 0, 255)));
            return p;
        }());
    });
    const QImage before = render(b);
    // (90, 45) is clear of the caption and the picture, so the press changes nothing at the point
    // being checked.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(90, 45));
    // The press reaches the button through an event; the render waits until the model reports it.
    QTRY_VERIFY(b.IsMouseDown());
    const QImage pressed = render(b);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(90, 45));

    const QFontMetrics fm = testMetrics();
    const int row = b.CaptionTop() + fm.ascent() - 3;
    const QPair<int, int> text = inkSpan(before, row, White, 20, 80);
    // The scan is limited to columns 20..80 so the picture and frame stay out of the caption's
    // span.
    QCOMPARE(inkSpan(pressed, row + shift, White, 20, 80), qMakePair(text.first + shift, text.second + shift));
    // The opaque picture: Left 10, centred vertically at (52 - 8) / 2 = 22.
    QCOMPARE(before.pixel(10, 22), qRgb(0, 0, 255));
    QCOMPARE(pressed.pixel(10 + shift, 22 + shift), qRgb(0, 0, 255));
    QCOMPARE(pressed.pixel(17 + shift, 29 + shift), qRgb(0, 0, 255));
    // Column 18 after the shift is just past the picture's right edge.
    QVERIFY(pressed.pixel(18 + shift, 22 + shift) != qRgb(0, 0, 255));
    // The pressed bsNormal frame shows either way.
    QCOMPARE(pressed.pixel(0, 20), b.palette().color(QPalette::Dark).rgb());
    QCOMPARE(pressed.pixel(1, 20), qRgb(0x80, 0x80, 0x80));
}

void TestYxButtonPaint::embossingOnlyWithHasFocus_data() {
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<int>("alignment");
    QTest::addRow("left, embossed") << true << int(taLeft);
    QTest::addRow("centre, embossed") << true << int(taCenter);
    QTest::addRow("right, embossed") << true << int(taRight);
    QTest::addRow("even, embossed") << true << int(taEven);
    QTest::addRow("without HasFocus the normal colour") << false << int(taLeft);
    QTest::addRow("even without HasFocus") << false << int(taEven);
}

void TestYxButtonPaint::embossingOnlyWithHasFocus() {
    QFETCH(bool, hasFocus);
    QFETCH(int, alignment);
    TyxButton& b = button(150, 52, [&](TyxButton& btn) {
        btn.SetHasFocus(hasFocus);
        // 0x808000 with the low byte 00 reads as qRgb(0, 0x80, 0x80).
        btn.SetColor(0x808000); // teal face, so white and grey both show
        btn.CaptionA()->SetCaption(PaintTestGlyphs(2));
        btn.CaptionA()->SetAlignment(TyxBtnAlignment(alignment));
    });
    // Embossing is the disabled look, so the button is disabled only after creation.
    b.SetEnabled(false);
    const QImage image = render(b);
    const QRgb face = qRgb(0x00, 0x80, 0x80);
    const QFontMetrics fm = testMetrics();
    const int row = b.CaptionTop() + fm.ascent() - 3;
    // The face colour is the background here, so the span covers shadow and highlight ink alike.
    const QPair<int, int> span = inkSpan(image, row, face);
    QVERIFY(span.first >= 0);
    const QRgb shadow = ColorToRGB(clBtnShadow, b.palette()).rgb();
    const QRgb highlight = ColorToRGB(clBtnHighlight, b.palette()).rgb();
    if (hasFocus) {
        // Shadow on top; the highlight pass shows one pixel right of the last glyph's right edge.
        QCOMPARE(image.pixel(span.first, row), shadow);
        // The last ink pixel on the row is the highlight, since the highlight pass lies one pixel
        // right of the shadow pass.
        QCOMPARE(image.pixel(span.second, row), highlight);
        QCOMPARE(image.pixel(span.second - 1, row), shadow);
    } else {
        // Without HasFocus the disabled caption keeps the font's black.
        QCOMPARE(image.pixel(span.first, row), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(span.second, row), qRgb(0, 0, 0));
    }
}

// ---- Image ------------------------------------------------------------------------------------------------

void TestYxButtonPaint::imageCentring_data() {
    QTest::addColumn<int>("pictureHeight");
    QTest::addColumn<int>("top");
    // (52 - 32) / 2 = 10; (52 - 33) / 2 = 19 / 2 = 9 by truncation; (52 - 60) / 2 = -4.
    QTest::addRow("32 high: 10") << 32 << 10;
    QTest::addRow("33 high: 9") << 33 << 9;
    QTest::addRow("60 high: -4") << 60 << -4;
}

void TestYxButtonPaint::imageCentring() {
    QFETCH(int, pictureHeight);
    QFETCH(int, top);
    TyxButton& b = button(100, 52, [&](TyxButton& btn) {
        TPicture p;
        p.SetBitmap(SolidImage(20, pictureHeight, qRgb(255, 0, 0)));
        btn.Image()->SetPicture(p);
        btn.Image()->SetHorzCenter(true);
    });
    const QImage image = render(b);
    QCOMPARE(b.Image()->Top(), top);
    QVERIFY(b.Image()->VertCenter());
    // (100 - 20) / 2 = 40: horizontal centring writes Left back as well.
    QCOMPARE(b.Image()->Left(), 40);
    QVERIFY(b.Image()->HorzCenter());
    // A negative Top cuts the picture at row 0.
    QCOMPARE(inkTop(image, 45, White), std::max(top, 0));
    // Row 26 lies inside the picture for every height in the table.
    QCOMPARE(inkSpan(image, 26, White), qMakePair(40, 59));

    // A Top of its own ends centring; painting leaves it alone from then on.
    b.Image()->SetTop(3);
    QVERIFY(!b.Image()->VertCenter());
    // A new height would move a still-centred picture; Top stays 3, showing centring is off.
    b.SetHeight(40);
    QCOMPARE(inkTop(render(b), 45, White), 3);
    QCOMPARE(b.Image()->Top(), 3);
}

void TestYxButtonPaint::stretchResetsPosition() {
    TyxButton& b = button(100, 52, [](TyxButton& btn) {
        TPicture p;
        // One green pixel in the lower-right corner marks where the scaled picture ends.
        QImage quarters = SolidImage(4, 4, qRgb(0, 0, 255));
        quarters.setPixel(3, 3, qRgb(0, 255, 0));
        p.SetBitmap(quarters);
        btn.Image()->SetPicture(p);
        btn.Image()->SetHorzCenter(true);
        btn.Image()->SetStretch(true);
    });
    // The paint that resets the position still draws at the centred one it started with.
    const QImage first = render(b);
    // The first paint still uses the centred position, (100 - 4) / 2 = 48 and (52 - 4) / 2 = 24,
    // while it resets Top and Left to 0.
    QCOMPARE(first.pixel(48, 24), qRgb(0, 0, 255));
    QCOMPARE(first.pixel(47, 24), White);
    QCOMPARE(b.Image()->Top(), 0);
    QCOMPARE(b.Image()->Left(), 0);
    // The second paint draws with the reset position and cleared centring.
    const QImage image = render(b);
    QVERIFY(!b.Image()->VertCenter());
    QVERIFY(!b.Image()->HorzCenter());
    // Settled: the picture covers the whole button from (0, 0).
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 255));
    // Stretched over 100 x 52, the green corner pixel lands at the button's last pixel.
    QCOMPARE(image.pixel(99, 51), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(50, 20), qRgb(0, 0, 255));
}

void TestYxButtonPaint::transparentBitmap() {
    // Magenta background (its lower-left pixel) around a blue square.
    QImage bitmap = SolidImage(10, 10, qRgb(255, 0, 255));
    for (int y = 3; y < 7; ++y) {
        for (int x = 3; x < 7; ++x) {
            bitmap.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    TyxButton& b = button(100, 52, [&](TyxButton& btn) {
        TPicture p;
        p.SetBitmap(bitmap);
        btn.Image()->SetPicture(p);
        btn.Image()->SetTransParent(true);
    });
    const QImage image = render(b);
    // Left 10, Top (52 - 10) / 2 = 21.
    QCOMPARE(image.pixel(10, 21), White);
    // The blue square at 3..6 lands at 13..16 in both directions.
    QCOMPARE(image.pixel(13, 24), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(16, 27), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(17, 28), White);

    // Pressed: a transparent picture does not move.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(90, 45));
    QTRY_VERIFY(b.IsMouseDown());
    const QImage pressed = render(b);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(90, 45));
    QCOMPARE(pressed.pixel(13, 24), qRgb(0, 0, 255));
    // Same pixels as released, even though the pressed look is not disabled here.
    QCOMPARE(pressed.pixel(17, 28), White);
}

void TestYxButtonPaint::disabledPictures_data() {
    QTest::addColumn<bool>("icon");
    QTest::addColumn<bool>("hasFocus");
    QTest::addRow("bitmap, embossed") << false << true;
    QTest::addRow("icon, embossed") << true << true;
    QTest::addRow("bitmap without HasFocus is drawn plainly") << false << false;
    QTest::addRow("icon without HasFocus is drawn plainly") << true << false;
}

void TestYxButtonPaint::disabledPictures() {
    QFETCH(bool, icon);
    QFETCH(bool, hasFocus);
    // White pixels become background in the embossed look; only the red square is drawn as relief.
    QImage pixels = SolidImage(16, 16, qRgb(255, 255, 255));
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x < 12; ++x) {
            pixels.setPixel(x, y, qRgb(200, 0, 0));
        }
    }
    TyxButton& b = button(100, 52, [&](TyxButton& btn) {
        btn.SetHasFocus(hasFocus);
        btn.SetColor(0x808000);
        TPicture p;
        if (icon) {
            // Both picture kinds go through the same disabled drawing; an icon is fixed to 16 x 16
            // so the geometry matches the bitmap.
            p.SetIcon(QIcon(QPixmap::fromImage(pixels)), QSize(16, 16));
        } else {
            p.SetBitmap(pixels);
        }
        btn.Image()->SetPicture(p);
    });
    b.SetEnabled(false);
    const QImage image = render(b);
    // Left 10, Top (52 - 16) / 2 = 18: the red square covers (14, 22) to (21, 29).
    if (hasFocus) {
        QCOMPARE(image.pixel(14, 22), ColorToRGB(clBtnShadow, b.palette()).rgb());
        // The highlight lies one pixel right of and below the square's last pixel (21, 29).
        QCOMPARE(image.pixel(22, 30), ColorToRGB(clBtnHighlight, b.palette()).rgb());
        // (10, 18) is the picture's white corner, which shows the teal face.
        QCOMPARE(image.pixel(10, 18), qRgb(0, 0x80, 0x80)); // white is background
    } else {
        // Without HasFocus the disabled picture keeps its own colours, white included.
        QCOMPARE(image.pixel(14, 22), qRgb(200, 0, 0));
        QCOMPARE(image.pixel(10, 18), qRgb(255, 255, 255));
    }
}

// ---- Nested repaints ---------------------------------------------------------------------------------------

void TestYxButtonPaint::paintsThatChangeTheModelSettle() {
    // Every paint of this button changes the model at first: switched captions, a centred and then
    // stretched picture. The paints those changes ask for must die out.
    TyxButton& b = button(90, 40, [](TyxButton& btn) {
        btn.SetChg_text(true);
        btn.SetOn_textA("ON");
        btn.SetOff_textA("OFF");
        btn.SetOn_textB("on");
        btn.SetOff_textB("off");
        TPicture p;
        p.SetBitmap(SolidImage(6, 6, qRgb(1, 2, 3)));
        btn.Image()->SetPicture(p);
        btn.Image()->SetHorzCenter(true);
        btn.Image()->SetStretch(true);
    });
    b.SetPush(true);
    // QTRY because the switched captions appear only after a paint has run.
    QTRY_COMPARE(b.CaptionA()->Caption(), QStringLiteral("ON"));
    b.SetPush(false);
    QTRY_COMPARE(b.CaptionB()->Caption(), QStringLiteral("off"));
    // Lets the repaints that the model changes ask for run until none are pending.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    // The counter starts counting only after the button has settled.
    const TPaintCounter paints(&b);
    const int settled = paints.Count();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    // No paint may occur in the second round: a paint that keeps changing the model would keep
    // scheduling more paints.
    QCOMPARE(paints.Count(), settled);
    // The stretched picture ends at the origin, and the probe at the button's middle shows its
    // colour.
    QCOMPARE(b.Image()->Left(), 0);
    QCOMPARE(b.Image()->Top(), 0);
    QCOMPARE(render(b).pixel(45, 20), qRgb(1, 2, 3));
}

QTEST_MAIN(TestYxButtonPaint)
#include "tst_yxbutton_paint.moc"
