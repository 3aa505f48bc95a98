// SPDX-License-Identifier: MIT
#include "yxButton.h"

#include "DialogKeys.h"
#include "Form.h"
#include "PaintCounter.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// Builds the shift text that log entries use: the names of the set flags joined by '+', in the
// order of the table below, or "-" when none is set; for example ssCtrl with ssLeft gives
// "Ctrl+Left".
QString ShiftText(TShiftState shift) {
    // The order of this table fixes the order in the text, so every expected string must list its
    // flags in this order, as in "Left+Double" or "Shift+Left".
    const std::pair<TShiftStateFlag, const char*> names[] = {
        {ssShift, "Shift"}, {ssAlt, "Alt"},       {ssCtrl, "Ctrl"},    {ssLeft, "Left"},
        {ssRight, "Right"}, {ssMiddle, "Middle"}, {ssDouble, "Double"}};
    QStringList parts;
    for (const auto& [flag, name] : names)
        if (shift.testFlag(flag))
            parts << name;
    // An empty state still yields one field, so every entry keeps the same shape, as in "up L -
    // 20,10".
    return parts.isEmpty() ? QString("-") : parts.join('+');
}

// One letter per mouse button for the log; any other value, including Qt::NoButton, gives "?".
QString ButtonText(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return "L";
    case Qt::RightButton:
        return "R";
    case Qt::MiddleButton:
        return "M";
    default:
        return "?";
    }
}

// A button that writes what happens to it into a log, each entry with the number of times it has
// been painted since MarkPaints(): a repaint at once shows in the entries that follow it, a
// scheduled one only after the event loop has run.
class TProbeButton : public TyxButton {
public:
    // The click, double-click, down and up handlers are wired here for every probe. Enter, leave
    // and focus handlers are wired only by LogEnterLeave and LogFocus, so tests that skip those
    // calls see no such entries.
    TProbeButton(QWidget* parent, const QString& name, QStringList* log) : TyxButton(parent, name), FLog(log) {
        // OnClicks is counted here, inside the handler, so a test that assigns its own OnClick (as
        // group and clickFromCode do) stops both the count and the "click" entry.
        OnClick = [this](QObject*) {
            ++OnClicks;
            Note("click");
        };
        OnDblClick = [this](QObject*) { Note("dblclick"); };
        // IsMouseDown is read while the handler runs. " pressed" is appended when the button
        // already counts itself pressed, which the tests expect for the left button only. A left
        // press at (20,10) with no modifiers logs "down L Left 20,10 pressed [1]".
        OnMouseDown = [this](QObject*, Qt::MouseButton button, TShiftState shift, int x, int y) {
            Note(QString("down %1 %2 %3,%4%5")
                     .arg(ButtonText(button), ShiftText(shift))
                     .arg(x)
                     .arg(y)
                     .arg(IsMouseDown() ? " pressed" : ""));
        };
        // Up entries carry no pressed mark; their shift text lists only the keyboard modifiers,
        // because the button is no longer held.
        OnMouseUp = [this](QObject*, Qt::MouseButton button, TShiftState shift, int x, int y) {
            Note(QString("up %1 %2 %3,%4").arg(ButtonText(button), ShiftText(shift)).arg(x).arg(y));
        };
    }

    void LogEnterLeave() {
        // A sender other than this button appends " ?", so an expected string catches a handler
        // that reports the wrong sender.
        OnMouseEnter = [this](QObject* sender, TShiftState shift, int x, int y) {
            Note(QString("enter %1 %2,%3%4").arg(ShiftText(shift)).arg(x).arg(y).arg(sender == this ? "" : " ?"));
        };
        OnMouseLeave = [this](QObject* sender, TShiftState shift, int x, int y) {
            Note(QString("leave %1 %2,%3%4").arg(ShiftText(shift)).arg(x).arg(y).arg(sender == this ? "" : " ?"));
        };
    }
    // Focus handlers log without arguments; the paint count in brackets shows whether the focus
    // repaint happened before the entry.
    void LogFocus() {
        OnEnter = [this](QObject*) { Note("focus in"); };
        OnExit = [this](QObject*) { Note("focus out"); };
    }

    // Every bracketed count and every PaintsOnReturn value is relative to the last call here, so
    // tests mark after showing the window to leave its first paints out.
    void MarkPaints() { FMark = PaintCount(); }
    int PaintsSinceMark() const { return PaintCount() - FMark; }

    // Clicks counts calls to the virtual Click; OnClicks counts the event alone. The two differ
    // when only the event fires, as with Shift+Enter in enterKey.
    int Clicks = 0;   // runs of the whole Click, also from dialog keys
    int OnClicks = 0; // OnClick events, also from KeyDown alone
    // Paints since the mark right when these operations returned.
    QMap<QString, int> PaintsOnReturn;

