// SPDX-License-Identifier: MIT
#include "DrawHelpers.h"
#include "yxButton.h"

#include "PaintCounter.h"
#include "SolidImage.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// A data-table action run on the button under test. Wrapping the function in a struct lets it be
// registered as a metatype and carried in a QTest data column.
struct Step {
    std::function<void(TyxButton&)> run;
};

// Builds a button from two candidate parents. Rows that move the button use the second one, and
// the others ignore it.
struct Build {
    std::function<TyxButton*(QWidget* first, QWidget* second)> run;
};

// A step that may fail; returns its result and fills the error text.
struct Attempt {
    // Receives the button and a pointer to the error text. The test compares the returned flag and
    // the written text with the row's expected error, where an empty expected error means success.
    std::function<bool(TyxButton&, QString*)> run;
};

// None means no paint up to the end of the next cycle. AtOnce means at least one paint counted
// before the call returned. Scheduled means no paint during the call but one within the following
// cycle.
enum class Repaint { None, AtOnce, Scheduled };

// Paints of this widget mark the end of a paint cycle of the window: every widget of the window that was
// waiting for a paint has had it by then.
class Sentinel : public QWidget {
public:
    using QWidget::QWidget;
    // Grows by one on every paint. flush waits for it to pass the value it recorded.
    int paints = 0;

protected:
    // Paints nothing itself. The widget exists only so flush has something to update and watch.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Runs `hook` in its paint event, then counts the paint in `paints` and paints itself.
class PaintHookButton : public TyxButton {
public:
    using TyxButton::TyxButton;
    // An empty hook is skipped. Tests set it only after the button has settled, so the paints
    // during setup never run it.
    std::function<void()> hook;
    int paints = 0;

protected:
    // The hook runs before the count is raised, so inside the hook paints still equals the number
    // of completed earlier paints. changeDuringPaintIsServedNextCycle compares counts taken inside
    // the hook against that value.
    void paintEvent(QPaintEvent* event) override {
        if (hook)
            hook();
        ++paints;
        TyxButton::paintEvent(event);
    }
};

} // namespace

// Registering these types lets QTest::addColumn and QFETCH carry them. Without a declaration, a
// column of that type does not compile.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(Attempt)
Q_DECLARE_METATYPE(Repaint)
Q_DECLARE_METATYPE(TyxButtonStyle)
Q_DECLARE_METATYPE(TGraphicKind)

class TestYxButtonModel : public QObject {
    Q_OBJECT

private:
    // Owns the test window. Resetting it deletes the window and, through Qt's parent ownership,
    // every widget created as its child.
    std::unique_ptr<QWidget> form;
    // Owned by form through Qt parenting. Tests that delete the button and make a new one store
    // the replacement here.
    TyxButton* btn = nullptr;
    // Read only by settle and checkRepaint. When a test swaps the button, it attaches a new
    // counter to the new button.
    TPaintCounter* paints = nullptr; // of btn
    Sentinel* sentinel = nullptr;

    // One full paint cycle of the window.
    bool flush() {
        // The sentinel's count is taken before asking it to repaint. The method then waits up to
        // 5000 ms for a paint and returns false on timeout. Because the window serves its pending
        // updates in one paint cycle, any update queued for the button earlier has been painted by
        // the time the sentinel has.
        const int before = sentinel->paints;
        sentinel->update();
        return QTest::qWaitFor([&] { return sentinel->paints > before; }, 5000);
    }

    // Cycles until a whole cycle passes without a paint of the button.
    bool settle() {
        // At most 20 cycles are tried. A button that keeps asking for paints makes settle return
        // false instead of looping without end.
        for (int i = 0; i < 20; ++i) {
            const int before = paints->Count();
            if (!flush())
                return false;
            // A full cycle with no new button paint means nothing is pending for it.
            if (paints->Count() == before)
                return true;
        }
        return false;
    }

    // Runs `act` on the settled button and checks which repaint it asked for: a paint before it returned,
    // one in the next cycle, or none.
    void checkRepaint(const std::function<void()>& act, Repaint expected) {
        // Starting from a settled button ensures that every paint counted afterwards comes from
        // act alone.
        QVERIFY(settle());
        const int before = paints->Count();
        act();
        // Counts only the paints made synchronously inside act. A plain QWidget::update request
        // does not paint before the call returns, so it is not counted here.
        const int atOnce = paints->Count() - before;
        if (expected == Repaint::AtOnce) {
            QVERIFY2(atOnce > 0, "expected a paint before the call returned");
            // An AtOnce expectation is met by the first synchronous paint. Paints in later cycles
            // are not checked for this case.
            return;
        }
        // For None and Scheduled, nothing may paint before act returns.
        QCOMPARE(atOnce, 0);
        // One cycle is enough to serve any update that act scheduled.
        QVERIFY(flush());
        // Counted from the same starting point, so it includes the synchronous paints, which are
        // zero here.
        const int later = paints->Count() - before;
        if (expected == Repaint::Scheduled)
            QVERIFY2(later > 0, "expected a paint in the next cycle");
        else
            QCOMPARE(later, 0);
    }

private slots:
    // Runs before every test function and every data row. It builds a fresh 300x200 window with a
    // button named yxButton1 at (10,10) and a sentinel, shows and activates the window, and
    // settles the button.
    void init() {
        form = std::make_unique<QWidget>();
        form->resize(300, 200);
        btn = new TyxButton(form.get(), QStringLiteral("yxButton1"));
        // Counts the button's paints for settle and checkRepaint.
        paints = new TPaintCounter(btn);
        btn->move(10, 10);
        sentinel = new Sentinel(form.get());
        // Placed at (250,150), well away from the button, which spans (10,10) to (85,36) at its
        // default 75x26. Updating the sentinel therefore does not by itself repaint the button.
        sentinel->setGeometry(250, 150, 20, 20);
        form->show();
        form->activateWindow();
        // Until the window is exposed and active, no paint cycle runs, and flush would time out.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Absorbs the paints caused by showing the window, so every test starts from a quiet
        // button.
        QVERIFY(settle());
    }

    void cleanup() {
        // Deletes the whole widget tree built in init, including any replacement button a test
        // made. The raw pointers are then nulled so no later code reaches a dead widget.
        form.reset();
        btn = nullptr;
        sentinel = nullptr;
    }

