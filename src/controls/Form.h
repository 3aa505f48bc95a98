// SPDX-License-Identifier: MIT
#pragma once

// The form a button reports its clicks to. A control's enclosing form is its top-level window when
// that window is a TForm; a control on any other top-level window has none.
//
// The components a form owns, in order, are its descendant widgets depth-first in children()
// order (creation order), each before its own children; windows of their own inside it are not
// entered, they are forms or windows in their own right.

#include "ControlTypes.h"

#include <QDialog>
#include <QList>

class QKeyEvent;

inline constexpr TModalResult mrCancel = 2;

// A top-level window with a modal result and the dialog-key step. Shown modally (ShowModal, exec or
// open), it closes once the event that made ModalResult non-zero has been handled, if the value is
// still non-zero by then; a click that writes 0 in the same handler keeps it open. QDialog's own
// Escape and Enter handling is not used: dialog keys go to the form's controls instead.
class TForm : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(TForm)

public:
    explicit TForm(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TForm() override;

    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value);

    // Starts with ModalResult mrNone, runs modally and returns the ModalResult that ended it.
    TModalResult ShowModal();

    // Closing a modal form by its title bar gives mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool ShownModally() const;
    void CloseOnModalResult();

    TModalResult FModalResult = mrNone;
};

// The enclosing form of a control, or nullptr.
TForm* EnclosingForm(const QWidget* control);

// The widgets the form owns, in the order described above.
QList<QWidget*> FormComponents(const QWidget* form);
