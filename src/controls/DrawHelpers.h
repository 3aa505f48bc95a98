// SPDX-License-Identifier: MIT
#pragma once

#include "ControlTypes.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPolygon>
#include <QRegion>

class QPainter;

// Drawing operations the button needs beyond a plain canvas: 3-D edges, focus marks and the disabled
// rendering of pictures. Rectangles are TRect: right and bottom exclusive.

// ---- 3-D edges ---------------------------------------------------------------------------------------

// Border kinds of an edge: an outer and an inner one-pixel ring, each raised or sunken.
constexpr unsigned BDR_RAISEDOUTER = 0x0001;
constexpr unsigned BDR_SUNKENOUTER = 0x0002;
constexpr unsigned BDR_RAISEDINNER = 0x0004;
constexpr unsigned BDR_SUNKENINNER = 0x0008;
constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER; // 5: a button at rest
constexpr unsigned EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER; // 6: a groove
constexpr unsigned EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;   // 9: a ridge

// Sides to draw, and the flat variant.
constexpr unsigned BF_LEFT = 0x0001;
constexpr unsigned BF_TOP = 0x0002;
constexpr unsigned BF_RIGHT = 0x0004;
constexpr unsigned BF_BOTTOM = 0x0008;
constexpr unsigned BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr unsigned BF_FLAT = 0x4000;

// The 3-D colours of a widget: the system colours an edge is drawn in, resolved through ColorToRGB so
// that they agree with clBtnShadow and clBtnHighlight wherever else those are drawn:
//   Light3D    3-D light (22)        lit side of a raised outer ring, shaded side of a sunken inner one
//   Highlight  button highlight (20) lit side of a raised inner ring, shaded side of a sunken outer one
//   Shadow     button shadow (16)    shaded side of a raised inner ring, lit side of a sunken outer one
//   DarkShadow 3-D dark shadow (21)  shaded side of a raised outer ring, lit side of a sunken inner one
//   Face       button face (15)      inner ring of a flat edge
// (With a widget palette these are Midlight, Light, Dark, Shadow and Button.) A flat edge draws its
// outer ring all in Shadow and its inner ring all in Face.
struct TEdgeColors {
    QColor Light3D;
    QColor Highlight;
    QColor Shadow;
    QColor DarkShadow;
    QColor Face;

    static TEdgeColors fromPalette(const QPalette& palette);
};

// Draws the edge kinds above on the sides named in `flags`: the outer ring along the outermost pixels
// of `rect`, the inner ring one pixel further in. The lit colour takes the top row and left column,
// the shaded colour the bottom row and right column, corners included. Leaves the painter as it was.
void DrawEdge(QPainter& painter, const TRect& rect, unsigned edge, unsigned flags, const TEdgeColors& colors);

// ---- Focus marks -------------------------------------------------------------------------------------

// Dotted focus rectangle: every other pixel of the one-pixel border of `rect` (those with x + y even)
// is XORed with `colour`, each pixel once, so drawing it a second time restores the surface.
// Needs a raster surface (an image or a widget's backing store).
void DrawFocusRect(QPainter& painter, const TRect& rect, const QColor& colour = QColor(0xFF, 0xFF, 0xFF));

// Dotted round focus ring: the outline of RoundRectShape(rect, ellipseWidth, ellipseHeight) drawn with
// a one-pixel pen that sets every other pixel (those with x + y even), in `colour`, nothing filled.
// Leaves the painter as it was.
void DrawRoundFocusRing(QPainter& painter, const TRect& rect, int ellipseWidth, int ellipseHeight,
                        const QColor& colour);

// ---- Rounded rectangles -----------------------------------------------------------------------------

// The pixels of a rounded rectangle: the rectangle with each corner cut to a quarter of an ellipse
// `ellipseWidth` x `ellipseHeight` (clamped to the rectangle; below 2 the corner stays square). The round
// window shape is made by it too, so an outline drawn from it follows that shape's curve.
QRegion RoundRectShape(const TRect& rect, int ellipseWidth, int ellipseHeight);

// The outline of `shape`: its pixels that have a 4-neighbour outside it, in rows top to bottom.
QPolygon RegionOutline(const QRegion& shape);

// Sets each of `pixels` to `colour` (through the painter's composition mode). A pixel is one logical pixel,
// so on a surface of a higher pixel density it covers the whole block of device pixels under it.
void FillPixels(QPainter& painter, const QPolygon& pixels, const QColor& colour);

// ---- Disabled rendering ------------------------------------------------------------------------------

// The pixels that make up a picture's shape in the disabled (embossed) rendering: those that are
// opaque (alpha 128 or more) and not pure white, white being taken for background.
bool IsDisabledShapePixel(QRgb pixel);

// Draws `image` disabled at (x, y): its shape once in `highlight` one pixel right and down and once in
// `shadow` on top, clipped to the image's own rectangle. Leaves the painter as it was.
void DrawDisabledImage(QPainter& painter, int x, int y, const QImage& image, const QColor& highlight,
                       const QColor& shadow);
