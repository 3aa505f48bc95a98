#pragma once

#include <QRegion>

// A rounded rectangle from (0, 0) to (width, height), right and bottom exclusive, whose corners are
// quarter ellipses `diameter` wide and high (clamped to the rectangle; below 2 the corners stay square).
QRegion RoundRectRegion(int width, int height, int diameter);