    // The count rises before the base runs, so a handler reached from inside the base already sees
    // this click counted.
    void Click() override {
        ++Clicks;
        TyxButton::Click();
    }

protected:
    // Records the paints at the moment the base handler returns; tabFocus expects 0 here, meaning
    // the focus repaint is scheduled rather than done at once.
    void DoEnter() override {
        TyxButton::DoEnter();
        PaintsOnReturn["DoEnter"] = PaintsSinceMark();
    }
    // tabFocus expects 1 here: the repaint scheduled by DoEnter has run by the time focus leaves,
    // while the one for leaving has not.
    void DoExit() override {
        TyxButton::DoExit();
        PaintsOnReturn["DoExit"] = PaintsSinceMark();
    }
    // enterLeaveWhilePressed expects 1 here: re-entering with the press still held repaints at
    // once, after the event has been logged.
    void DoMouseEnter(TShiftState Shift, int X, int Y) override {
        TyxButton::DoMouseEnter(Shift, X, Y);
        PaintsOnReturn["DoMouseEnter"] = PaintsSinceMark();
    }
    void DoMouseExit(TShiftState Shift, int X, int Y) override {
        TyxButton::DoMouseExit(Shift, X, Y);
        PaintsOnReturn["DoMouseExit"] = PaintsSinceMark();
    }

private:
    // Each entry ends with the paints since the mark, in brackets, so the order of repaints and
    // events shows in the log itself.
    void Note(const QString& what) { *FLog << QString("%1 [%2]").arg(what).arg(PaintsSinceMark()); }
    // Count() is read relative to FMark, never reset, so marks can be taken any number of times.
    int PaintCount() const { return FPaints->Count(); }

    QStringList* FLog;
    TPaintCounter* FPaints = new TPaintCounter(this);
    int FMark = 0;
};

// QTest's window overloads send through the top-level QWindow, so Qt's own routing of focus, grabs
// and enter/leave applies as with real input.
QWindow* WindowOf(QWidget* widget) {
    return widget->window()->windowHandle();
}

// Maps a point in the widget to its window's coordinates, as the QTest window overloads take them;
// a button at (10,10) on the form with local (20,10) gives (30,20).
QPoint InWindow(QWidget* widget, QPoint local) {
    return widget->mapTo(widget->window(), local);
}

// Offscreen, setting the cursor moves the mouse: it sends the moves and the enter and leave events.
void MoveCursor(QPoint global) {
    // Setting the position queues the moves; processing events delivers them before the caller
    // checks anything.
    QCursor::setPos(global);
    QCoreApplication::processEvents();
}

} // namespace

// Each test function builds its buttons on the fresh form from init; all probes write into the one
// FLog, so entries from several buttons keep their order.
class TstYxButtonInput : public QObject {
    Q_OBJECT

private slots:
    // init and cleanup run around every test function and every data row, so each row starts with
    // an empty log and a new form.
    void init();
    void cleanup();

    void mouse_data();
    void mouse();
    void doubleClick();
    void pressFocus_data();
    void pressFocus();
    void tabFocus_data();
    void tabFocus();
    void windowActivation();
    void enterKey_data();
    void enterKey();
    void escapeKey_data();
    void escapeKey();
    void group_data();
    void group();
    void clickFromCode_data();
    void clickFromCode();
    void modalResult();
    void enterLeave();
    void enterLeaveWhilePressed();
    void disable_data();
    void disable();
    void hoverMove();
    void keyPress_data();
    void keyPress();
    void accessible();

private:
    // Buttons are children of the given parent, so resetting the form in cleanup deletes them with
    // it.
    TProbeButton* AddButton(QWidget* parent, const QString& name, QRect geometry);
    void ShowActive(QWidget* window);

    // Shared by all probes of a test through the pointer handed to AddButton.
    QStringList FLog;
    std::unique_ptr<TForm> FForm;
};

void TstYxButtonInput::init() {
    FLog.clear();
    FForm = std::make_unique<TForm>();
    FForm->resize(300, 120);
}

void TstYxButtonInput::cleanup() {
    FForm.reset();
}

TProbeButton* TstYxButtonInput::AddButton(QWidget* parent, const QString& name, QRect geometry) {
    auto* button = new TProbeButton(parent, name, &FLog);
    button->setGeometry(geometry);
    return button;
}

// qWaitForWindowActive waits until the window system reports the window active; the key and focus
// tests need this before sending input.
void TstYxButtonInput::ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

