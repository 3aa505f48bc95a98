// SPDX-License-Identifier: MIT
// Mouse, keyboard and focus handling of the button, its click and the group release. Key codes are
// Qt::Key values; Return and the keypad's Enter both count as Enter.

#include "yxButton.h"

#include "DialogKeys.h"
#include "Form.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace {

bool IsEnterKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

TShiftState KeyShift(const QKeyEvent* event) {
    return ShiftStateOf(event->modifiers(), Qt::NoButton);
}

TShiftState MouseShift(const QMouseEvent* event) {
    return ShiftStateOf(event->modifiers(), event->buttons());
}

// The keyboard and mouse buttons as they are now, not as some event saw them.
TShiftState CurrentShift() {
    return ShiftStateOf(QGuiApplication::queryKeyboardModifiers(), QGuiApplication::mouseButtons());
}

// Focus that comes and goes with the window's activation or a popup is no change of the form's
// focused control; the enter and exit events belong to those only.
bool IsControlFocusChange(const QFocusEvent* event) {
    return event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Click and dialog keys

void TyxButton::Click() {
    QPointer<TyxButton> alive(this);
    fgMouseDown = false;
    if (TForm* form = EnclosingForm(this)) {
        form->SetModalResult(FModalResult);
        if (FActivate && FGroupIndex != 0) {
            // Buttons are told apart by Tag: this one, and any other with the same Tag, stays as it is.
            const QList<QWidget*> components = FormComponents(form);
            for (QWidget* component : components) {
                auto* button = qobject_cast<TyxButton*>(component);
                if (button != nullptr && button->Tag() != FTag && button->GroupIndex() == FGroupIndex)
                    button->SetPush(false);
            }
        }
    }
    if (OnClick)
        OnClick(this);
    if (alive)
        Invalidate();
}

bool TyxButton::DialogKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool enterOnFocused = IsEnterKey(key) && QApplication::focusWidget() == this;
    const bool escapeOnCancel = key == Qt::Key_Escape && FCancel;
    const bool plain = !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    // A button that cannot be seen or used does not click, whichever key it answers to.
    if (!(enterOnFocused || escapeOnCancel) || !plain || !FHasFocus || !isVisible() || !isEnabled())
        return false;
    Click();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

void TyxButton::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == Qt::LeftButton) {
        if (FHasFocus)
            setFocus(Qt::MouseFocusReason);
        fgMouseDown = true;
        // The field itself: the press look is painted right here, together with the pressed frame.
        if (FAlternative)
            FPush = !FPush;
        Refresh();
    }
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TyxButton::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == Qt::LeftButton) {
        fgMouseDown = false;
        Refresh();
    }
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TyxButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        FCaptured = true;
        FClickMark = true;
    }
    const QPoint at = event->position().toPoint();
    MouseDown(event->button(), MouseShift(event), at.x(), at.y());
}

void TyxButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        FCaptured = false;
        if (FClickMark) {
            FClickMark = false;
            if (rect().contains(at)) {
                QPointer<TyxButton> alive(this);
                Click();
                if (!alive)
                    return;
            }
        }
    }
    MouseUp(event->button(), MouseShift(event), at.x(), at.y());
}

// Qt delivers the second press of a double click as this event alone. It is not marked, so its
// release clicks nothing.
void TyxButton::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        FCaptured = true;
        if (OnDblClick) {
            QPointer<TyxButton> alive(this);
            OnDblClick(this);
            if (!alive)
                return;
        }
    }
    const QPoint at = event->position().toPoint();
    MouseDown(event->button(), MouseShift(event) | ssDouble, at.x(), at.y());
}

void TyxButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (OnMouseMove) {
        const QPoint at = event->position().toPoint();
        OnMouseMove(this, MouseShift(event), at.x(), at.y());
    }
}

void TyxButton::DoMouseEnter(TShiftState Shift, int X, int Y) {
    QPointer<TyxButton> alive(this);
    if (OnMouseEnter)
        OnMouseEnter(this, Shift, X, Y);
    if (alive && FCaptured)
        Refresh();
}

void TyxButton::DoMouseExit(TShiftState Shift, int X, int Y) {
    QPointer<TyxButton> alive(this);
    if (OnMouseLeave)
        OnMouseLeave(this, Shift, X, Y);
    // The pressed look stays on the screen until something repaints the button.
    if (alive)
        fgMouseDown = false;
}

void TyxButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    const QPoint at = event->position().toPoint();
    DoMouseEnter(CurrentShift(), at.x(), at.y());
}

// A leave carries no position; the cursor's is read now, as for the shift state.
void TyxButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    const QPoint at = mapFromGlobal(QCursor::pos());
    DoMouseExit(CurrentShift(), at.x(), at.y());
}

// ---------------------------------------------------------------------------------------------------------
// Keyboard

void TyxButton::KeyDown(int& Key, TShiftState Shift) {
    QPointer<TyxButton> alive(this);
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    if (!alive)
        return;
    // Only the click event: no form result, group release or repaint as with Click.
    if (isEnabled() && IsEnterKey(Key)) {
        Key = 0;
        if (OnClick)
            OnClick(this);
    }
}

void TyxButton::KeyUp(int& Key, TShiftState Shift) {
    if (IsEnterKey(Key)) {
        fgMouseDown = false;
        Invalidate();
    }
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

void TyxButton::KeyPress(QChar& Key) {
    if (OnKeyPress)
        OnKeyPress(this, Key);
}

void TyxButton::keyPressEvent(QKeyEvent* event) {
    QPointer<TyxButton> alive(this);
    int key = event->key();
    KeyDown(key, KeyShift(event));
    bool taken = key == 0 && event->key() != 0;
    // Then the characters the key gives, one UTF-16 unit at a time (a pair for a character beyond them).
    const QString text = event->text();
    for (qsizetype i = 0; alive && i < text.size(); ++i) {
        QChar ch = text.at(i);
        KeyPress(ch);
        taken = taken || ch.isNull();
    }
    if (taken)
        event->accept();
    else
        event->ignore();
}

// A held key repeats its press only, as the button expects; the release comes once, at the end.
void TyxButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    int key = event->key();
    KeyUp(key, KeyShift(event));
    if (key == 0)
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------------------------------------
// Focus and state

void TyxButton::DoEnter() {
    if (!FHasFocus)
        return;
    QPointer<TyxButton> alive(this);
    if (OnEnter)
        OnEnter(this);
    if (alive)
        Invalidate();
}

void TyxButton::DoExit() {
    if (!FHasFocus)
        return;
    QPointer<TyxButton> alive(this);
    if (OnExit)
        OnExit(this);
    if (alive)
        Invalidate();
}

// QWidget's own focus handlers repaint on every focus change; a button without HasFocus must not.
// The focus mark follows the window's activation, so that change repaints too, without the events.
void TyxButton::focusInEvent(QFocusEvent* event) {
    if (IsControlFocusChange(event))
        DoEnter();
    else if (FHasFocus)
        Invalidate();
}

void TyxButton::focusOutEvent(QFocusEvent* event) {
    if (IsControlFocusChange(event))
        DoExit();
    else if (FHasFocus)
        Invalidate();
}

void TyxButton::changeEvent(QEvent* event) {
    // The palette that Color writes changes nothing on the screen; the setter asks for its own repaint.
    if (event->type() == QEvent::PaletteChange && FSyncingPalette)
        return;
    // setEnabled(false) has already moved the focus off a focused button.
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        Invalidate();
        break;
    case QEvent::PaletteChange:
        PaletteChanged();
        break;
    case QEvent::FontChange:
        FontChanged();
        break;
    default:
        break;
    }
}

bool TyxButton::event(QEvent* event) {
    if (event->type() == TDialogKeyEvent::EventType()) {
        auto* offer = static_cast<TDialogKeyEvent*>(event);
        offer->setAccepted(DialogKey(offer->Key(), offer->Modifiers()));
        return true;
    }
    if (event->type() == QEvent::Paint) {
        // Everything the paint event runs, an override's own steps included, is inside the paint.
        const bool outer = FInPaint;
        FInPaint = true;
        const bool handled = QWidget::event(event);
        FInPaint = outer;
        return handled;
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
        ParentChanged();
        break;
    // Sent on every explicit show and hide, and only then.
    case QEvent::ShowToParent:
        FHidden = false;
        break;
    case QEvent::HideToParent:
        FHidden = true;
        break;
    default:
        break;
    }
    return handled;
}
