// SPDX-License-Identifier: MIT
#pragma once

// The button's layout arithmetic as plain functions: gradation rows, caption placement and spreading,
// the LED square and the focus rectangle. Integer halving and division truncate toward zero, also for
// negative values (-11 / 2 == -5), as C++ integer division does.

#include "TCanvas.h"
#include "ControlTypes.h"
#include "yxButton.h"

#include <QColor>
#include <QVector>

// Colour of gradation row y of `height` rows (height > 1): per channel
// begin + (end - begin) * y / (height - 1), in signed arithmetic. Alpha is opaque.
QRgb GradationColor(QRgb begin, QRgb end, int y, int height);

// Spreading of an evenly aligned caption of `count` (>= 2) characters over `avail` pixels when the whole
// text is `textWidth` wide: every step after a character is the character's width plus `gap`; the
// first |rem| steps are one pixel longer (rem > 0) or shorter (rem < 0).
struct TEvenSpread {
    int gap = 0;
    int rem = 0;
};
TEvenSpread EvenSpread(int avail, int textWidth, int count);

// Left ends of the characters of an evenly spread line starting at x, given each character's width.
QVector<int> EvenCharPositions(int x, const QVector<int>& charWidths, TEvenSpread spread);

// Vertical placement of the two caption lines. hA is the text height of line A, hB that of line B,
// measured in the caption font. With centring the computed top is stored back as CaptionTop: that of
// line B when line A is empty, else that of line A.
struct TCaptionPlacement {
    int yA = 0;
    int yB = 0;
    bool storeTop = false; // CaptionTop := captionTop (and CaptionVertCenter stays True)
    int captionTop = 0;
};
TCaptionPlacement PlaceCaptionLines(int height, int hA, int hB, int lineSpace, int captionTop, bool vertCenter,
                                    bool hasLineA, bool hasLineB);

// The LED square: Led_Size pixels each way, left edge at x = 2, vertically centred.
TRect LedSquare(int height, int ledSize);

// Horizontal placement of a caption line: the reference x of its text (before the pressed offset) and the
// text alignment drawn at it. `Led_Size` moves every line but a right-aligned one clear of the LED.
// An evenly spread line of one character is placed as a centred one; pass its alignment through
// EffectiveAlignment first.
TyxBtnAlignment EffectiveAlignment(TyxBtnAlignment alignment, int length);
int CaptionReferenceX(TyxBtnAlignment alignment, int width, int ledSize, int captionLeft, int captionRight);
TTextAlign CaptionTextAlign(TyxBtnAlignment alignment);
// Width of the band an evenly spread line fills: from its reference x to Width - Right - 2.
int EvenAvail(int width, int ledSize, int captionLeft, int captionRight);

// Where the dotted focus rectangle of a non-round style goes: inset 3, and for bsFlat one pixel further
// out (bffBump) or in (bffEtched) on the right and bottom.
TRect FocusRect(TyxButtonStyle style, TyxBtnFrameType frameType, int width, int height);