void TstYxButtonInput::mouse_data() {
    // One row per press: the button and modifiers are used for both press and release, and only
    // the release point varies.
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("pushAfter");

    // Default-constructed flags mean no modifier is held.
    const Qt::KeyboardModifiers none;
    // The press repaints once before OnMouseDown ([1]); the click comes before OnMouseUp; the
    // release repaints again ([2]).
    QTest::addRow("left, released inside")
        << Qt::LeftButton << none << QPoint(20, 10)
        << QStringList{"down L Left 20,10 pressed [1]", "click [1]", "up L - 20,10 [2]"} << true;
    // (79,29) is the last column and row of an 80 x 30 button, so it still counts as inside and
    // clicks.
    QTest::addRow("left, released on the last column")
        << Qt::LeftButton << none << QPoint(79, 29)
        << QStringList{"down L Left 20,10 pressed [1]", "click [1]", "up L - 79,29 [2]"} << true;
    // x = 80 is one past the width: no click, yet Push is true, so the toggle follows the press
    // rather than the click.
    QTest::addRow("left, released just right of the button")
        << Qt::LeftButton << none << QPoint(80, 10) << QStringList{"down L Left 20,10 pressed [1]", "up L - 80,10 [2]"}
        << true;
    // y = 50 lies below the 30-pixel height, so the release is outside and no click follows.
    QTest::addRow("left, released below the button")
        << Qt::LeftButton << none << QPoint(20, 50) << QStringList{"down L Left 20,10 pressed [1]", "up L - 20,50 [2]"}
        << true;
    // Ctrl shows on the press as "Ctrl+Left" but on the release as "Ctrl" alone, since the left
    // button is no longer held.
    QTest::addRow("left with Ctrl") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier) << QPoint(20, 10)
                                    << QStringList{"down L Ctrl+Left 20,10 pressed [1]", "click [1]",
                                                   "up L Ctrl 20,10 [2]"}
                                    << true;
    // The right and middle buttons neither mark the press, repaint, click nor toggle: every count
    // stays [0] and Push stays false.
    QTest::addRow("right") << Qt::RightButton << none << QPoint(20, 10)
                           << QStringList{"down R Right 20,10 [0]", "up R - 20,10 [0]"} << false;
    QTest::addRow("middle") << Qt::MiddleButton << none << QPoint(20, 10)
                            << QStringList{"down M Middle 20,10 [0]", "up M - 20,10 [0]"} << false;
}

void TstYxButtonInput::mouse() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPoint, releaseAt);
    QFETCH(QStringList, expected);
    QFETCH(bool, pushAfter);

    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    // Alternative makes Push follow presses, so pushAfter shows whether a toggle took place.
    b->SetAlternative(true);
    ShowActive(FForm.get());
    // Marked after showing, so the paints of the first exposure are not counted.
    b->MarkPaints();

    QTest::mousePress(WindowOf(b), button, modifiers, InWindow(b, QPoint(20, 10)));
    QTest::mouseRelease(WindowOf(b), button, modifiers, InWindow(b, releaseAt));

    QCOMPARE(FLog, expected);
    QCOMPARE(b->Push(), pushAfter);
    QCOMPARE(b->IsMouseDown(), false);
    // Every mouse click goes through the whole Click, so the two counters agree in every row.
    QCOMPARE(b->Clicks, b->OnClicks);
}

void TstYxButtonInput::doubleClick() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->SetAlternative(true);
    ShowActive(FForm.get());
    b->MarkPaints();

    // mouseDClick sends press, release, double-click press and release; the second press carries
    // ssDouble, and only the first release clicks.
    QTest::mouseDClick(WindowOf(b), Qt::LeftButton, {}, InWindow(b, QPoint(20, 10)));

    const QStringList expected{
        "down L Left 20,10 pressed [1]",        "click [1]",       "up L - 20,10 [2]", "dblclick [2]",
        "down L Left+Double 20,10 pressed [3]", "up L - 20,10 [4]"};
    QCOMPARE(FLog, expected);
    QCOMPARE(b->Clicks, 1);
    // Both presses toggle, so Push ends where it started.
    QCOMPARE(b->Push(), false); // inverted by both presses
}

void TstYxButtonInput::pressFocus_data() {
    QTest::addColumn<bool>("hasFocus");
    QTest::addRow("HasFocus True takes the focus") << true;
    QTest::addRow("HasFocus False leaves it where it was") << false;
}

// The line edit holds the focus before the press; a left press takes it only when HasFocus is
// true, and the release clicks either way.
void TstYxButtonInput::pressFocus() {
    QFETCH(bool, hasFocus);

    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->SetHasFocus(hasFocus);
    auto* edit = new QLineEdit(FForm.get());
    edit->setGeometry(10, 60, 100, 24);
    ShowActive(FForm.get());
    edit->setFocus();
    b->MarkPaints();

    QTest::mousePress(WindowOf(b), Qt::LeftButton, {}, InWindow(b, QPoint(20, 10)));
    // The cast gives both arms of the conditional the same type for QCOMPARE.
    QCOMPARE(QApplication::focusWidget(), hasFocus ? static_cast<QWidget*>(b) : edit);
    QCOMPARE(FLog, QStringList{"down L Left 20,10 pressed [1]"});
    QTest::mouseRelease(WindowOf(b), Qt::LeftButton, {}, InWindow(b, QPoint(20, 10)));
    QCOMPARE(b->Clicks, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Focus and keys

void TstYxButtonInput::tabFocus_data() {
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("paints");
    // With HasFocus true, focus in is logged before any repaint and focus out after one; two
    // paints in all once the event loop has run.
    QTest::addRow("HasFocus True") << true << QStringList{"focus in [0]", "focus out [1]"} << 2;
    QTest::addRow("HasFocus False") << false << QStringList{} << 0;
}

// The edit is created first, so Tab goes from it to the button and a second Tab wraps back to it.
void TstYxButtonInput::tabFocus() {
    QFETCH(bool, hasFocus);
    QFETCH(QStringList, expected);
    QFETCH(int, paints);

    auto* edit = new QLineEdit(FForm.get());
    edit->setGeometry(10, 60, 100, 24);
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->SetHasFocus(hasFocus);
    b->LogFocus();
    ShowActive(FForm.get());
    edit->setFocus();
    b->MarkPaints();

    QTest::keyClick(WindowOf(b), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b);
    QTest::keyClick(WindowOf(b), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), edit);
    // Lets the scheduled repaints run before the paint count is compared.
    QCoreApplication::processEvents();

    QCOMPARE(FLog, expected);
    QCOMPARE(b->PaintsSinceMark(), paints);
    if (hasFocus) { // scheduled, not painted before the handlers return
        QCOMPARE(b->PaintsOnReturn.value("DoEnter"), 0);
        QCOMPARE(b->PaintsOnReturn.value("DoExit"), 1);
    }
}

// The form's focused control stays the same while another window is active: no enter or exit
// events, only the repaints that let the focus mark follow the window.
void TstYxButtonInput::windowActivation() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->LogFocus();
    ShowActive(FForm.get());
    b->setFocus();
    QCoreApplication::processEvents();
    FLog.clear();
    b->MarkPaints();

    // A second top-level window, destroyed when the test returns; activating it takes activation
    // from the form.
    QWidget other;
    ShowActive(&other);
    // QTRY_COMPARE runs the event loop until the scheduled repaint has come, or its timeout
    // passes.
    QTRY_COMPARE(b->PaintsSinceMark(), 1);
    ShowActive(FForm.get());
    QCOMPARE(QApplication::focusWidget(), b);
    QTRY_COMPARE(b->PaintsSinceMark(), 2);
    QCOMPARE(FLog, QStringList{});
}

