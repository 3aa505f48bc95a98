// SPDX-License-Identifier: MIT
#include "DrawHelpers.h"

#include "TColor.h"

#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One ring of an edge: lit colour on the top row and left column (short of the far corners), shaded
// colour on the bottom row and right column (full length, so it owns the top-right and bottom-left
// corners).
void drawRing(QPainter& painter, const TRect& r, unsigned flags, const QColor& lit, const QColor& shaded) {
    // Right and bottom are exclusive, so these are the ring's pixel counts; an empty or inverted
    // rectangle draws nothing.
    const int w = r.Right - r.Left;
    const int h = r.Bottom - r.Top;
    if (w <= 0 || h <= 0) {
        return;
    }
    if (flags & BF_TOP) {
        // The top row stops one pixel short of the right column, and the left column stops one
        // short of the bottom row. For {0,0,4,3} the top row covers x 0..2 and the left column y
        // 0..1, while the bottom row (y 2, x 0..3) and the right column (x 3, y 0..2) are shaded,
        // so (3,0) and (0,2) come out shaded.
        painter.fillRect(QRect(r.Left, r.Top, w - 1, 1), lit);
    }
    if (flags & BF_LEFT) {
        painter.fillRect(QRect(r.Left, r.Top, 1, h - 1), lit);
    }
    if (flags & BF_BOTTOM) {
        painter.fillRect(QRect(r.Left, r.Bottom - 1, w, 1), shaded);
    }
    if (flags & BF_RIGHT) {
        painter.fillRect(QRect(r.Right - 1, r.Top, 1, h), shaded);
    }
}

} // namespace

// Each colour is resolved through ColorToRGB against the given palette, so the numbered system
// colours come from that palette.
TEdgeColors TEdgeColors::fromPalette(const QPalette& palette) {
    TEdgeColors c;
    c.Light3D = ColorToRGB(SystemColor(22), palette);
    c.Highlight = ColorToRGB(clBtnHighlight, palette);
    c.Shadow = ColorToRGB(clBtnShadow, palette);
    c.DarkShadow = ColorToRGB(SystemColor(21), palette);
    c.Face = ColorToRGB(clBtnFace, palette);
    return c;
}

