// SPDX-License-Identifier: MIT
#include "TCanvas.h"

#include "DrawHelpers.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>

#include <cstdlib>
#include <limits>

// Painting on `device` starts here and lasts as long as the canvas.
TCanvas::TCanvas(QPaintDevice* device) : FDevice(device), FPainter(device) {
    // Antialiasing is off so fills and lines land on whole pixels; text stays smooth.
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    FPainter.setRenderHint(QPainter::TextAntialiasing, true);
}

TCanvas::~TCanvas() = default;

void TCanvas::setBrushColor(const QColor& colour) {
    FBrushColor = colour;
    // Setting a colour also makes the brush solid, so a cleared brush fills again.
    FBrushStyle = TBrushStyle::bsSolid;
}

void TCanvas::assignFont(const QFont& font, const QColor& colour) {
    FFont = font;
    FFontColor = colour;
}

int TCanvas::textHeight(const QString& /*text*/) const {
    // The cell height of the font, for any text (the empty one included).
    return QFontMetrics(FFont, FDevice).height();
}

int TCanvas::textWidth(const QString& text) const {
    return QFontMetrics(FFont, FDevice).horizontalAdvance(text);
}

void TCanvas::textOut(int x, int y, const QString& text) {
    const QFontMetrics fm(FFont, FDevice);
    const int w = fm.horizontalAdvance(text);
    int left = x;
    // `x` is the left, centre or right of the text. For taCenterTop, x = 50 and a width of 21 give
    // left = 50 - 10 = 40.
    if (FTextAlign == TTextAlign::taCenterTop) {
        left = x - w / 2;
    } else if (FTextAlign == TTextAlign::taRightTop) {
        left = x - w;
    }
    if (FBrushStyle == TBrushStyle::bsSolid) {
        // A solid brush paints the text cell behind the glyphs first.
        FPainter.fillRect(QRect(left, y, w, fm.height()), FBrushColor);
    }
    FPainter.setFont(FFont);
    FPainter.setPen(FFontColor);
    // The baseline sits ascent below `y`, so `y` is the top of the text cell.
    FPainter.drawText(QPoint(left, y + fm.ascent()), text);
}

void TCanvas::fillRect(int left, int top, int right, int bottom) {
    // Right and bottom are exclusive. A clear brush or an empty rectangle draws nothing.
    if (FBrushStyle == TBrushStyle::bsClear || right <= left || bottom <= top) {
        return;
    }
    FPainter.fillRect(QRect(left, top, right - left, bottom - top), FBrushColor);
}

QPen TCanvas::pen() const {
    QPen p(FPenColor);
    // Widths up to 1 give a one-pixel cosmetic pen that stays one pixel under any transform.
    if (FPenWidth <= 1) {
        p.setWidth(1);
        p.setCosmetic(true);
    } else {
        p.setWidth(FPenWidth);
    }
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

void TCanvas::applyPen() {
    FPainter.setPen(pen());
}

void TCanvas::lineTo(int x, int y) {
    const QPoint from = FPenPos;
    FPenPos = QPoint(x, y);
    // Wide pens use QPainter's line, ends included as the pen draws them.
    if (FPenWidth > 1) {
        applyPen();
        FPainter.drawLine(from, FPenPos);
        return;
    }
    // One-pixel pen: exact pixels, end point excluded.
    if (from.y() == y) {
        // The strip starts at the start point and stops short of the end point. From (2,5) to
        // (6,5) it covers x 2..5, and back from (6,5) to (2,5) it covers x 3..6. Equal points give
        // width 0, so nothing is drawn.
        FPainter.fillRect(QRect(from.x() < x ? from.x() : x + 1, y, std::abs(x - from.x()), 1), FPenColor);
        return;
    }
    if (from.x() == x) {
        FPainter.fillRect(QRect(x, from.y() < y ? from.y() : y + 1, 1, std::abs(y - from.y())), FPenColor);
        return;
    }
    // Bresenham for the rare slanted line.
    int cx = from.x();
    int cy = from.y();
    const int dx = std::abs(x - cx);
    const int dy = -std::abs(y - cy);
    const int sx = cx < x ? 1 : -1;
    const int sy = cy < y ? 1 : -1;
    int err = dx + dy;
    // The loop ends on reaching (x, y) before plotting it, so here too the end point is left out.
    while (cx != x || cy != y) {
        FPainter.fillRect(QRect(cx, cy, 1, 1), FPenColor);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            cx += sx;
        }
        if (e2 <= dx) {
            err += dx;
            cy += sy;
        }
    }
}

void TCanvas::rectangle(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) {
        return;
    }
    // The fill goes first so the frame is drawn over it.
    fillRect(left, top, right, bottom);
    if (FPenWidth > 1) {
        applyPen();
        FPainter.setBrush(Qt::NoBrush);
        // One pixel is taken from each size so that, with the pen's spread, the frame stays inside
        // the exclusive right and bottom.
        FPainter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
        return;
    }
    const int w = right - left;
    const int h = bottom - top;
    // The four one-pixel strips share corners; drawing those twice is harmless with plain fills.
    FPainter.fillRect(QRect(left, top, w, 1), FPenColor);
    FPainter.fillRect(QRect(left, bottom - 1, w, 1), FPenColor);
    FPainter.fillRect(QRect(left, top, 1, h), FPenColor);
    FPainter.fillRect(QRect(right - 1, top, 1, h), FPenColor);
}

void TCanvas::roundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
    if (right <= left || bottom <= top) {
        return;
    }
    const QRegion shape = RoundRectShape(TRect{left, top, right, bottom}, ellipseWidth, ellipseHeight);
    if (FBrushStyle == TBrushStyle::bsSolid) {
        // A QRegion iterates as disjoint rectangles, so each pixel is filled once.
        for (const QRect& r : shape) {
            FPainter.fillRect(r, FBrushColor);
        }
    }
    // The one-pixel outline follows the shape's own edge pixels, as the round window shape does.
    FillPixels(FPainter, RegionOutline(shape), FPenColor);
}

QColor TCanvas::nearestColor(const QColor& colour) const {
    // On surfaces of 24 bits or more, and on devices that are not images, the colour is returned
    // as it is.
    if (FDevice->depth() >= 24) {
        return colour;
    }
    const auto* image = dynamic_cast<const QImage*>(FDevice);
    if (image == nullptr) {
        return colour;
    }
    const QVector<QRgb> table = image->colorTable();
    if (!table.isEmpty()) {
        // Palette surface: the closest entry by squared distance.
        QRgb best = table.first();
        int bestDistance = std::numeric_limits<int>::max();
        for (const QRgb entry : table) {
            const int dr = qRed(entry) - colour.red();
            const int dg = qGreen(entry) - colour.green();
            const int db = qBlue(entry) - colour.blue();
            const int distance = dr * dr + dg * dg + db * db;
            // Strict less-than keeps the earliest entry on a tie.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = entry;
            }
        }
        return QColor::fromRgb(best);
    }
    // Fewer bits per channel: let the format round the colour.
    QImage probe(1, 1, image->format());
    probe.setPixelColor(0, 0, colour);
    return QColor::fromRgb(probe.pixel(0, 0));
}
