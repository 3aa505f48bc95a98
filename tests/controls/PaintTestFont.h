// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QString>

// A font whose glyphs tests can locate to the pixel: full block characters of a monospaced face with
// whole-pixel advances and no antialiasing, so a glyph's ink spans exactly its advance. Expectations
// are still computed from QFontMetrics of this font, never from fixed widths.
inline QFont PaintTestFont(int pixelSize = 17) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setKerning(false);
    return font;
}

// `count` full block characters.
inline QString PaintTestGlyphs(int count) {
    return QString(count, QChar(0x2588));
}