void DrawEdge(QPainter& painter, const TRect& rect, unsigned edge, unsigned flags, const TEdgeColors& colors) {
    // The flat variant replaces the raised/sunken colouring of both rings.
    const bool flat = (flags & BF_FLAT) != 0;
    TRect r = rect;
    const unsigned outer = edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
    const unsigned inner = edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
    // When a ring has both its raised and sunken bits set, the raised branch is taken.
    if (outer != 0) {
        if (flat) {
            drawRing(painter, r, flags, colors.Shadow, colors.Shadow);
        } else if (outer & BDR_RAISEDOUTER) {
            drawRing(painter, r, flags, colors.Light3D, colors.DarkShadow);
        } else {
            drawRing(painter, r, flags, colors.Shadow, colors.Highlight);
        }
        // The inner ring moves one pixel in on all four sides, whichever sides `flags` names. With
        // no outer bits, the inner ring lies on the outermost pixels of `rect`.
        r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
    if (inner != 0) {
        if (flat) {
            drawRing(painter, r, flags, colors.Face, colors.Face);
        } else if (inner & BDR_RAISEDINNER) {
            drawRing(painter, r, flags, colors.Highlight, colors.Shadow);
        } else {
            drawRing(painter, r, flags, colors.DarkShadow, colors.Light3D);
        }
    }
}

void DrawFocusRect(QPainter& painter, const TRect& rect, const QColor& colour) {
    const int l = rect.Left;
    const int t = rect.Top;
    // Right and bottom are exclusive, so the border runs over columns l..r and rows t..b
    // inclusive.
    const int r = rect.Right - 1;  // last column
    const int b = rect.Bottom - 1; // last row
    if (r < l || b < t) {
        return;
    }
    // Each border pixel exactly once, or a pixel XORed twice would stay unchanged.
    QPolygon points;
    auto dot = [&points](int x, int y) {
        if (((x + y) & 1) == 0) {
            points << QPoint(x, y);
        }
    };
    // The rows carry the corners. A one-row rectangle skips its bottom row so no pixel is XORed
    // twice. For {0,0,4,3} the rows give dots (0,0), (2,0), (0,2) and (2,2), and the columns below
    // add (3,1).
    for (int x = l; x <= r; ++x) {
        dot(x, t);
        if (b != t) {
            dot(x, b);
        }
    }
    // The columns run strictly between the two rows, so corners are not repeated; a one-column
    // rectangle skips its right column.
    for (int y = t + 1; y < b; ++y) {
        dot(l, y);
        if (r != l) {
            dot(r, y);
        }
    }
    painter.save();
    // With antialiasing off, each 1x1 fill hits exactly one pixel, so the XOR is exact and a
    // second call restores the surface; save/restore undoes both settings.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    FillPixels(painter, points, colour);
    painter.restore();
}

void DrawRoundFocusRing(QPainter& painter, const TRect& rect, int ellipseWidth, int ellipseHeight,
                        const QColor& colour) {
    // The ring is drawn in the painter's current composition mode, not by XOR.
    const QPolygon outline = RegionOutline(RoundRectShape(rect, ellipseWidth, ellipseHeight));
    QPolygon dots;
    for (const QPoint& p : outline) {
        if (((p.x() + p.y()) & 1) == 0) {
            dots << p;
        }
    }
    FillPixels(painter, dots, colour);
}

QRegion RoundRectShape(const TRect& rect, int ellipseWidth, int ellipseHeight) {
    const int width = rect.Right - rect.Left;
    const int height = rect.Bottom - rect.Top;
    if (width <= 0 || height <= 0) {
        return QRegion();
    }
    // Each corner ellipse is clamped to the rectangle's size. Below 2 pixels either way, the
    // corners stay square.
    const int dx = std::min(ellipseWidth, width);
    const int dy = std::min(ellipseHeight, height);
    QRegion region;
    if (dx < 2 || dy < 2) {
        region = QRegion(0, 0, width, height);
    } else {
        // Two bands between the corner centres, plus one ellipse per corner.
        region = QRegion(dx / 2, 0, width - 2 * (dx / 2), height);
        region += QRegion(0, dy / 2, width, height - 2 * (dy / 2));
        region += QRegion(0, 0, dx, dy, QRegion::Ellipse);
        region += QRegion(width - dx, 0, dx, dy, QRegion::Ellipse);
        region += QRegion(0, height - dy, dx, dy, QRegion::Ellipse);
        region += QRegion(width - dx, height - dy, dx, dy, QRegion::Ellipse);
    }
    // The shape is built at the origin and moved to the rectangle's position at the end.
    return region.translated(rect.Left, rect.Top);
}

QPolygon RegionOutline(const QRegion& shape) {
    QPolygon outline;
    const QRect bounds = shape.boundingRect();
    if (bounds.isEmpty()) {
        return outline;
    }
    // One byte per pixel of the bounding rectangle, with a free border so every pixel has neighbours.
    const int w = bounds.width() + 2;
    const int h = bounds.height() + 2;
    std::vector<uint8_t> inside(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (const QRect& r : shape) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                // Region coordinates are shifted by the bounds' origin plus the one-pixel border.
                inside[static_cast<size_t>(y - bounds.top() + 1) * w + (x - bounds.left() + 1)] = 1;
            }
        }
    }
    auto at = [&](int x, int y) { return inside[static_cast<size_t>(y) * w + x] != 0; };
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            // A pixel of the shape with any 4-neighbour outside it is on the outline. Scanning row
            // by row, left to right, gives the order.
            if (at(x, y) && (!at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1))) {
                outline << QPoint(x - 1 + bounds.left(), y - 1 + bounds.top());
            }
        }
    }
    return outline;
}

void FillPixels(QPainter& painter, const QPolygon& pixels, const QColor& colour) {
    for (const QPoint& p : pixels) {
        // Each pixel is a 1x1 logical rectangle, so it goes through the painter's transform and
        // composition mode.
        painter.fillRect(QRect(p, QSize(1, 1)), colour);
    }
}

bool IsDisabledShapePixel(QRgb pixel) {
    // Low 24 bits are the RGB part; half-transparent and pure white pixels are not shape.
    return qAlpha(pixel) >= 128 && (pixel & 0x00FFFFFF) != 0x00FFFFFF;
}

void DrawDisabledImage(QPainter& painter, int x, int y, const QImage& image, const QColor& highlight,
                       const QColor& shadow) {
    if (image.isNull()) {
        return;
    }
    // Conversion to non-premultiplied ARGB32 makes every scanline an array of QRgb with real
    // channel values for the test.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage mask(source.size(), QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    for (int row = 0; row < source.height(); ++row) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(row));
        auto* out = reinterpret_cast<QRgb*>(mask.scanLine(row));
        for (int col = 0; col < source.width(); ++col) {
            if (IsDisabledShapePixel(in[col])) {
                // The mask is opaque black where the shape is and transparent elsewhere.
                out[col] = 0xFF000000;
            }
        }
    }
    // SourceIn keeps the mask's alpha and takes the fill's colour, so only shape pixels are
    // tinted.
    auto tinted = [&mask](const QColor& colour) {
        QImage t = mask;
        QPainter p(&t);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(t.rect(), colour);
        return t;
    };
    painter.save();
    // Intersected with any existing clip, this cuts off the highlight copy's rightmost column and
    // bottom row beyond the image.
    painter.setClipRect(QRect(x, y, source.width(), source.height()), Qt::IntersectClip);
    // Highlight goes first so the shadow copy covers it wherever they overlap.
    painter.drawImage(x + 1, y + 1, tinted(highlight));
    painter.drawImage(x, y, tinted(shadow));
    painter.restore();
}
