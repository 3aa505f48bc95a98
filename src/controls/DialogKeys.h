// SPDX-License-Identifier: MIT
#pragma once

// Dialog keys: Enter, Escape, Cancel and Execute going down in a form are first offered to the
// form's controls, so that a button can answer them wherever the focus is. Qt has no such step;
// TDialogKeys adds it for one top-level window.
//
// Order of an offer: the form's child widgets in their children() order (creation order, changed
// only by raise()/lower()), depth-first, each widget before its own children. Widgets that are
// windows of their own are not entered. Hidden and disabled widgets are offered the key too:
// a Cancel button answers Escape even then.
//
// A widget takes a key by accepting the TDialogKeyEvent it receives in event(). A taken key goes
// no further; otherwise the focused widget gets its ordinary key press. Tab and the arrow keys are
// left to Qt's own focus handling.

#include <QEvent>
#include <QObject>

class QKeyEvent;
class QWidget;

// The keys a form offers to its controls (Return and the keypad's Enter both count as Enter).
bool IsDialogKey(int key);

// The offer made to one control. It starts ignored; a control that takes the key accepts it.
class TDialogKeyEvent : public QEvent {
public:
    TDialogKeyEvent(int key, Qt::KeyboardModifiers modifiers);

    static QEvent::Type EventType();

    int Key() const { return FKey; }
    Qt::KeyboardModifiers Modifiers() const { return FModifiers; }

private:
    int FKey;
    Qt::KeyboardModifiers FModifiers;
};

// Offers the key to form's controls in the order above; true when one of them took it.
bool OfferDialogKey(QWidget* form, int key, Qt::KeyboardModifiers modifiers);

// True when the control wants the key as an ordinary key press (an editor wanting Enter). Asked
// the way Qt asks before shortcuts: the control accepts a ShortcutOverride for the key.
bool ControlWantsKey(QWidget* control, const QKeyEvent& key);

// Watches the application's key presses and makes the dialog-key offer for those that go down in
// its form. Owned by the form; one per form.
class TDialogKeys : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TDialogKeys)

public:
    explicit TDialogKeys(QWidget* form);
    ~TDialogKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FForm;
};

// Gives form the dialog-key step (once; a second call returns the same object). The form owns it.
TDialogKeys* InstallDialogKeys(QWidget* form);