// zeroKey makes OnKeyDown set the key to 0; clicks counts whole Click runs and onClicks counts
// OnClick events.
void TstYxButtonInput::enterKey_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<bool>("zeroKey");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("onClicks");

    // Return is the main Enter key; keypad Enter arrives as Key_Enter with KeypadModifier.
    const int enter = Qt::Key_Return;
    const Qt::KeyboardModifiers none;
    QTest::addRow("Enter: whole click") << enter << none << true << false << 1 << 1;
    QTest::addRow("keypad Enter: whole click")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << false << 1 << 1;
    QTest::addRow("Shift+Enter: OnClick only")
        << enter << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << false << 0 << 1;
    QTest::addRow("Ctrl+Enter: OnClick only")
        << enter << Qt::KeyboardModifiers(Qt::ControlModifier) << true << false << 0 << 1;
    QTest::addRow("Alt+Enter: OnClick only")
        << enter << Qt::KeyboardModifiers(Qt::AltModifier) << true << false << 0 << 1;
    QTest::addRow("HasFocus False: OnClick only") << enter << none << false << false << 0 << 1;
    QTest::addRow("Shift+Enter zeroed by OnKeyDown: nothing")
        << enter << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << true << 0 << 0;
    // Enter is taken as a dialog key before OnKeyDown runs, so zeroing it there changes nothing;
    // the whole click still happens.
    QTest::addRow("Enter zeroed by OnKeyDown: dialog key comes first") << enter << none << true << true << 1 << 1;
    // The button here has no Cancel set, so Escape reaches neither Click nor OnClick.
    QTest::addRow("Escape without Cancel: nothing") << int(Qt::Key_Escape) << none << true << false << 0 << 0;
    QTest::addRow("space: nothing") << int(Qt::Key_Space) << none << true << false << 0 << 0;
}

void TstYxButtonInput::enterKey() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, hasFocus);
    QFETCH(bool, zeroKey);
    QFETCH(int, clicks);
    QFETCH(int, onClicks);

    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->SetHasFocus(hasFocus);
    b->SetAlternative(true);
    // A modal result of 3 shows whether the whole Click ran, since only that writes it to the
    // form.
    b->SetModalResult(3);
    QList<int> keysDown;
    // The handler captures zeroKey and keysDown by reference; both are locals that outlive the key
    // click below.
    b->OnKeyDown = [&](QObject*, int& k, TShiftState) {
        keysDown << k;
        if (zeroKey)
            k = 0;
    };
    ShowActive(FForm.get());
    b->setFocus();

    QTest::keyClick(WindowOf(b), Qt::Key(key), modifiers);

    QCOMPARE(b->Clicks, clicks);
    QCOMPARE(b->OnClicks, onClicks);
    // Only the whole click writes the form's result; the key never toggles.
    QCOMPARE(FForm->ModalResult(), clicks > 0 ? 3 : mrNone);
    QCOMPARE(b->Push(), false);
    // OnKeyDown sees the key exactly in the rows where no whole click happened.
    QCOMPARE(keysDown.contains(key), clicks == 0);
}

void TstYxButtonInput::escapeKey_data() {
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("clicked");

    const Qt::KeyboardModifiers none;
    // The rows expect the first button to win whenever it is visible, enabled, has HasFocus and
    // Cancel; otherwise the second, on the panel, is clicked.
    QTest::addRow("visible Cancel button") << true << true << true << true << none << "first";
    // A Cancel button that cannot be seen or used is passed over.
    QTest::addRow("hidden Cancel button") << false << true << true << true << none << "second";
    QTest::addRow("disabled Cancel button") << true << false << true << true << none << "second";
    QTest::addRow("hidden and disabled Cancel button") << false << false << true << true << none << "second";
    QTest::addRow("HasFocus False is passed over") << true << true << false << true << none << "second";
    QTest::addRow("no Cancel is passed over") << true << true << true << false << none << "second";
    // With Shift or Ctrl held, Escape clicks no Cancel button at all.
    QTest::addRow("Shift+Escape clicks nobody")
        << true << true << true << true << Qt::KeyboardModifiers(Qt::ShiftModifier) << "";
    QTest::addRow("Ctrl+Escape clicks nobody")
        << true << true << true << true << Qt::KeyboardModifiers(Qt::ControlModifier) << "";
}

