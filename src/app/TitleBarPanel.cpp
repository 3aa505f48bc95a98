// SPDX-License-Identifier: MIT
#include "TitleBarPanel.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {
// Half of this, 5, is the reach of each glyph stroke from the button's centre, so a glyph spans 11
// pixels across.
constexpr int GlyphSize = 10;
} // namespace

// The face stays the bar's own background unless the button is hot, so idle buttons blend into the
// bar; only the glyph tells active (white) from inactive (grey).
TTitleBarPanel::TButtonColors TTitleBarPanel::ButtonColors(bool windowActive, bool hot) {
    if (hot) {
        return {Qt::black, Qt::yellow};
    }
    if (!windowActive) {
        return {BackgroundColor(), QColor(128, 128, 128)};
    }
    return {BackgroundColor(), Qt::white};
}

TTitleBarPanel::TTitleBarPanel(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("TitleBarPanel1"));
    // Needed so that mouseMoveEvent arrives with no button held, which is what drives the hover
    // look.
    setMouseTracking(true);
    // Allowed because paintEvent copies an image covering every pixel of the bar.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    if (window) {
        // The bar's width is taken from the window only here.
        setGeometry(0, 0, window->width(), BarHeight);
        // The caption is the window's title; the bar hears of a new title through the window.
        window->installEventFilter(this);
    }
}

TTitleBarPanel::~TTitleBarPanel() = default;

// For a bar 400 wide, Close covers x 354 to 399 and Minimise x 308 to 353, each as tall as the
// bar.
QRect TTitleBarPanel::ButtonRect(TCaptionButton button) const {
    switch (button) {
    case TCaptionButton::Close:
        return QRect(width() - ButtonWidth, 0, ButtonWidth, height());
    case TCaptionButton::Minimise:
        return QRect(width() - 2 * ButtonWidth, 0, ButtonWidth, height());
    case TCaptionButton::None:
        break;
    }
    return {};
}

TTitleBarPanel::TCaptionButton TTitleBarPanel::ButtonAt(const QPoint& pos) const {
    for (auto button : {TCaptionButton::Minimise, TCaptionButton::Close}) {
        if (ButtonRect(button).contains(pos)) {
            return button;
        }
    }
    return TCaptionButton::None;
}

TTitleBarPanel::TCaptionButton TTitleBarPanel::HotButton() const {
    // A pressed button looks pressed only while the cursor is still over it, as a system caption button does.
    if (FPressed != TCaptionButton::None) {
        // Pressing Close and sliding onto Minimise leaves FPressed Close and FHover Minimise, so
        // neither is drawn hot.
        return FHover == FPressed ? FPressed : TCaptionButton::None;
    }
    return FHover;
}

bool TTitleBarPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        // The button glyph colour depends on whether the window is active, so activation changes
        // must repaint.
        update();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TTitleBarPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::WindowTitleChange) {
        // The caption is read from the window title at each paint, so a repaint is all a new title
        // needs.
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void TTitleBarPanel::paintEvent(QPaintEvent*) {
    const bool active = window()->isActiveWindow();
    const qreal ratio = devicePixelRatioF();
    // Drawn off screen at device resolution, then copied in one step onto the bar.
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(BackgroundColor());
    {
        QPainter painter(&image);
        QFont font = this->font();
        font.setPixelSize(CaptionPixelSize);
        painter.setFont(font);
        painter.setPen(CaptionColor());
        // The caption ends where the Minimise button starts: in a bar 400 wide it spans x 14 to
        // 308 and is elided on the right beyond that.
        const QRect textRect(CaptionLeft, 0, ButtonRect(TCaptionButton::Minimise).left() - CaptionLeft, height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, textRect.width()));
        PaintButton(painter, TCaptionButton::Minimise, active);
        PaintButton(painter, TCaptionButton::Close, active);
    }
    QPainter(this).drawImage(0, 0, image);
}

void TTitleBarPanel::PaintButton(QPainter& painter, TCaptionButton button, bool windowActive) const {
    const QRect rect = ButtonRect(button);
    const TButtonColors colors = ButtonColors(windowActive, HotButton() == button);
    painter.fillRect(rect, colors.Background);
    // With antialiasing off, the one-pixel glyph strokes stay sharp rather than smeared across two
    // pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colors.Glyph, 1));
    const QPoint c = rect.center();
    const int half = GlyphSize / 2;
    if (button == TCaptionButton::Minimise) {
        painter.drawLine(c.x() - half, c.y(), c.x() + half, c.y());
    } else {
        painter.drawLine(c.x() - half, c.y() - half, c.x() + half, c.y() + half);
        painter.drawLine(c.x() - half, c.y() + half, c.x() + half, c.y() - half);
    }
}

void TTitleBarPanel::SetHover(TCaptionButton button) {
    if (FHover == button) {
        return;
    }
    FHover = button;
    update();
}

void TTitleBarPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    FPressed = ButtonAt(pos);
    // SetHover repaints only on change, so the update below still redraws the pressed look when
    // hover was already on that button.
    SetHover(FPressed);
    update();
    if (FPressed != TCaptionButton::None) {
        return;
    }
    // Let the window manager move the window where it can; otherwise follow the cursor ourselves.
    QWindow* handle = window()->windowHandle();
    // startSystemMove returns false where the window system offers no move; the manual drag below
    // takes over then.
    if (handle && handle->startSystemMove()) {
        return;
    }
    FDragging = true;
    // Cursor at (500,120) with the window at (300,100) gives an offset of (200,20); the cursor
    // later at (600,130) puts the window at (400,110).
    FDragOffset = event->globalPosition().toPoint() - window()->pos();
}

void TTitleBarPanel::mouseMoveEvent(QMouseEvent* event) {
    if (FDragging) {
        window()->move(event->globalPosition().toPoint() - FDragOffset);
        return;
    }
    SetHover(ButtonAt(event->position().toPoint()));
}

void TTitleBarPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Ends a manual drag; the system move started on press needs no such reset.
    FDragging = false;
    const TCaptionButton pressed = FPressed;
    FPressed = TCaptionButton::None;
    const TCaptionButton under = ButtonAt(event->position().toPoint());
    SetHover(under);
    update();
    // A press that leaves its button before release does nothing, as a system caption button
    // behaves.
    if (pressed == TCaptionButton::None || pressed != under) {
        return;
    }
    if (pressed == TCaptionButton::Minimise) {
        window()->showMinimized();
    } else {
        window()->close();
    }
}

void TTitleBarPanel::leaveEvent(QEvent* event) {
    // Without this, a button the cursor left quickly would stay drawn hot, since no move event
    // follows.
    SetHover(TCaptionButton::None);
    QWidget::leaveEvent(event);
}
