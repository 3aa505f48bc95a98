// SPDX-License-Identifier: MIT
#include "DialogKeys.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// A control that records the offers and key presses it sees and takes the keys it is given.
class TProbe : public QWidget {
public:
    // Strong focus lets the probe hold focus, so key presses start at it. The object name is what
    // the log records.
    TProbe(const QString& name, QStringList* log, QWidget* parent) : QWidget(parent), FLog(log) {
        setObjectName(name);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Keys this probe accepts when a dialog key is offered to it; all others it declines.
    QList<int> Takes;

protected:
    // A dialog-key offer is logged and then accepted or declined from Takes. Returning true in
    // both cases keeps the offer away from QWidget::event.
    bool event(QEvent* e) override {
        if (e->type() == TDialogKeyEvent::EventType()) {
            auto* offer = static_cast<TDialogKeyEvent*>(e);
            *FLog << objectName();
            offer->setAccepted(Takes.contains(offer->Key()));
            return true;
        }
        return QWidget::event(e);
    }
    // Modifier keys are left out of the log so that clicks sent with Shift or other modifiers log
    // only the main key. ignore() passes every press on to the parent.
    void keyPressEvent(QKeyEvent* e) override {
        const QList<int> modifierKeys{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta};
        if (!modifierKeys.contains(e->key()))
            *FLog << "press " + objectName();
        e->ignore();
    }

private:
    QStringList* FLog;
};

} // namespace

class TstDialogKeys : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void offerOrder_data();
    void offerOrder();
    void editorKeepsItsEnter();
    void otherFormsAreNotOffered();

private:
    // Waits until the window is active, because the key clicks below only reach a focused widget
    // in an active window.
    void ShowActive(QWidget* window);

    // One log shared by every probe, so the test sees the order of offers and presses across
    // controls.
    QStringList FLog;
    // Owns the whole form tree. The probe pointers below are non-owning, and resetting FForm
    // deletes them with it.
    std::unique_ptr<QWidget> FForm;
    // form: first, panel (inner1, inner2 hidden, inner3 disabled), last; a separate window inside
    TProbe* FFirst = nullptr;
    TProbe* FInner1 = nullptr;
    TProbe* FInner2 = nullptr;
    TProbe* FInner3 = nullptr;
    TProbe* FLast = nullptr;
    TProbe* FOwnWindow = nullptr;
};

void TstDialogKeys::ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Creation order fixes the order of offers: first, panel, then the panel's children, then last.
// The probe with the Qt::Window flag is a window of its own and is never offered keys. The hidden
// inner2 and the disabled inner3 are still offered.
void TstDialogKeys::init() {
    FLog.clear();
    FForm = std::make_unique<QWidget>();
    FForm->resize(200, 100);
    FFirst = new TProbe("first", &FLog, FForm.get());
    auto* panel = new TProbe("panel", &FLog, FForm.get());
    FInner1 = new TProbe("inner1", &FLog, panel);
    FInner2 = new TProbe("inner2", &FLog, panel);
    FInner3 = new TProbe("inner3", &FLog, panel);
    FLast = new TProbe("last", &FLog, FForm.get());
    FOwnWindow = new TProbe("window", &FLog, FForm.get());
    FOwnWindow->setWindowFlag(Qt::Window);
    FInner2->hide();
    FInner3->setEnabled(false);
    InstallDialogKeys(FForm.get());
    // A second install returns the TDialogKeys child already on the form, so only that one watcher
    // is found on it.
    QCOMPARE(InstallDialogKeys(FForm.get()), FForm->findChild<TDialogKeys*>());
    ShowActive(FForm.get());
}

void TstDialogKeys::cleanup() {
    FForm.reset();
}

void TstDialogKeys::offerOrder_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("taker");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"first", "panel", "inner1", "inner2", "inner3", "last"};
    // When nobody takes a dialog key, every control is offered it once. The press then reaches the
    // focused "first", which ignores it and passes it up to the form.
    QTest::addRow("nobody takes Escape: every control once, then the press climbs")
        << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << QString() << (all + QStringList{"press first"});
    // The offers stop at the control that takes the key. Hidden and disabled controls can take it,
    // and once it is taken no press is delivered.
    QTest::addRow("hidden control takes Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "inner2"
                                                 << QStringList{"first", "panel", "inner1", "inner2"};
    QTest::addRow("disabled control takes Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "inner3"
                                                   << QStringList{"first", "panel", "inner1", "inner2", "inner3"};
    QTest::addRow("focused control takes Enter, no press follows")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << "first" << QStringList{"first"};
    // Keypad Enter still counts as a dialog key when Shift and the keypad modifier are set. "last"
    // takes it, so every control is offered it and no press follows.
    QTest::addRow("keypad Enter with Shift is offered too")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier) << "last" << all;
    // Tab is neither offered nor delivered to the probe as a press, and a letter goes straight to
    // the focused control as a press.
    QTest::addRow("Tab is not a dialog key") << int(Qt::Key_Tab) << Qt::KeyboardModifiers() << "first" << QStringList{};
    QTest::addRow("letter is not a dialog key")
        << int(Qt::Key_A) << Qt::KeyboardModifiers() << "first" << QStringList{"press first"};
}

// The click is sent to the form's window handle, so it takes the same delivery path as a real key
// press through the application.
void TstDialogKeys::offerOrder() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, taker);
    QFETCH(QStringList, expected);

    if (!taker.isEmpty())
        FForm->findChild<TProbe*>(taker)->Takes << key;
    FFirst->setFocus();
    QCOMPARE(QApplication::focusWidget(), FFirst);
    QTest::keyClick(FForm->windowHandle(), Qt::Key(key), modifiers);
    // The press that nobody takes climbs from "first" to the form, which is no probe.
    QCOMPARE(FLog, expected);
}

// A focused plain-text editor keeps Return for itself: nothing is offered, and the editor's second
// block proves the newline went in. Escape is still offered, and the offers stop at "last", which
// takes it.
void TstDialogKeys::editorKeepsItsEnter() {
    auto* editor = new QPlainTextEdit(FForm.get());
    editor->show();
    FLast->Takes << Qt::Key_Return << Qt::Key_Escape;
    editor->setFocus();

    QTest::keyClick(FForm->windowHandle(), Qt::Key_Return);
    QCOMPARE(FLog, QStringList{});
    QCOMPARE(editor->blockCount(), 2);

    QTest::keyClick(FForm->windowHandle(), Qt::Key_Escape);
    QCOMPARE(FLog.last(), QString("last"));
}

// The other window has no watcher, so Escape goes to its probe as a press and FFirst is never
// offered it. Once a watcher is installed there, destroying FForm leaves the other form's watcher
// alive. The next Escape is offered to "other", which declines it, and then arrives as a press.
void TstDialogKeys::otherFormsAreNotOffered() {
    QWidget other;
    auto* probe = new TProbe("other", &FLog, &other);
    ShowActive(&other);
    probe->setFocus();
    FFirst->Takes << Qt::Key_Escape;

    QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
    QCOMPARE(FLog, QStringList{"press other"});

    // Destroying a form removes its watcher; keys of the remaining forms go on as before.
    QPointer<TDialogKeys> keys = InstallDialogKeys(&other);
    FForm.reset();
    QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
    QCOMPARE(FLog, (QStringList{"press other", "other", "press other"}));
    QVERIFY(keys);
}

QTEST_MAIN(TstDialogKeys)
#include "tst_dialogkeys.moc"
