#include "ButtonShape.h"

#include <algorithm>

QRegion RoundRectRegion(int width, int height, int diameter) {
    if (width <= 0 || height <= 0)
        return QRegion();
    const int dx = std::min(diameter, width);
    const int dy = std::min(diameter, height);
    if (dx < 2 || dy < 2)
        return QRegion(0, 0, width, height);

    // Two bands between the corner centres, plus one ellipse per corner.
    QRegion region(dx / 2, 0, width - 2 * (dx / 2), height);
    region += QRegion(0, dy / 2, width, height - 2 * (dy / 2));
    region += QRegion(0, 0, dx, dy, QRegion::Ellipse);
    region += QRegion(width - dx, 0, dx, dy, QRegion::Ellipse);
    region += QRegion(0, height - dy, dx, dy, QRegion::Ellipse);
    region += QRegion(width - dx, height - dy, dx, dy, QRegion::Ellipse);
    return region;
}