void TstYxButtonInput::escapeKey() {
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    QFETCH(bool, hasFocus);
    QFETCH(bool, cancel);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, clicked);

    // first is created before the panel that holds second, and the rows expect it to be chosen
    // first when it qualifies.
    TProbeButton* first = AddButton(FForm.get(), "first", QRect(10, 10, 80, 30));
    first->SetCancel(cancel);
    first->SetHasFocus(hasFocus);
    first->SetVisible(visible);
    first->SetEnabled(enabled);
    auto* panel = new QWidget(FForm.get());
    panel->setGeometry(100, 0, 200, 60);
    TProbeButton* second = AddButton(panel, "second", QRect(10, 10, 80, 30));
    second->SetCancel(true);
    auto* edit = new QLineEdit(FForm.get());
    edit->setGeometry(10, 70, 100, 24);
    ShowActive(FForm.get());
    edit->setFocus();

    QTest::keyClick(WindowOf(edit), Qt::Key_Escape, modifiers);

    QCOMPARE(first->Clicks, clicked == "first" ? 1 : 0);
    QCOMPARE(second->Clicks, clicked == "second" ? 1 : 0);
    // Clicking a Cancel button by Escape leaves the focus on the edit.
    QCOMPARE(QApplication::focusWidget(), edit);
    QVERIFY(FForm->isVisible()); // an Escape nobody takes does not close a form
}

// ---------------------------------------------------------------------------------------------------------
// Click: form result and group release

void TstYxButtonInput::group_data() {
    // Lists hold one value per button; clicks lists the indexes clicked, in order.
    QTest::addColumn<QList<int>>("tags");
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<QList<bool>>("activate");
    QTest::addColumn<QList<bool>>("pushBefore");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<bool>>("pushAfter");

    const QList<int> tags{1, 2, 3};
    const QList<int> group1{1, 1, 1};
    const QList<bool> allActive{true, true, true};
    // Clicking the second toggles it on, and the others in its group, with other Tags, are
    // released.
    QTest::addRow("Tags 1/2/3: the second releases the others")
        << tags << group1 << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{false, true, false};
    // A second click toggles the clicked button off again; the others were already off.
    QTest::addRow("Tags 1/2/3: the second clicked twice")
        << tags << group1 << allActive << QList<bool>{false, false, false} << QList<int>{1, 1}
        << QList<bool>{false, false, false};
    // The first is clicked on, then clicking the third releases it.
    QTest::addRow("Tags 1/2/3: first, then third") << tags << group1 << allActive << QList<bool>{false, false, false}
                                                   << QList<int>{0, 2} << QList<bool>{false, false, true};
    // With every Tag equal nobody is released, and the clicked button still toggles on.
    QTest::addRow("equal Tags release nobody")
        << QList<int>{0, 0, 0} << group1 << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, true};
    // The first shares the clicked button's Tag and stays pushed; only the third, with Tag 6, is
    // released.
    QTest::addRow("a button with the clicked one's Tag stays")
        << QList<int>{5, 5, 6} << group1 << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, false};
    // A clicked button with Activate false toggles but releases nobody.
    QTest::addRow("Activate False releases nobody")
        << tags << group1 << QList<bool>{true, false, true} << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, true};
    // Activate false on the first does not stop another button's click from releasing it.
    QTest::addRow("Activate False is still released")
        << tags << group1 << QList<bool>{false, true, true} << QList<bool>{true, false, false} << QList<int>{1}
        << QList<bool>{false, true, false};
    // A clicked button with GroupIndex 0 releases nobody.
    QTest::addRow("GroupIndex 0 releases nobody")
        << tags << QList<int>{1, 0, 1} << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, true};
    // A button with GroupIndex 0 keeps its push when others in group 1 are clicked.
    QTest::addRow("GroupIndex 0 is never released")
        << tags << QList<int>{0, 1, 1} << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, false};
    // The first is in group 2, so a click in group 1 leaves it pushed.
    QTest::addRow("another group is left alone")
        << tags << QList<int>{2, 1, 1} << allActive << QList<bool>{true, false, true} << QList<int>{1}
        << QList<bool>{true, true, false};
}

