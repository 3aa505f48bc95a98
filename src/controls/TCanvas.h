// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

class QPaintDevice;

// Brush of a canvas: solid fills, clear leaves the background alone.
enum class TBrushStyle { bsSolid, bsClear };

// Horizontal meaning of the reference point of TextOut; the point is always the top of the text.
// The values are the platform's text alignment flags the button code speaks of.
enum class TTextAlign : int { taLeftTop = 0, taRightTop = 2, taCenterTop = 6 };

// A drawing surface with the state the button's painting steps rely on: a current pen, brush, font,
// text alignment and pen position that persist from one operation to the next. Each operation hands
// the canvas state to the painter itself, so helpers that draw straight on painter() with their own
// pens (edges, focus marks) leave the canvas state as they found it - that is what lets the LED
// outline take the colour of whatever pen the frame or gradation set last.
//
// Coordinates are pixels; rectangles are given as left, top, right, bottom with right and bottom
// exclusive. Nothing is antialiased.
class TCanvas {
    Q_DISABLE_COPY(TCanvas)

public:
    // Draws on `device`, which must outlive the canvas. A fresh canvas has a black solid pen one pixel
    // wide, a white solid brush, the application font in black and left/top text alignment.
    explicit TCanvas(QPaintDevice* device);
    ~TCanvas();

    QPainter& painter() { return FPainter; }

    // Pen.
    void setPenColor(const QColor& colour) { FPenColor = colour; }
    void setPenWidth(int width) { FPenWidth = width < 1 ? 1 : width; }

    // Brush. Giving the brush a colour makes it solid again.
    TBrushStyle brushStyle() const { return FBrushStyle; }
    void setBrushStyle(TBrushStyle style) { FBrushStyle = style; }
    void setBrushColor(const QColor& colour);

    // Font: replaced as a whole (face, size, style and colour) or in its colour alone.
    QColor fontColor() const { return FFontColor; }
    void assignFont(const QFont& font, const QColor& colour);
    void setFontColor(const QColor& colour) { FFontColor = colour; }

    // Text.
    void setTextAlign(TTextAlign align) { FTextAlign = align; }
    int textHeight(const QString& text) const;
    int textWidth(const QString& text) const;
    // Draws `text` in the font's colour; (x, y) is the top of the text and, by the text alignment, its
    // left end, centre or right end. A solid brush fills the text's cell first, a clear one does not.
    void textOut(int x, int y, const QString& text);

    // Shapes.
    void fillRect(int left, int top, int right, int bottom);
    void moveTo(int x, int y) { FPenPos = QPoint(x, y); }
    QPoint penPos() const { return FPenPos; }
    // Line from the pen position to (x, y), the end point itself not drawn; the pen position moves there.
    void lineTo(int x, int y);
    // Filled with the brush (unless clear) and outlined with the pen along its outermost pixels.
    void rectangle(int left, int top, int right, int bottom);
    // As rectangle(), with corners rounded by ellipses `ellipseWidth` x `ellipseHeight`; the outline is
    // one pixel wide whatever the pen width.
    void roundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

    // The colour the surface really shows for `colour`: itself on a true-colour surface, else the
    // closest colour the surface's format can hold.
    QColor nearestColor(const QColor& colour) const;

private:
    QPen pen() const;
    void applyPen();

    QPaintDevice* FDevice;
    QPainter FPainter;
    QColor FPenColor = Qt::black;
    int FPenWidth = 1;
    TBrushStyle FBrushStyle = TBrushStyle::bsSolid;
    QColor FBrushColor = Qt::white;
    QFont FFont;
    QColor FFontColor = Qt::black;
    TTextAlign FTextAlign = TTextAlign::taLeftTop;
    QPoint FPenPos;
};
