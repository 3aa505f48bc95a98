#include "yxButton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

void TyxButton::Click() {
    if (OnClick)
        OnClick(this);
}

bool TyxButton::DialogKey(int /*key*/, Qt::KeyboardModifiers /*modifiers*/) {
    return false;
}

void TyxButton::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TyxButton::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TyxButton::KeyDown(int& Key, TShiftState Shift) {
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
}

void TyxButton::KeyUp(int& Key, TShiftState Shift) {
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

void TyxButton::DoEnter() {
    if (OnEnter)
        OnEnter(this);
}

void TyxButton::DoExit() {
    if (OnExit)
        OnExit(this);
}

void TyxButton::DoMouseEnter(TShiftState Shift, int X, int Y) {
    if (OnMouseEnter)
        OnMouseEnter(this, Shift, X, Y);
}

void TyxButton::DoMouseExit(TShiftState Shift, int X, int Y) {
    if (OnMouseLeave)
        OnMouseLeave(this, Shift, X, Y);
}

void TyxButton::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
}

void TyxButton::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
}

void TyxButton::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
}

void TyxButton::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
}

void TyxButton::keyPressEvent(QKeyEvent* event) {
    QWidget::keyPressEvent(event);
}

void TyxButton::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
}

void TyxButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
}

void TyxButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
}

void TyxButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
}

void TyxButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
}

void TyxButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
}

bool TyxButton::event(QEvent* event) {
    return QWidget::event(event);
}
