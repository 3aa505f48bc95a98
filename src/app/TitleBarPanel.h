// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

// The main window's own title bar: the window is frameless, so this bar draws the caption and the minimise and
// close buttons in the window's colours and moves the window when dragged. It sits at the top of the window's
// client area and follows the window's title and activation.
class TTitleBarPanel : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TTitleBarPanel)

public:
    static constexpr int BarHeight = 58;
    static constexpr int ButtonWidth = 46;
    static constexpr int CaptionLeft = 14;
    static constexpr int CaptionPixelSize = 16;

    enum class TCaptionButton { None, Minimise, Close };

    // Colours of one caption button: its face and its glyph.
    struct TButtonColors {
        QColor Background;
        QColor Glyph;
    };

    static QColor BackgroundColor() { return QColor(60, 60, 60); }
    static QColor CaptionColor() { return QColor(166, 202, 240); } // the toolkit's sky blue

    // Hovered or pressed wins over the inactive look, so the button under the mouse always answers it.
    static TButtonColors ButtonColors(bool windowActive, bool hot);

    // `window` is the frameless top-level window the bar belongs to and moves; the bar is its child.
    explicit TTitleBarPanel(QWidget* window);
    ~TTitleBarPanel() override;

    QRect ButtonRect(TCaptionButton button) const;
    TCaptionButton ButtonAt(const QPoint& pos) const;
    // The button drawn hovered or pressed right now (None when none is).
    TCaptionButton HotButton() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetHover(TCaptionButton button);
    void PaintButton(class QPainter& painter, TCaptionButton button, bool windowActive) const;

    TCaptionButton FHover = TCaptionButton::None;
    TCaptionButton FPressed = TCaptionButton::None;
    bool FDragging = false;
    QPoint FDragOffset; // cursor position relative to the window's top-left corner while dragging by hand
};
