// SPDX-License-Identifier: MIT
#pragma once

// Colour values as the button stores them: $00BBGGRR for a plain colour (red in the low byte) and
// $FF0000nn for system colour nn, which is looked up only when something is drawn.

#include <QColor>
#include <QPalette>

#include <cstdint>

using TColor = int32_t;

constexpr TColor SystemColor(uint8_t index) {
    return static_cast<TColor>(0xFF000000u | index);
}

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16));
}

constexpr bool IsSystemColor(TColor color) {
    return color < 0;
}

inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clBtnHighlight = SystemColor(20);

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clSkyBlue = 0xF0CAA6;

// The colour to draw with: a plain colour as it is, a system colour from `palette` (or a fixed value for
// the few indexes a widget palette has no role for).
QColor ColorToRGB(TColor color, const QPalette& palette);

// A drawn colour back as a plain TColor.
TColor QColorToTColor(const QColor& color);
