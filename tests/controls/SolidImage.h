// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>

// A true-colour image of one colour throughout.
inline QImage SolidImage(int w, int h, const QColor& colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}