void TstYxButtonInput::group() {
    QFETCH(QList<int>, tags);
    QFETCH(QList<int>, groups);
    QFETCH(QList<bool>, activate);
    QFETCH(QList<bool>, pushBefore);
    QFETCH(QList<int>, clicks);
    QFETCH(QList<bool>, pushAfter);

    // The second button sits on a panel: the form's components include what its panels hold.
    QList<TProbeButton*> buttons;
    buttons << AddButton(FForm.get(), "b1", QRect(10, 10, 80, 30));
    auto* panel = new QWidget(FForm.get());
    panel->setGeometry(0, 50, 300, 60);
    buttons << AddButton(panel, "b2", QRect(10, 10, 80, 30));
    buttons << AddButton(FForm.get(), "b3", QRect(110, 10, 80, 30));
    // Same group, other Tag, other form: never visited.
    TForm otherForm;
    TProbeButton* outsider = AddButton(&otherForm, "outsider", QRect(10, 10, 80, 30));
    outsider->SetAlternative(true);
    outsider->SetGroupIndex(1);
    outsider->SetTag(9);
    outsider->SetPush(true);
    for (int i = 0; i < buttons.size(); ++i) {
        // Out of focus handling: a focus change schedules repaints that any repaint at once in the
        // window would serve, and these counts are about the group release alone.
        buttons[i]->SetHasFocus(false);
        buttons[i]->SetAlternative(true);
        buttons[i]->SetTag(tags[i]);
        buttons[i]->SetGroupIndex(groups[i]);
        buttons[i]->SetActivate(activate[i]);
        buttons[i]->SetPush(pushBefore[i]);
    }
    ShowActive(FForm.get());

    // Released buttons are painted directly, before the click event.
    QList<int> paintedAtClick(buttons.size(), 0);
    for (TProbeButton* b : buttons)
        b->OnClick = [&](QObject*) {
            for (int i = 0; i < buttons.size(); ++i)
                paintedAtClick[i] = buttons[i]->PaintsSinceMark();
        };
    QList<bool> pushBeforeLast;
    // Before each click the pushes are snapshotted and the marks reset, so the last click alone is
    // measured.
    for (int index : clicks) {
        pushBeforeLast.clear();
        for (TProbeButton* b : buttons) {
            pushBeforeLast << b->Push();
            b->MarkPaints();
        }
        QTest::mouseClick(WindowOf(buttons[index]), Qt::LeftButton, {}, InWindow(buttons[index], QPoint(20, 10)));
    }

    QList<bool> pushes;
    for (TProbeButton* b : buttons)
        pushes << b->Push();
    QCOMPARE(pushes, pushAfter);
    QCOMPARE(outsider->Push(), true);
    for (int i = 0; i < buttons.size(); ++i) {
        // The clicked button is skipped: its own press repaints, which is not part of the release.
        if (i != clicks.last())
            QCOMPARE(paintedAtClick[i], pushBeforeLast[i] && !pushAfter[i] ? 1 : 0);
    }
}

void TstYxButtonInput::clickFromCode_data() {
    QTest::addColumn<bool>("onForm");
    QTest::addRow("on a form") << true;
    QTest::addRow("on a window that is no form") << false;
}

// A click from code writes the form's result and releases group partners only on a TForm; on a
// plain window the partner keeps its push.
void TstYxButtonInput::clickFromCode() {
    QFETCH(bool, onForm);

    QWidget plainWindow;
    QWidget* top = onForm ? static_cast<QWidget*>(FForm.get()) : &plainWindow;
    top->resize(300, 120);
    TProbeButton* b = AddButton(top, "b", QRect(10, 10, 80, 30));
    TProbeButton* partner = AddButton(top, "partner", QRect(110, 10, 80, 30));
    b->SetGroupIndex(1);
    b->SetTag(1);
    b->SetModalResult(4);
    partner->SetGroupIndex(1);
    partner->SetTag(2);
    partner->SetPush(true);
    ShowActive(top);
    QString seenAtClick;
    // FForm exists in both rows; on the plain window its result stays 0 because the button is not
    // on it.
    b->OnClick = [&](QObject* sender) {
        seenAtClick = QString("sender %1, result %2, partner pushed %3")
                          .arg(sender == b ? "b" : "?")
                          .arg(FForm->ModalResult())
                          .arg(partner->Push());
    };
    b->MarkPaints();

    // b is not Alternative, so Click itself does not toggle it.
    b->Click();

    QCOMPARE(seenAtClick, QString("sender b, result %1, partner pushed %2").arg(onForm ? 4 : 0).arg(!onForm));
    // No paint when Click returns; the repaint is scheduled and comes once the event loop runs.
    QCOMPARE(b->PaintsSinceMark(), 0);
    QTRY_COMPARE(b->PaintsSinceMark(), 1);
}

