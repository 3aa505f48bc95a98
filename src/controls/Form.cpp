// SPDX-License-Identifier: MIT
#include "Form.h"

#include "DialogKeys.h"

#include <QKeyEvent>

TForm::TForm(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    // The form's key presses go through the dialog-key step from construction on.
    InstallDialogKeys(this);
}

TForm::~TForm() = default;

void TForm::SetModalResult(TModalResult Value) {
    FModalResult = Value;
    // Keeps QDialog's result() equal to the modal result.
    setResult(Value);
    if (Value != mrNone && ShownModally()) {
        // Checked again once the current event is handled: code later in the same handler may still
        // take the value back.
        QMetaObject::invokeMethod(this, &TForm::CloseOnModalResult, Qt::QueuedConnection);
    }
}

TModalResult TForm::ShowModal() {
    FModalResult = mrNone;
    exec();
    // Returns the form's own value rather than exec()'s, so a close through done() and one through
    // reject() both report it.
    return FModalResult;
}

void TForm::reject() {
    // Only a modal form turns a title-bar close into mrCancel; a modeless one keeps its value.
    if (ShownModally())
        FModalResult = mrCancel;
    QDialog::reject();
}

void TForm::keyPressEvent(QKeyEvent* event) {
    // Calls QWidget's handler, not QDialog's, so Escape and Enter do not reject or accept the
    // dialog here.
    QWidget::keyPressEvent(event);
}

bool TForm::ShownModally() const {
    // A form hidden or shown modelessly does not close on a modal result.
    return isVisible() && isModal();
}

void TForm::CloseOnModalResult() {
    // Runs queued after SetModalResult; a handler that wrote mrNone in the meantime keeps the form
    // open.
    if (FModalResult != mrNone && ShownModally())
        QDialog::done(FModalResult);
}

TForm* EnclosingForm(const QWidget* control) {
    if (control == nullptr)
        return nullptr;
    // window() gives the top-level widget; if it is not a TForm the cast yields nullptr.
    return qobject_cast<TForm*>(control->window());
}

namespace {

void CollectComponents(const QWidget* parent, QList<QWidget*>* components) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Windows of their own and non-widget children are skipped, along with everything under
        // them.
        if (widget == nullptr || widget->isWindow())
            continue;
        components->append(widget);
        CollectComponents(widget, components);
    }
}

} // namespace

QList<QWidget*> FormComponents(const QWidget* form) {
    QList<QWidget*> components;
    if (form != nullptr)
        CollectComponents(form, &components);
    return components;
}
