// SPDX-License-Identifier: MIT
#include "ButtonLayout.h"

namespace {

// Picks one 8-bit channel out of a packed QRgb: shift 16 gives red, 8 green and 0 blue, the layout
// qRgb packs.
int channel(QRgb c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

} // namespace

// Example: red going from 200 to 100 over 3 rows gives 150 at row 1 (200 + -100 * 1 / 2). The
// divisor is height - 1, so height must be above 1.
QRgb GradationColor(QRgb begin, QRgb end, int y, int height) {
    auto mix = [&](int shift) {
        const int b = channel(begin, shift);
        const int e = channel(end, shift);
        // Widened so that very tall buttons cannot overflow; the quotient truncates toward zero as before.
        return static_cast<int>(b + (static_cast<qint64>(e - b) * y) / (height - 1));
    };
    return qRgb(mix(16), mix(8), mix(0));
}

// The divisor is count - 1, so count must be at least 2. Since % keeps the dividend's sign, a
// caption wider than the band gives negative gap and rem: spare -7 over 4 characters gives gap -2,
// rem -1. Example: avail 57, textWidth 40, count 4 gives spare 17, so gap 5 and rem 2.
TEvenSpread EvenSpread(int avail, int textWidth, int count) {
    const int spare = avail - textWidth;
    return TEvenSpread{spare / (count - 1), spare % (count - 1)};
}

// Tracing that spread from x 10 over four 10-pixel characters gives 10, 26, 42, 57. The first two
// steps take the rem pixels. The last character ends at 67, so the line fills exactly 57 pixels.
QVector<int> EvenCharPositions(int x, const QVector<int>& charWidths, TEvenSpread spread) {
    QVector<int> positions;
    positions.reserve(charWidths.size());
    int cx = x;
    int rem = spread.rem;
    for (const int w : charWidths) {
        positions << cx;
        cx += w + spread.gap;
        if (rem > 0) {
            ++cx;
            --rem;
        } else if (rem < 0) {
            --cx;
            ++rem;
        }
    }
    return positions;
}

TCaptionPlacement PlaceCaptionLines(int height, int hA, int hB, int lineSpace, int captionTop, bool vertCenter,
                                    bool hasLineA, bool hasLineB) {
    TCaptionPlacement p;
    // Uncentred, captionTop is used as given and never stored back. Line B follows line A, or
    // takes A's place when A is empty.
    if (!vertCenter) {
        p.yA = captionTop;
        p.yB = hasLineA ? captionTop + hA + lineSpace : captionTop;
        return p;
    }
    // Both lines are centred as one block of two hA-high lines. Example: height 40, hA 12,
    // lineSpace 4 gives yA 6 and yB 22. Line A alone sits at (40 - 12) / 2 + 1 = 15.
    p.yA = hasLineB ? (height - 2 * hA - lineSpace) / 2 : (height - hA) / 2 + 1;
    p.storeTop = true;
    p.captionTop = p.yA;
    if (hasLineA) {
        p.yB = p.yA + hA + lineSpace;
    } else {
        // With no line A, line B is centred on its own height, and its top becomes the stored
        // caption top.
        p.yB = (height - hB) / 2;
        p.captionTop = p.yB;
    }
    return p;
}

// Example: height 20, ledSize 10 gives {2, 5, 12, 15}.
TRect LedSquare(int height, int ledSize) {
    const int top = (height - ledSize) / 2;
    return TRect{2, top, ledSize + 2, top + ledSize};
}

TyxBtnAlignment EffectiveAlignment(TyxBtnAlignment alignment, int length) {
    return alignment == taEven && length == 1 ? taCenter : alignment;
}

// Left and even lines start 2 pixels past the LED. Right lines anchor 2 pixels in from the right
// margin, ignoring the LED. Centred lines take the middle of the area right of the LED.
int CaptionReferenceX(TyxBtnAlignment alignment, int width, int ledSize, int captionLeft, int captionRight) {
    switch (alignment) {
    case taLeft:
    case taEven:
        return captionLeft + ledSize + 2;
    case taRight:
        return width - captionRight - 2;
    case taCenter:
    default:
        return (width + ledSize) / 2;
    }
}

TTextAlign CaptionTextAlign(TyxBtnAlignment alignment) {
    switch (alignment) {
    case taRight:
        return TTextAlign::taRightTop;
    case taLeft:
    case taEven:
        return TTextAlign::taLeftTop;
    case taCenter:
    default:
        return TTextAlign::taCenterTop;
    }
}

// Example: width 100, ledSize 10, left and right margins 4 give 100 - 16 - 4 - 2 = 78.
int EvenAvail(int width, int ledSize, int captionLeft, int captionRight) {
    return width - (captionLeft + ledSize + 2) - captionRight - 2;
}

// Example: 80 by 30 gives {3, 3, 77, 27}, or {3, 3, 78, 28} for flat bffBump.
TRect FocusRect(TyxButtonStyle style, TyxBtnFrameType frameType, int width, int height) {
    TRect r{3, 3, width - 3, height - 3};
    if (style == bsFlat) {
        if (frameType == bffBump) {
            r.Right += 1;
            r.Bottom += 1;
        } else if (frameType == bffEtched) {
            r.Right -= 1;
            r.Bottom -= 1;
        }
    }
    return r;
}
