// SPDX-License-Identifier: MIT
#include "DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

// Keys that confirm, cancel or execute, for the form's controls to take when the focused control
// does not use them.
bool IsDialogKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Cancel:
    case Qt::Key_Execute:
        return true;
    default:
        return false;
    }
}

// Starts unaccepted, so only a receiver that accepts it explicitly counts as having taken the key.
TDialogKeyEvent::TDialogKeyEvent(int key, Qt::KeyboardModifiers modifiers)
    : QEvent(EventType()), FKey(key), FModifiers(modifiers) {
    ignore();
}

// Registered once, on the first call; every offer uses that same type.
QEvent::Type TDialogKeyEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {

// Depth first: each control is offered the key before its own children. The first one to accept
// ends the search. Child windows are skipped. The QPointer stops the descent into a control
// deleted while handling the offer.
bool OfferToChildren(QWidget* parent, int key, Qt::KeyboardModifiers modifiers) {
    // A copy: a control that takes the key may change its parent's children.
    const QObjectList children = parent->children();
    for (QObject* child : children) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control == nullptr || control->isWindow())
            continue;
        QPointer<QWidget> alive(control);
        TDialogKeyEvent offer(key, modifiers);
        QCoreApplication::sendEvent(control, &offer);
        if (offer.isAccepted())
            return true;
        if (alive && OfferToChildren(control, key, modifiers))
            return true;
    }
    return false;
}

} // namespace

bool OfferDialogKey(QWidget* form, int key, Qt::KeyboardModifiers modifiers) {
    if (form == nullptr)
        return false;
    return OfferToChildren(form, key, modifiers);
}

// Asks through a ShortcutOverride copy; a control that accepts it wants the key itself, so it is
// not offered around.
bool ControlWantsKey(QWidget* control, const QKeyEvent& key) {
    QKeyEvent ask(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.text(), key.isAutoRepeat(),
                  static_cast<quint16>(key.count()));
    ask.ignore();
    QCoreApplication::sendEvent(control, &ask);
    return ask.isAccepted();
}

// Parented to the form, so it is destroyed with it.
TDialogKeys::TDialogKeys(QWidget* form) : QObject(form), FForm(form) {
    // The whole application is watched because key presses go to the focused control, not the form.
    qApp->installEventFilter(this);
}

// Removing the filter needs the application, which may already be gone.
TDialogKeys::~TDialogKeys() {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool TDialogKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->window() != FForm)
        return false;
    // Only the press as it reaches the focused control; an unhandled press climbing to the
    // parents passes here again and must not be offered twice.
    QWidget* focused = QApplication::focusWidget();
    // With no focused control, the press goes to the form itself.
    if (control != focused && !(focused == nullptr && control == FForm))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!IsDialogKey(key->key()) || ControlWantsKey(control, *key))
        return false;
    // Consumes the press only when some control took it; otherwise it travels on as usual.
    if (!OfferDialogKey(FForm, key->key(), key->modifiers()))
        return false;
    event->accept();
    return true;
}

// Installs at most one per form: a second call returns the existing direct child.
TDialogKeys* InstallDialogKeys(QWidget* form) {
    if (form == nullptr)
        return nullptr;
    if (auto* installed = form->findChild<TDialogKeys*>(QString(), Qt::FindDirectChildrenOnly))
        return installed;
    return new TDialogKeys(form);
}