    void newButtonDefaults() {
        // Built without a parent or name, so the defaults are seen before first parenting can copy
        // anything into caption line A.
        TyxButton b;
        // The default size is 75x26, the same value sizeHintsInALayout expects from sizeHint.
        QCOMPARE(b.Width(), 75);
        QCOMPARE(b.Height(), 26);
        QVERIFY(b.TabStop());
        QVERIFY(b.Enabled());
        QVERIFY(b.Visible());
        QCOMPARE(b.Color(), clBtnFace);
        QVERIFY(!b.ParentColor());
        QVERIFY(b.ParentFont());

        QCOMPARE(b.ButtonStyle(), bsNormal);
        QVERIFY(!b.Cancel());
        QVERIFY(b.Gradation());
        QCOMPARE(b.GradBeginColor(), clWhite);
        QCOMPARE(b.GradEndColor(), clSilver);
        // HasFocus is true on a parentless button that was never shown, so it is a stored property
        // rather than Qt's focus state.
        QVERIFY(b.HasFocus());
        QCOMPARE(b.ModalResult(), mrNone);
        QCOMPARE(b.CaptionLineSpace(), 4);
        QCOMPARE(b.CaptionTop(), 0);
        QVERIFY(b.CaptionVertCenter());
        QCOMPARE(b.FlatFrameType(), bffFlat);
        QVERIFY(!b.Alternative());
        QVERIFY(!b.Push());
        QCOMPARE(b.PsGradBeginColor(), clWhite);
        QCOMPARE(b.PsGradEndColor(), clSilver);
        QCOMPARE(b.PsColor(), clBtnFace);
        QVERIFY(b.PsFont() == b.Font());
        QVERIFY(b.PartsName().isEmpty());
        QVERIFY(b.Activate());
        QCOMPARE(b.GroupIndex(), 0);
        QVERIFY(!b.Chg_text());
        QVERIFY(b.On_textA().isEmpty() && b.Off_textB().isEmpty() && b.On_cmd().isEmpty());
        QVERIFY(b.ImageFile().isEmpty());
        QCOMPARE(b.Led_Size(), 0);
        QCOMPARE(b.Led_OnColor(), clGreen);
        QCOMPARE(b.Led_OffColor(), clRed);
        QCOMPARE(b.RoundDiameter(), 10);
        // The default bsNormal style holds no region.
        QVERIFY(!b.GetBtnRgn().has_value());
        // A new button's button rectangle equals a default-constructed TRect.
        QVERIFY(b.GetBtnRect() == TRect{});
        QVERIFY(!b.IsMouseDown());
        QVERIFY(!b.HadParent());

        for (TyxBtnCaption* line : {b.CaptionA(), b.CaptionB()}) {
            // Both lines start empty: the button has no name, and no parent has arrived.
            QVERIFY(line->Caption().isEmpty());
            QCOMPARE(line->Alignment(), taCenter);
            QCOMPARE(line->Left(), 0);
            QCOMPARE(line->Right(), 0);
        }
        // The two caption lines are separate objects.
        QVERIFY(b.CaptionA() != b.CaptionB());

        TyxBtnImage* image = b.Image();
        // Image placement defaults: Left is 10, Top is 0, centred vertically but not horizontally.
        QCOMPARE(image->Left(), 10);
        QCOMPARE(image->Top(), 0);
        QVERIFY(image->Visible());
        QVERIFY(image->VertCenter());
        QVERIFY(!image->HorzCenter());
        QVERIFY(!image->TransParent());
        QVERIFY(!image->Stretch());
        QVERIFY(!image->Picture()->HasGraphic());
    }

    void pushedFontIsACopyTakenAtConstruction() {
        TyxButton b;
        // A copy of the font as built, for comparison once the font has changed.
        const TFont original = b.Font();
        b.SetFont(TFont::Make(QStringLiteral("Tahoma"), 24, clBlack));
        // Choosing a font ends following the parent's font.
        QVERIFY(!b.ParentFont());
        QCOMPARE(b.Font().Height(), 24);
        QCOMPARE(b.Font().Color, clBlack);
        // PsFont still equals the font the button had at construction, so it was copied then and
        // does not track later font changes.
        QVERIFY(b.PsFont() == original);

        // The copy goes both ways: changing PsFont leaves Font at height 24.
        b.SetPsFont(TFont::Make(QStringLiteral("Tahoma"), 21, clWindowText));
        QCOMPARE(b.PsFont().Height(), 21);
        QCOMPARE(b.Font().Height(), 24);
    }

    // Each row builds a button in or between two forms and says what line A shows afterwards.
    void firstParenting_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("caption");

