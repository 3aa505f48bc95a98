// SPDX-License-Identifier: MIT
#include "yxButtonAccessible.h"

#include "yxButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Accessible interface reported with the Button role. Button() casts widget() back to TyxButton,
// which holds because the factory builds this only for an object that passed qobject_cast.
class TyxButtonAccessible : public QAccessibleWidget {
public:
    explicit TyxButtonAccessible(TyxButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        // A name given on purpose wins; otherwise what the button shows: line A, else line B.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QString& a = Button()->CaptionA()->Caption();
            return a.isEmpty() ? Button()->CaptionB()->Caption() : a;
        }
        return QAccessibleWidget::text(t);
    }

    // State is changed only for an Alternative button. It becomes checkable, and both checked and
    // pressed follow Push. Any other button keeps the base widget state unchanged.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Button()->Alternative()) {
            state.checkable = true;
            state.checked = Button()->Push();
            state.pressed = Button()->Push();
        }
        return state;
    }

    // The press action is listed first, ahead of any actions the base widget reports.
    QStringList actionNames() const override { return QStringList(pressAction()) + QAccessibleWidget::actionNames(); }

    void doAction(const QString& actionName) override {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // As the keys do: a button that cannot be seen or used is not clicked.
        if (Button()->isEnabled() && Button()->isVisible())
            Button()->Click();
    }

private:
    TyxButton* Button() const { return static_cast<TyxButton*>(widget()); }
};

// Returns null for any other class name, or when the cast fails, so Qt goes on to its other
// factories.
QAccessibleInterface* ButtonAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("TyxButton"))
        return nullptr;
    auto* button = qobject_cast<TyxButton*>(object);
    return button ? new TyxButtonAccessible(button) : nullptr;
}

} // namespace

void InstallButtonAccessibility() {
    // The static local is initialised only once, even across threads, so later calls do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(ButtonAccessibleFactory);
        return true;
    }();
    (void)installed;
}