void TstYxButtonInput::modalResult() {
    TProbeButton* zero = AddButton(FForm.get(), "zero", QRect(10, 10, 80, 30));
    TProbeButton* ok = AddButton(FForm.get(), "ok", QRect(110, 10, 80, 30));
    ok->SetModalResult(7);

    bool openAfterReset = false;
    TModalResult resultAfterReset = -1;
    // Timers set before ShowModal run inside the modal loop it starts.
    QTimer::singleShot(0, FForm.get(), [&] {
        // Set elsewhere, then reset by a click in the same handler: the form stays.
        FForm->SetModalResult(5);
        // zero has no modal result of its own, so its Click resets the form's result to mrNone and
        // the form stays open.
        zero->Click();
        QTimer::singleShot(0, FForm.get(), [&] {
            openAfterReset = FForm->isVisible();
            resultAfterReset = FForm->ModalResult();
            // ok carries 7, so this click ends ShowModal with that result.
            QTest::mouseClick(WindowOf(ok), Qt::LeftButton, {}, InWindow(ok, QPoint(20, 10)));
        });
    });
    // Only against a hang should the steps above fail; the result then tells.
    QTimer::singleShot(60000, FForm.get(), [&] { FForm->done(-1); });

    // The guard timer's done(-1) would make the result -1, failing the comparison with 7.
    const TModalResult result = FForm->ShowModal();

    QVERIFY(openAfterReset);
    QCOMPARE(resultAfterReset, mrNone);
    QCOMPARE(result, 7);
    QVERIFY(!FForm->isVisible());

    // Closed by its title bar: mrCancel.
    QTimer::singleShot(0, FForm.get(), [&] { FForm->close(); });
    // Closing without a button result ends ShowModal with mrCancel.
    QCOMPARE(FForm->ShowModal(), mrCancel);

    // Not shown modally: the result is written, the form stays.
    ShowActive(FForm.get());
    ok->Click();
    QCoreApplication::processEvents();
    QCOMPARE(FForm->ModalResult(), 7);
    QVERIFY(FForm->isVisible());
}

// ---------------------------------------------------------------------------------------------------------
// Mouse enter and leave

void TstYxButtonInput::enterLeave() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->LogEnterLeave();
    ShowActive(FForm.get());
    // Parks the cursor inside the form but outside the button, so the next move enters it.
    MoveCursor(FForm->mapToGlobal(QPoint(200, 100)));
    b->MarkPaints();

    MoveCursor(b->mapToGlobal(QPoint(7, 5)));
    QTRY_COMPARE(FLog, QStringList{"enter - 7,5 [0]"});
    // x = 84 is past the 80-pixel width, so the cursor leaves the button.
    MoveCursor(b->mapToGlobal(QPoint(84, 6)));
    QTRY_COMPARE(FLog, (QStringList{"enter - 7,5 [0]", "leave - 84,6 [0]"}));
    QCoreApplication::processEvents();
    // Entering and leaving without a press repaints nothing, even after the event loop has run.
    QCOMPARE(b->PaintsSinceMark(), 0);
}