        // The name given together with the parent at construction becomes line A.
        QTest::addRow("name then parent at construction")
            << Build{[](QWidget* a, QWidget*) { return new TyxButton(a, QStringLiteral("yxButton1")); }}
            << QStringLiteral("yxButton1");
        // A first parent that arrives later through setParent also copies the name that was given
        // at construction.
        QTest::addRow("parent given later") << Build{[](QWidget* a, QWidget*) {
            auto* b = new TyxButton(nullptr, QStringLiteral("yxButton2"));
            b->setParent(a);
            return b;
        }} << QStringLiteral("yxButton2");
        // The first parent came when the name was still empty, so line A stays empty. A name given
        // afterwards is not copied.
        QTest::addRow("name given after the first parent") << Build{[](QWidget* a, QWidget*) {
            auto* b = new TyxButton(a);
            b->SetName(QStringLiteral("late"));
            return b;
        }} << QString();
        // A caption set after the first parenting is kept.
        QTest::addRow("caption set after parenting replaces the name") << Build{[](QWidget* a, QWidget*) {
            auto* b = new TyxButton(a, QStringLiteral("yxButton3"));
            b->CaptionA()->SetCaption(QStringLiteral("START"));
            return b;
        }} << QStringLiteral("START");
        // A caption set while the button has no parent is overwritten by the name when the first
        // parent arrives.
        QTest::addRow("caption set before the first parent gives way to the name") << Build{[](QWidget* a, QWidget*) {
            auto* b = new TyxButton(nullptr, QStringLiteral("yxButton4"));
            b->CaptionA()->SetCaption(QStringLiteral("START"));
            b->setParent(a);
            return b;
        }} << QStringLiteral("yxButton4");
        // A second parent does not copy again, so the later name "renamed" does not replace the
        // caption.
        QTest::addRow("moving to another parent leaves the caption") << Build{[](QWidget* a, QWidget* other) {
            auto* b = new TyxButton(a, QStringLiteral("yxButton5"));
            b->CaptionA()->SetCaption(QStringLiteral("START"));
            b->SetName(QStringLiteral("renamed"));
            b->setParent(other);
            return b;
        }} << QStringLiteral("START");
        // Leaving and rejoining a parent keeps the caption from the first parenting, yxButton6,
        // not the later name.
        QTest::addRow("leaving the parent and coming back leaves the caption") << Build{[](QWidget* a, QWidget*) {
            auto* b = new TyxButton(a, QStringLiteral("yxButton6"));
            b->SetName(QStringLiteral("renamed"));
            b->setParent(nullptr);
            b->setParent(a);
            return b;
        }} << QStringLiteral("yxButton6");
    }

    void firstParenting() {
        QFETCH(Build, build);
        QFETCH(QString, caption);
        QWidget a;
        QWidget b;
        // Buttons are children of a or b and are deleted with them when the function returns.
        TyxButton* button = build.run(&a, &b);
        // HadParent is set in every row, including the one that ends with the parent removed and
        // then restored.
        QVERIFY(button->HadParent());
        QCOMPARE(button->CaptionA()->Caption(), caption);
        // Line B is never filled from the name.
        QVERIFY(button->CaptionB()->Caption().isEmpty());
    }

    void buttonStyle_data() {
        QTest::addColumn<TyxButtonStyle>("from");
        QTest::addColumn<TyxButtonStyle>("to");
        // shapeHeld says whether GetBtnRgn holds a region afterwards. maskSet says whether the
        // widget's mask is non-empty.
        QTest::addColumn<bool>("shapeHeld");
        QTest::addColumn<bool>("maskSet");

        QTest::addRow("same plain style") << bsNormal << bsNormal << false << false;
        // Staying in the same round style keeps the held region but builds no new mask. With the
        // mask cleared beforehand, it therefore stays empty.
        QTest::addRow("same round style builds nothing") << bsRoundRect << bsRoundRect << true << false;
        QTest::addRow("plain to round builds") << bsNormal << bsRoundRect << true << true;
        QTest::addRow("round to other round builds anew") << bsRoundRect << bsRoundRectNoFrame << true << true;
        QTest::addRow("round no frame to round builds anew") << bsRoundRectNoFrame << bsRoundRect << true << true;
        QTest::addRow("round to flat removes") << bsRoundRect << bsFlat << false << false;
        QTest::addRow("round no frame to normal removes") << bsRoundRectNoFrame << bsNormal << false << false;
        // Neither style is round, so no region is built or removed.
        QTest::addRow("plain to flat touches no shape") << bsNormal << bsFlat << false << false;
    }

    void buttonStyle() {
        QFETCH(TyxButtonStyle, from);
        QFETCH(TyxButtonStyle, to);
        QFETCH(bool, shapeHeld);
        QFETCH(bool, maskSet);

        // Setting the starting style first builds a region and mask when that style is round.
        QVERIFY(btn->SetButtonStyle(from));
        // With the window's shape taken away, a shape afterwards can only come from the change under test.
        if (IsRoundStyle(to))
            btn->clearMask();
        bool ok = false;
        // Every row expects a synchronous paint, including the rows whose style does not change.
        checkRepaint([&] { ok = btn->SetButtonStyle(to); }, Repaint::AtOnce);
        QVERIFY(ok);
        QCOMPARE(btn->ButtonStyle(), to);
        QCOMPARE(btn->GetBtnRgn().has_value(), shapeHeld);
        QCOMPARE(!btn->mask().isEmpty(), maskSet);
        if (maskSet) {
            // The mask is one pixel larger than the widget in each direction: a 75x26 button gives
            // a bounding rectangle of 76x27.
            QCOMPARE(btn->mask().boundingRect(), QRect(0, 0, 76, 27));
            QCOMPARE(btn->mask(), *btn->GetBtnRgn());
            // The held region and the mask are both the rounded rectangle over 0,0,76,27, using
            // the default diameter 10 for both corner axes.
            QCOMPARE(btn->mask(), RoundRectShape(TRect{0, 0, 76, 27}, 10, 10));
        }
    }

    void resizeRepaintsAndReshapes_data() {
        QTest::addColumn<TyxButtonStyle>("style");
        QTest::addRow("normal") << bsNormal;
        QTest::addRow("flat") << bsFlat;
        QTest::addRow("round") << bsRoundRect;
        QTest::addRow("round no frame") << bsRoundRectNoFrame;
    }

    void resizeRepaintsAndReshapes() {
        QFETCH(TyxButtonStyle, style);
        QVERIFY(btn->SetButtonStyle(style));
        // Resizing to 100x40 paints at once in every style.
        checkRepaint([&] { btn->SetBounds(10, 10, 100, 40); }, Repaint::AtOnce);
        QCOMPARE(btn->GetBtnRgn().has_value(), IsRoundStyle(style));
        if (IsRoundStyle(style)) {
            // A round style rebuilds its shape for the new size, again one pixel larger each way:
            // 101x41 for 100x40.
            QCOMPARE(btn->mask().boundingRect(), QRect(0, 0, 101, 41));
            QCOMPARE(btn->mask(), RoundRectShape(TRect{0, 0, 101, 41}, 10, 10));
        } else {
            // Non-round styles leave the widget without a mask.
            QVERIFY(btn->mask().isEmpty());
        }
    }

    void resizeFiresOnResize() {
        int calls = 0;
        QObject* sender = nullptr;
        // The lambda captures locals by reference. The checks right after SetWidth show that it
        // runs before SetWidth returns.
        btn->OnResize = [&](QObject* s) {
            ++calls;
            sender = s;
        };
        btn->SetWidth(120);
        // One resize gives exactly one call, with the button itself passed as the sender.
        QCOMPARE(calls, 1);
        QCOMPARE(sender, btn);
    }

    void roundDiameter_data() {
        QTest::addColumn<TyxButtonStyle>("style");
        QTest::addColumn<int>("diameter");
        QTest::addColumn<Repaint>("repaint");
        QTest::addColumn<bool>("maskSet");

        // A non-round style stores the new diameter without repainting or building a shape.
        QTest::addRow("plain style only stores") << bsNormal << 20 << Repaint::None << false;
        QTest::addRow("round style rebuilds") << bsRoundRect << 20 << Repaint::AtOnce << true;
        // The diameter already equals the default 10, so nothing is rebuilt and the cleared mask
        // stays empty.
        QTest::addRow("round style, same value") << bsRoundRectNoFrame << 10 << Repaint::None << false;
    }

    void roundDiameter() {
        QFETCH(TyxButtonStyle, style);
        QFETCH(int, diameter);
        QFETCH(Repaint, repaint);
        QFETCH(bool, maskSet);

        QVERIFY(btn->SetButtonStyle(style));
        // With the mask cleared, any mask seen afterwards was built by SetRoundDiameter.
        btn->clearMask();
        checkRepaint([&] { QVERIFY(btn->SetRoundDiameter(diameter)); }, repaint);
        QCOMPARE(btn->RoundDiameter(), diameter);
        QCOMPARE(!btn->mask().isEmpty(), maskSet);
        if (maskSet)
            QCOMPARE(btn->mask(), RoundRectShape(TRect{0, 0, 76, 27}, diameter, diameter));

        // The stored diameter shapes the next round style.
        QVERIFY(btn->SetButtonStyle(style == bsRoundRect ? bsRoundRectNoFrame : bsRoundRect));
        QCOMPARE(btn->mask(), RoundRectShape(TRect{0, 0, 76, 27}, diameter, diameter));
    }

    void shapeNeedsAParent() {
        // Expected error text for a button with no parent window. It contains the button's name,
        // yxButton9.
        const QString noParent = QString::fromUtf8("コントロール 'yxButton9' は親ウィンドウを持っていません");
        TyxButton b(nullptr, QStringLiteral("yxButton9"));

        QString error;
        // Asking for a round shape without a parent fails and reports the error text.
        QVERIFY(!b.SetButtonStyle(bsRoundRect, &error));
        QCOMPARE(error, noParent);
        QCOMPARE(b.ButtonStyle(), bsRoundRect); // stored before the shape was asked for
        QVERIFY(!b.GetBtnRgn().has_value());
        // A failed build leaves the widget without a mask.
        QVERIFY(b.mask().isEmpty());

        error.clear();
        // The diameter is stored even though building the shape fails.
        QVERIFY(!b.SetRoundDiameter(16, &error));
        QCOMPARE(error, noParent);
        QCOMPARE(b.RoundDiameter(), 16);
        QVERIFY(!b.GetBtnRgn().has_value());

        // Without a held shape a plain style needs no window.
        QVERIFY(b.SetButtonStyle(bsFlat));

        // Once placed, the same calls succeed; taken away again, removing the shape fails and keeps it.
        QWidget parent;
        b.setParent(&parent);
        // Once parented, the round style succeeds and builds its mask with the diameter 16 stored
        // earlier.
        QVERIFY(b.SetButtonStyle(bsRoundRect));
        QCOMPARE(b.mask(), RoundRectShape(TRect{0, 0, 76, 27}, 16, 16));
        b.setParent(nullptr);
        error.clear();
        // Removing a held shape also needs the parent. The call fails, and the region stays held.
        QVERIFY(!b.SetButtonStyle(bsNormal, &error));
        QCOMPARE(error, noParent);
        QVERIFY(b.GetBtnRgn().has_value());
    }

    void captionCentring_data() {
        QTest::addColumn<Step>("act");
        QTest::addColumn<bool>("vertCenter");
        QTest::addColumn<int>("topShift");
        QTest::addColumn<Repaint>("repaint");

        // Setting CaptionTop to its current value neither ends centring nor repaints.
        QTest::addRow("CaptionTop to its value")
            << Step{[](TyxButton& b) { b.SetCaptionTop(b.CaptionTop()); }} << true << 0 << Repaint::None;
        // A new CaptionTop value ends vertical centring and repaints at once. For example, top + 7
        // is read back as top + 7.
        QTest::addRow("CaptionTop to a new value")
            << Step{[](TyxButton& b) { b.SetCaptionTop(b.CaptionTop() + 7); }} << false << 7 << Repaint::AtOnce;
        // Turning centring off repaints nothing, while turning it back on repaints.
        QTest::addRow("centring off") << Step{[](TyxButton& b) { b.SetCaptionVertCenter(false); }} << false << 0
                                      << Repaint::None;
        QTest::addRow("centring on again") << Step{[](TyxButton& b) {
            b.SetCaptionVertCenter(false);
            b.SetCaptionVertCenter(true);
        }} << true << 0 << Repaint::AtOnce;
    }

    void captionCentring() {
        QFETCH(Step, act);
        QFETCH(bool, vertCenter);
        QFETCH(int, topShift);
        QFETCH(Repaint, repaint);

        QVERIFY(settle());
        // Read after settling, as the base for the expected shift.
        const int top = btn->CaptionTop();
        checkRepaint([&] { act.run(*btn); }, repaint);
        QCOMPARE(btn->CaptionVertCenter(), vertCenter);
        // CaptionTop is compared only when centring is off. Its value while centred is not
        // checked.
        if (!vertCenter)
            QCOMPARE(btn->CaptionTop(), top + topShift);
    }

    // The picture stays empty here, so painting never moves the image on its own.
    void imagePlacement_data() {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<Step>("act");
        QTest::addColumn<Repaint>("repaint");
        QTest::addColumn<bool>("vertCenter");
        QTest::addColumn<bool>("horzCenter");

        const Step none{[](TyxButton&) {}};
        // A setup step that turns horizontal centring on. It runs outside checkRepaint, so its own
        // paint is not counted.
        const Step horz{[](TyxButton& b) { b.Image()->SetHorzCenter(true); }};
        // Left set to its current value 10 keeps horizontal centring and repaints nothing.
        QTest::addRow("Left to its value")
            << horz << Step{[](TyxButton& b) { b.Image()->SetLeft(10); }} << Repaint::None << true << true;
        // A different Left value ends horizontal centring and repaints.
        QTest::addRow("Left to a new value ends horizontal centring")
            << horz << Step{[](TyxButton& b) { b.Image()->SetLeft(11); }} << Repaint::AtOnce << true << false;
        QTest::addRow("Top to its value")
            << none << Step{[](TyxButton& b) { b.Image()->SetTop(0); }} << Repaint::None << true << false;
        // A different Top value ends vertical centring. Top 0 is the current value and changes
        // nothing.
        QTest::addRow("Top to a new value ends vertical centring")
            << none << Step{[](TyxButton& b) { b.Image()->SetTop(5); }} << Repaint::AtOnce << false << false;
        // Turning either centring off repaints nothing, while turning horizontal centring on
        // repaints at once.
        QTest::addRow("VertCenter off") << none << Step{[](TyxButton& b) { b.Image()->SetVertCenter(false); }}
                                        << Repaint::None << false << false;
        QTest::addRow("HorzCenter on") << none << Step{[](TyxButton& b) { b.Image()->SetHorzCenter(true); }}
                                       << Repaint::AtOnce << true << true;
        QTest::addRow("HorzCenter off") << horz << Step{[](TyxButton& b) { b.Image()->SetHorzCenter(false); }}
                                        << Repaint::None << true << false;
        // Stretch on repaints, and Stretch off repaints nothing.
        QTest::addRow("Stretch on") << none << Step{[](TyxButton& b) { b.Image()->SetStretch(true); }}
                                    << Repaint::AtOnce << true << false;
        QTest::addRow("Stretch off") << Step{[](TyxButton& b) { b.Image()->SetStretch(true); }}
                                     << Step{[](TyxButton& b) { b.Image()->SetStretch(false); }} << Repaint::None
                                     << true << false;
        QTest::addRow("Visible off") << none << Step{[](TyxButton& b) { b.Image()->SetVisible(false); }}
                                     << Repaint::AtOnce << true << false;
        QTest::addRow("TransParent on") << none << Step{[](TyxButton& b) { b.Image()->SetTransParent(true); }}
                                        << Repaint::AtOnce << true << false;
        // TransParent set to its current false value repaints nothing.
        QTest::addRow("TransParent to its value")
            << none << Step{[](TyxButton& b) { b.Image()->SetTransParent(false); }} << Repaint::None << true << false;
    }

    void imagePlacement() {
        QFETCH(Step, setup);
        QFETCH(Step, act);
        QFETCH(Repaint, repaint);
        QFETCH(bool, vertCenter);
        QFETCH(bool, horzCenter);

        // Runs before checkRepaint. checkRepaint settles first, so the setup's own paints are
        // finished before counting starts.
        setup.run(*btn);
        checkRepaint([&] { act.run(*btn); }, repaint);
        QCOMPARE(btn->Image()->VertCenter(), vertCenter);
        QCOMPARE(btn->Image()->HorzCenter(), horzCenter);
    }

    void pictureKeepsBitmapsAndIcons_data() {
        QTest::addColumn<TGraphicKind>("kind");
        QTest::addColumn<TGraphicKind>("kept");
        QTest::addColumn<Repaint>("repaint");

        // Only bitmaps and icons are kept, each as its own kind, and both repaint. JPEG, PNG and
        // empty pictures leave no graphic and do not repaint.
        QTest::addRow("bitmap") << TGraphicKind::Bitmap << TGraphicKind::Bitmap << Repaint::AtOnce;
        QTest::addRow("icon") << TGraphicKind::Icon << TGraphicKind::Icon << Repaint::AtOnce;
        QTest::addRow("jpeg graphic") << TGraphicKind::Jpeg << TGraphicKind::None << Repaint::None;
        QTest::addRow("png graphic") << TGraphicKind::Png << TGraphicKind::None << Repaint::None;
        QTest::addRow("no graphic") << TGraphicKind::None << TGraphicKind::None << Repaint::None;
    }

    void pictureKeepsBitmapsAndIcons() {
        QFETCH(TGraphicKind, kind);
        QFETCH(TGraphicKind, kept);
        QFETCH(Repaint, repaint);

        // An invisible image keeps painting from touching the placement while the picture changes.
        btn->Image()->SetVisible(false);
        TPicture old;
        old.SetBitmap(SolidImage(3, 3, Qt::blue));
        // A 3x3 bitmap is set first. The rows that keep nothing show that it was replaced by an
        // empty picture.
        btn->Image()->SetPicture(old);

        TPicture value;
        const QImage pixels = SolidImage(8, 6, Qt::red);
        switch (kind) {
        case TGraphicKind::Bitmap:
            value.SetBitmap(pixels);
            break;
        case TGraphicKind::Icon:
            value.SetIcon(QIcon(QPixmap::fromImage(pixels)), QSize(8, 6));
            break;
        case TGraphicKind::Jpeg:
        case TGraphicKind::Png:
            // Both encoded kinds come from the same 8x6 pixels, tagged with the row's kind.
            value.SetEncoded(kind, pixels);
            break;
        case TGraphicKind::None:
            break;
        }
        checkRepaint([&] { btn->Image()->SetPicture(value); }, repaint);
        const TPicture* picture = btn->Image()->Picture();
        QCOMPARE(picture->Kind(), kept);
        // The image holds its own picture object rather than the one passed in.
        QVERIFY(picture != &value);
        if (kept != TGraphicKind::None) {
            // Kept pictures report the 8x6 size of the source pixels.
            QCOMPARE(picture->Width(), 8);
            QCOMPARE(picture->Height(), 6);
        }
    }

    void pictureFromItselfDoesNothing() {
        TPicture bitmap;
        bitmap.SetBitmap(SolidImage(4, 4, Qt::green));
        btn->Image()->SetVisible(false);
        btn->Image()->SetPicture(bitmap);
        // Passing the image's own picture back changes nothing and asks for no paint. The picture
        // stays the 4x4 bitmap.
        checkRepaint([&] { btn->Image()->SetPicture(*btn->Image()->Picture()); }, Repaint::None);
        QCOMPARE(btn->Image()->Picture()->Kind(), TGraphicKind::Bitmap);
        QCOMPARE(btn->Image()->Picture()->Width(), 4);
    }

    void imageFile_data() {
        QTest::addColumn<QString>("name");       // file name inside the temporary folder; empty = empty value
        QTest::addColumn<QByteArray>("content"); // format written under that name; "junk", or empty for none
        QTest::addColumn<bool>("ok");
        QTest::addColumn<TGraphicKind>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("keepsName");

        const QSize loaded(7, 5);
        const QSize empty(0, 0);
        const QSize previous(3, 3);
        // Files named .png, .jpeg, .jpg or .bmp in any letter case load as a 7x5 bitmap, and the
        // name is kept.
        QTest::addRow("png") << "a.png" << QByteArray("png") << true << TGraphicKind::Bitmap << loaded << true;
        QTest::addRow("Png in mixed case")
            << "b.Png" << QByteArray("png") << true << TGraphicKind::Bitmap << loaded << true;
        QTest::addRow("jpeg") << "c.jpeg" << QByteArray("jpeg") << true << TGraphicKind::Bitmap << loaded << true;
        QTest::addRow("JPG") << "d.JPG" << QByteArray("jpeg") << true << TGraphicKind::Bitmap << loaded << true;
        QTest::addRow("bmp") << "e.bmp" << QByteArray("bmp") << true << TGraphicKind::Bitmap << loaded << true;
        QTest::addRow("BMP") << "f.BMP" << QByteArray("bmp") << true << TGraphicKind::Bitmap << loaded << true;
        // Another extension is a failure that names the file; the picture stays, the name is cleared.
        QTest::addRow("gif fails") << "g.gif" << QByteArray("png") << false << TGraphicKind::Bitmap << previous
                                   << false;
        QTest::addRow("no dot fails") << "picture" << QByteArray("png") << false << TGraphicKind::Bitmap << previous
                                      << false;
        // Only the file name's own extension counts: a dot in the folder name "dir.png" does not
        // make "picture" loadable.
        QTest::addRow("dot only in the folder name fails")
            << "dir.png/picture" << QByteArray("png") << false << TGraphicKind::Bitmap << previous << false;
        // An empty value succeeds and clears the picture to no graphic at 0x0.
        QTest::addRow("empty value leaves no graphic")
            << "" << QByteArray() << true << TGraphicKind::None << empty << true;
        // When the extension is accepted but decoding or reading fails, the old 3x3 picture stays
        // and, unlike an unknown extension, the name is kept.
        QTest::addRow("png data named jpg fails")
            << "h.jpg" << QByteArray("png") << false << TGraphicKind::Bitmap << previous << true;
        QTest::addRow("undecodable png fails")
            << "i.png" << QByteArray("junk") << false << TGraphicKind::Bitmap << previous << true;
        QTest::addRow("missing file fails")
            << "missing.bmp" << QByteArray() << false << TGraphicKind::Bitmap << previous << true;
    }

    void imageFile() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(TGraphicKind, kind);
        QFETCH(QSize, size);
        QFETCH(bool, keepsName);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty name gives an empty path rather than the folder's own path.
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        if (name.contains(u'/'))
            QVERIFY(QDir(dir.path()).mkpath(name.section(u'/', 0, 0)));
        const QColor colour(200, 40, 40);
        // Writes bytes under the name that do not decode as an image.
        if (content == "junk") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\x89PNG\r\n\x1a\n not really");
        } else if (!content.isEmpty()) {
            // Saves the 7x5 image in the row's format. Rows with empty content write nothing, so
            // "missing.bmp" does not exist.
            QVERIFY(SolidImage(7, 5, colour).save(path, content.constData()));
        }

        // Hidden, as in the picture tests, so painting does not change the placement during
        // loading.
        btn->Image()->SetVisible(false);
        TPicture old;
        old.SetBitmap(SolidImage(3, 3, Qt::blue));
        btn->Image()->SetPicture(old);

        QString error;
        bool result = false;
        // With the image hidden, loading asks for no paint in any row, whether it succeeds or
        // fails.
        checkRepaint([&] { result = btn->SetImageFile(path, &error); }, Repaint::None);
        QCOMPARE(result, ok);
        // An error text is written exactly when the load fails, and it names the file's path.
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(btn->ImageFile(), keepsName ? path : QString());
        const TPicture* picture = btn->Image()->Picture();
        QCOMPARE(picture->Kind(), kind);
        QCOMPARE(QSize(picture->Width(), picture->Height()), size);
        if (ok && size == QSize(7, 5)) {
            // Reads the centre pixel (3,2) of the 7x5 image. A tolerance of 8 per channel allows
            // for the loss in JPEG encoding.
            const QColor pixel = picture->Image().pixelColor(3, 2);
            QVERIFY2(qAbs(pixel.red() - colour.red()) <= 8 && qAbs(pixel.green() - colour.green()) <= 8 &&
                         qAbs(pixel.blue() - colour.blue()) <= 8,
                     qPrintable(pixel.name()));
        }
    }

    void gradationAndParentColor_data() {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<Step>("act");
        QTest::addColumn<bool>("parentColor");
        QTest::addColumn<Repaint>("repaint");

        const auto gradation = [](bool on) { return Step{[on](TyxButton& b) { b.SetGradation(on); }}; };
        // Turning gradation off leaves ParentColor on and repaints at once.
        QTest::addRow("gradation off leaves ParentColor")
            << Step{[](TyxButton& b) { b.SetParentColor(true); }} << gradation(false) << true << Repaint::AtOnce;
        // Turning gradation on ends ParentColor.
        QTest::addRow("gradation on ends ParentColor") << Step{[](TyxButton& b) {
            b.SetGradation(false);
            b.SetParentColor(true);
        }} << gradation(true) << false << Repaint::AtOnce;
        // Gradation set to its current true value keeps ParentColor and repaints nothing.
        QTest::addRow("gradation to its value")
            << Step{[](TyxButton& b) { b.SetParentColor(true); }} << gradation(true) << true << Repaint::None;
        // Turning ParentColor on paints nothing during the call but within the next cycle. Turning
        // it off, or setting it to its current value, repaints nothing.
        QTest::addRow("ParentColor on schedules")
            << Step{[](TyxButton&) {}} << Step{[](TyxButton& b) { b.SetParentColor(true); }} << true
            << Repaint::Scheduled;
        QTest::addRow("ParentColor off repaints nothing")
            << Step{[](TyxButton& b) { b.SetParentColor(true); }} << Step{[](TyxButton& b) { b.SetParentColor(false); }}
            << false << Repaint::None;
        QTest::addRow("ParentColor to its value")
            << Step{[](TyxButton&) {}} << Step{[](TyxButton& b) { b.SetParentColor(false); }} << false << Repaint::None;
    }

    void gradationAndParentColor() {
        QFETCH(Step, setup);
        QFETCH(Step, act);
        QFETCH(bool, parentColor);
        QFETCH(Repaint, repaint);

        setup.run(*btn);
        checkRepaint([&] { act.run(*btn); }, repaint);
        QCOMPARE(btn->ParentColor(), parentColor);
    }

    void parentColourFollowsTheParent() {
        QPalette palette = form->palette();
        // Changes the form's background before ParentColor is on. The button keeps clBtnFace.
        palette.setColor(form->backgroundRole(), QColor(0x12, 0x34, 0x56));
        form->setPalette(palette);
        QVERIFY(settle());
        QCOMPARE(btn->Color(), clBtnFace);

        btn->SetParentColor(true);
        // Turning ParentColor on takes the parent's background colour at once, read back as the
        // matching RGB value.
        QCOMPARE(btn->Color(), RGB(0x12, 0x34, 0x56));

        palette.setColor(form->backgroundRole(), QColor(0x65, 0x43, 0x21));
        // A later palette change of the parent reaches the button and paints it in the next cycle.
        checkRepaint([&] { form->setPalette(palette); }, Repaint::Scheduled);
        QCOMPARE(btn->Color(), RGB(0x65, 0x43, 0x21));
        QVERIFY(btn->ParentColor());

        // Choosing a colour ends following the parent.
        btn->SetColor(clSkyBlue);
        QVERIFY(!btn->ParentColor());
        // After SetColor the button no longer follows the parent, so resetting the palette leaves
        // clSkyBlue.
        form->setPalette(QPalette());
        QCOMPARE(btn->Color(), clSkyBlue);
    }

    void parentButtonColourReachesChildButtons() {
        // A button placed inside another button, with ParentColor on, starts with the outer
        // button's clBtnFace.
        auto* child = new TyxButton(btn, QStringLiteral("inner"));
        child->SetParentColor(true);
        QCOMPARE(child->Color(), clBtnFace);
        btn->SetColor(clRed);
        // SetColor on the outer button reaches the following child at once, and the child keeps
        // ParentColor on.
        QCOMPARE(child->Color(), clRed);
        QVERIFY(child->ParentColor());

        auto* own = new TyxButton(btn, QStringLiteral("own"));
        own->SetColor(clGreen);
        btn->SetColor(clWhite);
        // A child with its own colour is not touched by the outer button's colour change.
        QCOMPARE(own->Color(), clGreen);
    }

    void push_data() {
        QTest::addColumn<bool>("from");
        QTest::addColumn<bool>("to");
        QTest::addColumn<Repaint>("repaint");
        // Any change of Push repaints at once, and setting the current value repaints nothing.
        QTest::addRow("off to on paints") << false << true << Repaint::AtOnce;
        QTest::addRow("on to off paints") << true << false << Repaint::AtOnce;
        QTest::addRow("off to off paints nothing") << false << false << Repaint::None;
        QTest::addRow("on to on paints nothing") << true << true << Repaint::None;
    }

    void push() {
        QFETCH(bool, from);
        QFETCH(bool, to);
        QFETCH(Repaint, repaint);
        // Sets the starting state before checkRepaint settles, so its paint is not counted.
        btn->SetPush(from);
        checkRepaint([&] { btn->SetPush(to); }, repaint);
        QCOMPARE(btn->Push(), to);
    }

    // Setters with a plain rule: a new value repaints at once, the same value does nothing; properties
    // written to their field never repaint.
    void plainSetters_data() {
        QTest::addColumn<Step>("act");
        QTest::addColumn<Repaint>("repaint");

        const auto row = [](const char* name, std::function<void(TyxButton&)> act, Repaint repaint) {
            // The name is passed through "%s" so it is never read as a format string.
            QTest::addRow("%s", name) << Step{std::move(act)} << repaint;
        };
        row(
            "GradBeginColor new", [](TyxButton& b) { b.SetGradBeginColor(clRed); }, Repaint::AtOnce);
        row(
            "GradBeginColor same", [](TyxButton& b) { b.SetGradBeginColor(clWhite); }, Repaint::None);
        row(
            "GradEndColor new", [](TyxButton& b) { b.SetGradEndColor(RGB(255, 117, 117)); }, Repaint::AtOnce);
        row(
            "GradEndColor same", [](TyxButton& b) { b.SetGradEndColor(clSilver); }, Repaint::None);
        row(
            "HasFocus new", [](TyxButton& b) { b.SetHasFocus(false); }, Repaint::AtOnce);
        row(
            "HasFocus same", [](TyxButton& b) { b.SetHasFocus(true); }, Repaint::None);
        row(
            "CaptionLineSpace new", [](TyxButton& b) { b.SetCaptionLineSpace(5); }, Repaint::AtOnce);
        row(
            "CaptionLineSpace same", [](TyxButton& b) { b.SetCaptionLineSpace(4); }, Repaint::None);
        row(
            "FlatFrameType new", [](TyxButton& b) { b.SetFlatFrameType(bffBump); }, Repaint::AtOnce);
        row(
            "FlatFrameType same", [](TyxButton& b) { b.SetFlatFrameType(bffFlat); }, Repaint::None);
        row(
            "line B text new", [](TyxButton& b) { b.CaptionB()->SetCaption(QStringLiteral("ON")); }, Repaint::AtOnce);
        row(
            "line B text same", [](TyxButton& b) { b.CaptionB()->SetCaption(QString()); }, Repaint::None);
        // Caption comparison is case-sensitive: "YXBUTTON1" counts as a new value against the
        // yxButton1 copied from the name in init.
        row(
            "line A text differs in case only", [](TyxButton& b) { b.CaptionA()->SetCaption("YXBUTTON1"); },
            Repaint::AtOnce);
        row(
            "line A text same", [](TyxButton& b) { b.CaptionA()->SetCaption("yxButton1"); }, Repaint::None);
        row(
            "line A alignment new", [](TyxButton& b) { b.CaptionA()->SetAlignment(taEven); }, Repaint::AtOnce);
        row(
            "line A alignment same", [](TyxButton& b) { b.CaptionA()->SetAlignment(taCenter); }, Repaint::None);
        row(
            "line A Left new", [](TyxButton& b) { b.CaptionA()->SetLeft(3); }, Repaint::AtOnce);
        row(
            "line A Right new", [](TyxButton& b) { b.CaptionA()->SetRight(3); }, Repaint::AtOnce);
        row(
            "line A Right same", [](TyxButton& b) { b.CaptionA()->SetRight(0); }, Repaint::None);
        // PsFont is stored as a copy without repainting.
        row(
            "PsFont copies only", [](TyxButton& b) { b.SetPsFont(TFont::Make("Tahoma", 11)); }, Repaint::None);
        row(
            "fields only",
            [](TyxButton& b) {
                // None of these setters repaints, even though every value here differs from the
                // default.
                b.SetCancel(true);
                b.SetModalResult(1);
                b.SetAlternative(true);
                b.SetPsGradBeginColor(clBtnFace);
                b.SetPsGradEndColor(RGB(255, 117, 117));
                b.SetPsColor(clRed);
                b.SetPartsName("part");
                b.SetActivate(false);
                b.SetGroupIndex(1);
                b.SetOn_cmd("on");
                b.SetOff_cmd("off");
                b.SetChg_text(true);
                b.SetLed_Size(10);
                b.SetLed_OnColor(clRed);
                b.SetLed_OffColor(clGreen);
            },
            Repaint::None);
    }

    void plainSetters() {
        QFETCH(Step, act);
        QFETCH(Repaint, repaint);
        checkRepaint([&] { act.run(*btn); }, repaint);
    }

    void assign_data() {
        QTest::addColumn<Attempt>("act");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Repaint>("repaint");

        // Statics outlive this data function, so the capture-free lambdas can still reach them
        // when the test rows run later.
        static TyxBtnImage otherImage(nullptr);
        static TyxBtnCaption otherCaption(nullptr);
        static TPicture picture;
        // Each refusal writes an error text naming the source type, or nil for a null source, and
        // the target type, then repaints nothing.
        QTest::addRow("caption from image")
            << Attempt{[](TyxButton& b, QString* e) { return b.CaptionA()->Assign(&otherImage, e); }}
            << QString::fromUtf8("TyxBtnImage を TyxBtnCaption に代入することはできません") << Repaint::None;
        QTest::addRow("caption from nil")
            << Attempt{[](TyxButton& b, QString* e) { return b.CaptionB()->Assign(nullptr, e); }}
            << QString::fromUtf8("nil を TyxBtnCaption に代入することはできません") << Repaint::None;
        QTest::addRow("caption from picture")
            << Attempt{[](TyxButton& b, QString* e) { return b.CaptionA()->Assign(&picture, e); }}
            << QString::fromUtf8("TPicture を TyxBtnCaption に代入することはできません") << Repaint::None;
        QTest::addRow("image from caption")
            << Attempt{[](TyxButton& b, QString* e) { return b.Image()->Assign(&otherCaption, e); }}
            << QString::fromUtf8("TyxBtnCaption を TyxBtnImage に代入することはできません") << Repaint::None;
        QTest::addRow("CaptionA setter from image")
            << Attempt{[](TyxButton& b, QString* e) { return b.SetCaptionA(&otherImage, e); }}
            << QString::fromUtf8("TyxBtnImage を TyxBtnCaption に代入することはできません") << Repaint::None;
        QTest::addRow("Image setter from nil")
            << Attempt{[](TyxButton& b, QString* e) { return b.SetImage(nullptr, e); }}
            << QString::fromUtf8("nil を TyxBtnImage に代入することはできません") << Repaint::None;
        // Assigning a default caption to line B, whose values are already equal to it, still
        // repaints.
        QTest::addRow("caption from an equal caption repaints")
            << Attempt{[](TyxButton& b, QString* e) { return b.CaptionB()->Assign(&otherCaption, e); }} << QString()
            << Repaint::AtOnce;
        // Assigning a default image through the image's own Assign repaints nothing, while the
        // button's SetImage repaints at once.
        QTest::addRow("image from image repaints nothing")
            << Attempt{[](TyxButton& b, QString* e) { return b.Image()->Assign(&otherImage, e); }} << QString()
            << Repaint::None;
        QTest::addRow("Image setter repaints")
            << Attempt{[](TyxButton& b, QString* e) { return b.SetImage(&otherImage, e); }} << QString()
            << Repaint::AtOnce;
    }

    void assign() {
        QFETCH(Attempt, act);
        QFETCH(QString, error);
        QFETCH(Repaint, repaint);

        QString reported;
        bool ok = false;
        checkRepaint([&] { ok = act.run(*btn, &reported); }, repaint);
        // Success is expected exactly when the row gives no error text, and the reported text must
        // match in both cases.
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(reported, error);
        // A failed assignment leaves everything as it was.
        if (!ok) {
            // These are the values from init: the caption copied from the name, and the default
            // image Left.
            QCOMPARE(btn->CaptionA()->Caption(), QStringLiteral("yxButton1"));
            QCOMPARE(btn->Image()->Left(), 10);
        }
    }

    void assignCopiesValues() {
        TyxBtnCaption line(nullptr);
        line.SetCaption(QStringLiteral("USB-IO"));
        line.SetAlignment(taRight);
        line.SetLeft(4);
        line.SetRight(6);
        // Every value of the line is copied into line B.
        QVERIFY(btn->SetCaptionB(&line));
        QCOMPARE(btn->CaptionB()->Caption(), QStringLiteral("USB-IO"));
        QCOMPARE(btn->CaptionB()->Alignment(), taRight);
        QCOMPARE(btn->CaptionB()->Left(), 4);
        QCOMPARE(btn->CaptionB()->Right(), 6);

        TyxBtnImage image(nullptr);
        TPicture bitmap;
        bitmap.SetBitmap(SolidImage(5, 4, Qt::red));
        image.SetPicture(bitmap);
        image.SetLeft(3);
        image.SetTop(2);
        image.SetHorzCenter(true);
        image.SetStretch(true);
        image.SetTransParent(true);
        // The source's SetTop(2) has already ended its vertical centring, and Assign carries that
        // state over.
        image.SetVisible(false);
        // Straight into the fields: Left and Top do not end the centring they come with.
        QVERIFY(btn->Image()->Assign(&image));
        TyxBtnImage* mine = btn->Image();
        QCOMPARE(mine->Left(), 3);
        QCOMPARE(mine->Top(), 2);
        QVERIFY(mine->HorzCenter());
        // VertCenter is false because it came from the source, where SetTop had turned it off.
        QVERIFY(!mine->VertCenter());
        QVERIFY(mine->Stretch());
        QVERIFY(mine->TransParent());
        QVERIFY(!mine->Visible());
        QCOMPARE(mine->Picture()->Kind(), TGraphicKind::Bitmap);
        QCOMPARE(mine->Picture()->Width(), 5);
        // The picture is copied into the button's own picture object, not shared with the source.
        QVERIFY(mine->Picture() != image.Picture());
    }

    // Painting writes some values back through the setters; a repaint asked for from inside a paint must
    // not nest, and must still happen.
    void changeDuringPaintIsServedNextCycle() {
        // Swaps in a button that can run code during its paint. A new counter is attached so
        // settle and checkRepaint watch the new button.
        delete btn;
        auto* hooked = new PaintHookButton(form.get(), QStringLiteral("hooked"));
        btn = hooked;
        paints = new TPaintCounter(btn);
        btn->show();
        QVERIFY(settle());
        int countAtChange = -1;
        int countAfterChange = -1;
        // Runs only on the first paint after it is set, recording the paint count before and after
        // a caption change made from inside the paint.
        hooked->hook = [&] {
            if (countAtChange >= 0)
                return;
            countAtChange = hooked->paints;
            btn->CaptionB()->SetCaption(QStringLiteral("changed while painting"));
            countAfterChange = hooked->paints;
        };
        btn->update();
        QTRY_VERIFY(countAtChange >= 0);
        // Equal counts show that the change made no nested paint while the first paint was
        // running.
        QCOMPARE(countAfterChange, countAtChange);
        // At least two paints past the recorded count: the one that ran the hook, plus the one
        // serving the change in a later cycle.
        QTRY_VERIFY(hooked->paints >= countAtChange + 2);
    }

    // Visible is false only for a button hidden on purpose, not for one whose window is not shown.
    void visibleMeansNotHiddenOnPurpose() {
        QWidget window;
        auto* b = new TyxButton(&window, QStringLiteral("b"));
        // A new button inside a window that has not been shown still reports Visible.
        QVERIFY(b->Visible());
        b->SetVisible(false);
        QVERIFY(!b->Visible());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Showing the window does not undo a button hidden on purpose.
        QVERIFY(!b->Visible());
        b->show();
        QVERIFY(b->Visible());
        window.hide();
        // Hiding the window keeps Visible true while Qt's isVisible turns false.
        QVERIFY(b->Visible());
        QVERIFY(!b->isVisible());
    }

    // A layout gives a button the size of a new one, and never less than its caption needs.
    void sizeHintsInALayout() {
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        auto* plain = new TyxButton(&host, QStringLiteral("plain"));
        auto* wide = new TyxButton(&host, QStringLiteral("wide"));
        const QString text = QStringLiteral("a caption line far wider than 75 pixels");
        wide->CaptionB()->SetCaption(text);
        wide->SetLed_Size(12);
        layout->addWidget(plain);
        layout->addWidget(wide);

        // The size hint is the new-button size, 75x26.
        QCOMPARE(plain->sizeHint(), QSize(75, 26));
        const QFontMetrics metrics(wide->font());
        const QSize minimum = wide->minimumSizeHint();
        // The minimum width covers the text's advance plus the LED size 12 plus 4, which comes
        // from this test's own bound.
        QVERIFY(minimum.width() >= metrics.horizontalAdvance(text) + 12 + 4);
        // The minimum height covers two text lines plus the line space between them.
        QVERIFY(minimum.height() >= 2 * metrics.height() + wide->CaptionLineSpace());

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(plain->width(), 75);
        QVERIFY(wide->width() >= minimum.width());
        // Shrinking the host to 1x1 leaves the layout unable to go below the minimum hints.
        // QTRY_VERIFY waits for the layout to apply the new size.
        host.resize(1, 1);
        QTRY_VERIFY(wide->width() >= minimum.width() && wide->height() >= minimum.height());
        QVERIFY(plain->width() >= plain->minimumSizeHint().width());
    }

    void destroyingAShapedButtonWithAPicture() {
        // A round style gives the button a held region and a mask before it is deleted together
        // with its picture.
        QVERIFY(btn->SetButtonStyle(bsRoundRect));
        TPicture bitmap;
        bitmap.SetBitmap(SolidImage(5, 4, Qt::red));
        btn->Image()->SetPicture(bitmap);
        delete btn;
        // The replacement button still copies its name into line A when it gets its first parent.
        btn = new TyxButton(form.get(), QStringLiteral("again"));
        QCOMPARE(btn->CaptionA()->Caption(), QStringLiteral("again"));
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestYxButtonModel)
#include "tst_yxbutton_model.moc"