// While the left button holds the mouse, Qt reports leaving and entering at the window's edge.
void TstYxButtonInput::enterLeaveWhilePressed() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    ShowActive(FForm.get());
    MoveCursor(b->mapToGlobal(QPoint(7, 5)));
    // The cursor is already over the button, so the press lands there with Shift held.
    QTest::mousePress(WindowOf(b), Qt::LeftButton, Qt::ShiftModifier, InWindow(b, QPoint(7, 5)));
    QVERIFY(b->IsMouseDown());
    b->LogEnterLeave();
    FLog.clear();
    b->MarkPaints();

    // The leave entry reports the held Shift and left button; IsMouseDown is cleared without
    // painting.
    MoveCursor(b->mapToGlobal(QPoint(-30, 6)));
    QTRY_COMPARE(FLog, QStringList{"leave Shift+Left -30,6 [0]"});
    QVERIFY(!b->IsMouseDown()); // cleared without a repaint

    MoveCursor(b->mapToGlobal(QPoint(9, 8)));
    QTRY_COMPARE(FLog.size(), 2);
    QCOMPARE(FLog.last(), QString("enter Shift+Left 9,8 [0]"));
    // The entry shows [0] while DoMouseEnter returns with 1: the event is fired, then the button
    // repaints at once.
    QCOMPARE(b->PaintsOnReturn.value("DoMouseEnter"), 1); // at once, after the event

    // The press is still marked: releasing inside clicks.
    QTest::mouseRelease(WindowOf(b), Qt::LeftButton, Qt::ShiftModifier, InWindow(b, QPoint(9, 8)));
    QCOMPARE(b->Clicks, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Enabled

void TstYxButtonInput::disable_data() {
    QTest::addColumn<bool>("hasFocus");
    QTest::addColumn<QStringList>("expected");
    // Disabling the focused button moves focus to next; focus out is logged only when HasFocus is
    // true.
    QTest::addRow("HasFocus True") << true << QStringList{"focus out [0]"};
    QTest::addRow("HasFocus False") << false << QStringList{};
}

void TstYxButtonInput::disable() {
    QFETCH(bool, hasFocus);
    QFETCH(QStringList, expected);

    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    TProbeButton* next = AddButton(FForm.get(), "next", QRect(110, 10, 80, 30));
    b->SetHasFocus(hasFocus);
    b->LogFocus();
    ShowActive(FForm.get());
    b->setFocus();
    QCoreApplication::processEvents();
    FLog.clear();
    b->MarkPaints();

    b->SetEnabled(false);

    QCOMPARE(QApplication::focusWidget(), next);
    QCOMPARE(FLog, expected);
    // The repaint for disabling is scheduled, so none has run when SetEnabled returns.
    QCOMPARE(b->PaintsSinceMark(), 0);
    QTRY_COMPARE(b->PaintsSinceMark(), 1);

    // Enter now belongs to the focused button only.
    QTest::keyClick(WindowOf(b), Qt::Key_Return);
    // Return goes to next, now focused; the disabled button does not click.
    QCOMPARE(b->Clicks, 0);
    QCOMPARE(next->Clicks, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Hover, character keys and accessibility

// OnMouseMove fires while no mouse button is held too.
void TstYxButtonInput::hoverMove() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    b->OnMouseMove = [this](QObject*, TShiftState shift, int x, int y) {
        FLog << QString("move %1 %2,%3").arg(ShiftText(shift)).arg(x).arg(y);
    };
    ShowActive(FForm.get());
    MoveCursor(b->mapToGlobal(QPoint(7, 5)));
    FLog.clear();
    MoveCursor(b->mapToGlobal(QPoint(20, 12)));
    // QTRY_VERIFY waits for the queued move, since OnMouseMove may also log the move that first
    // entered.
    QTRY_VERIFY(FLog.contains("move - 20,12"));
}

void TstYxButtonInput::keyPress_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    // A non-empty swallow names the character OnKeyPress replaces with a null QChar.
    QTest::addColumn<QString>("swallow"); // the unit OnKeyPress sets to 0
    QTest::addColumn<QStringList>("expected");
    // The key event counts as accepted only when OnKeyPress swallowed its character.
    QTest::addColumn<bool>("accepted");

    QTest::addRow("letter") << int(Qt::Key_A) << "a"
                            << "" << QStringList{"a"} << false;
    QTest::addRow("swallowed letter") << int(Qt::Key_A) << "a"
                                      << "a" << QStringList{"a"} << true;
    // A key without text reaches OnKeyDown but gives OnKeyPress nothing.
    QTest::addRow("key without text") << int(Qt::Key_F2) << ""
                                      << "" << QStringList{} << false;
    // Four UTF-8 bytes making one character beyond 16 bits; OnKeyPress gets its two UTF-16 units,
    // logged in hex since neither is a letter.
    QTest::addRow("character beyond 16 bits, unit by unit")
        << 0 << QString::fromUtf8("\xF0\xA0\xAE\x9F") << "" << QStringList{"d842", "df9f"} << false;
}

// OnKeyPress receives the characters a key gives after OnKeyDown, one UTF-16 unit each.
void TstYxButtonInput::keyPress() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, swallow);
    QFETCH(QStringList, expected);
    QFETCH(bool, accepted);

    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    QStringList units;
    bool afterKeyDown = false;
    b->OnKeyDown = [&](QObject*, int&, TShiftState) { afterKeyDown = units.isEmpty(); };
    b->OnKeyPress = [&](QObject* sender, QChar& ch) {
        QVERIFY(sender == b);
        // Letters are logged as themselves, anything else as the hex value of its UTF-16 unit.
        units << (ch.isLetter() ? QString(ch) : QString::number(ch.unicode(), 16));
        // A null QChar is how the handler swallows a character.
        if (!swallow.isEmpty() && ch == swallow.at(0))
            ch = QChar();
    };
    ShowActive(FForm.get());
    b->setFocus();
    // Sent straight to the button, past the window's routing; accepted starts false so the
    // button's own decision is what remains.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    press.setAccepted(false);
    QApplication::sendEvent(b, &press);
    QCOMPARE(units, expected);
    // OnKeyDown ran while no unit had been logged yet, so it came before every OnKeyPress call.
    QVERIFY(afterKeyDown);
    QCOMPARE(press.isAccepted(), accepted);
}

// A screen reader sees a push button named by its visible caption, pressed while an Alternative button is
// pushed, whose press action runs the whole Click.
void TstYxButtonInput::accessible() {
    TProbeButton* b = AddButton(FForm.get(), "b", QRect(10, 10, 80, 30));
    // With caption A empty the accessible name falls back to caption B; once A is set, A is used.
    b->CaptionA()->SetCaption(QString());
    b->CaptionB()->SetCaption(QStringLiteral("line B"));
    ShowActive(FForm.get());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(b);
    QVERIFY(face != nullptr);
    QCOMPARE(face->role(), QAccessible::Button);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("line B"));
    b->CaptionA()->SetCaption(QStringLiteral("起動"));
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("起動"));

    // The button reports itself checkable only while Alternative is set.
    QVERIFY(!face->state().checkable);
    b->SetAlternative(true);
    QVERIFY(face->state().checkable);
    QVERIFY(!face->state().pressed);
    b->SetPush(true);
    QVERIFY(face->state().pressed);
    QVERIFY(face->state().checked);

    QAccessibleActionInterface* actions = face->actionInterface();
    QVERIFY(actions != nullptr);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The preset result 4 shows whether the press action runs the whole Click, which resets it to
    // b's own result, mrNone.
    FForm->SetModalResult(4);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(b->Clicks, 1);
    QCOMPARE(FForm->ModalResult(), mrNone); // the whole Click, not OnClick alone
    QVERIFY(b->Push());                     // pressing is no toggle

    // Once disabled, the press action does not click.
    b->SetEnabled(false);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(b->Clicks, 1);
}

// QTEST_MAIN creates the application object and runs every private slot of the test class, once
// per data row.
QTEST_MAIN(TstYxButtonInput)
#include "tst_yxbutton_input.moc"
