// SPDX-License-Identifier: MIT
#include "TitleBarPanel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using TButton = TTitleBarPanel::TCaptionButton;

namespace {
// The bar's own background colour; the idle look of each button and the caption area is built from
// it.
const QColor Background(60, 60, 60);
// The caption text colour, in both the active and the inactive window.
const QColor SkyBlue(166, 202, 240);
// The glyph colour of idle buttons while the window is inactive.
const QColor Grey(128, 128, 128);

// Collects the distinct colours in the rectangle; QRect's right and bottom are inclusive, hence
// <=. Alpha is masked off so only RGB counts.
QSet<QRgb> ColoursIn(const QImage& image, const QRect& rect) {
    QSet<QRgb> colours;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
        }
    }
    return colours;
}

// When both colours are equal the set holds one entry, not two.
QSet<QRgb> Pair(const QColor& a, const QColor& b) {
    return {a.rgb() & 0xFFFFFF, b.rgb() & 0xFFFFFF};
}

// Builds the event with its global position mapped from the local one and delivers it at once,
// without the event loop.
void SendMouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}
} // namespace

class TitleBarTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void buttonLooks_data();
    void buttonLooks();
    void captionStaysSkyBlue_data();
    void captionStaysSkyBlue();
    void buttonClicks_data();
    void buttonClicks();
    void draggingMovesWindow();

private:
    void MakeInactive();
    // Renders the bar alone, converted to RGB32 so pixels compare in one format.
    QImage Grab() const { return FBar->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // FBar is owned by FWindow as its child and dies with it; the raw pointer is cleared in
    // cleanup after the window is gone.
    std::unique_ptr<QWidget> FWindow;
    std::unique_ptr<QWidget> FOther;
    TTitleBarPanel* FBar = nullptr;
};

void TitleBarTest::init() {
    // Frameless, so the panel is the only title bar. The fixed width of 659 is the width
    // captionStaysSkyBlue expects of the grabbed bar.
    FWindow = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    FWindow->setWindowTitle(QStringLiteral("QZ REMOTE SERVER V4.1"));
    FWindow->setFixedSize(659, 503);
    FWindow->move(200, 150);
    FBar = new TTitleBarPanel(FWindow.get());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FWindow->activateWindow();
    // Tests that need an active window rely on this; MakeInactive reverses it.
    QTRY_VERIFY(FWindow->isActiveWindow());
}

// The other window goes first, then the main window, which takes the bar with it.
void TitleBarTest::cleanup() {
    FOther.reset();
    FWindow.reset();
    FBar = nullptr;
}

// A second window placed clear of the first takes activation; the test waits until the first
// really lost it.
void TitleBarTest::MakeInactive() {
    FOther = std::make_unique<QWidget>();
    FOther->setGeometry(900, 700, 100, 100);
    FOther->show();
    QVERIFY(QTest::qWaitForWindowExposed(FOther.get()));
    FOther->activateWindow();
    QTRY_VERIFY(!FWindow->isActiveWindow());
}

void TitleBarTest::buttonLooks_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("mouse"); // 0 away, 1 hovering, 2 pressed
    QTest::addColumn<int>("button");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("glyph");

    const QColor yellow(255, 255, 0);
    // Each row expects exactly two colours inside the button, background and glyph, so any third
    // colour fails.
    QTest::addRow("active, close idle") << true << 0 << int(TButton::Close) << Background << QColor(Qt::white);
    QTest::addRow("active, minimise idle") << true << 0 << int(TButton::Minimise) << Background << QColor(Qt::white);
    QTest::addRow("close hovered") << true << 1 << int(TButton::Close) << QColor(Qt::black) << yellow;
    QTest::addRow("minimise hovered") << true << 1 << int(TButton::Minimise) << QColor(Qt::black) << yellow;
    QTest::addRow("close pressed") << true << 2 << int(TButton::Close) << QColor(Qt::black) << yellow;
    QTest::addRow("minimise pressed") << true << 2 << int(TButton::Minimise) << QColor(Qt::black) << yellow;
    QTest::addRow("inactive, close") << false << 0 << int(TButton::Close) << Background << Grey;
    QTest::addRow("inactive, minimise") << false << 0 << int(TButton::Minimise) << Background << Grey;
    // Hovering gives the same black and yellow look in an inactive window as in an active one.
    QTest::addRow("inactive, close hovered") << false << 1 << int(TButton::Close) << QColor(Qt::black) << yellow;
}

void TitleBarTest::buttonLooks() {
    QFETCH(bool, active);
    QFETCH(int, mouse);
    QFETCH(int, button);
    QFETCH(QColor, background);
    QFETCH(QColor, glyph);

    if (!active) {
        MakeInactive();
    }
    const auto target = TButton(button);
    const auto other = target == TButton::Close ? TButton::Minimise : TButton::Close;
    const QPoint at = FBar->ButtonRect(target).center();
    if (mouse == 1) {
        // A move with no button held counts as hovering.
        SendMouse(FBar, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    } else if (mouse == 2) {
        SendMouse(FBar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    }

    const QImage image = Grab();
    QCOMPARE(ColoursIn(image, FBar->ButtonRect(target)), Pair(background, glyph));
    // The other button keeps the plain look of the window's state.
    QCOMPARE(ColoursIn(image, FBar->ButtonRect(other)), Pair(Background, active ? QColor(Qt::white) : Grey));

    if (mouse == 2) {
        // Released away from the button: nothing happens and the look goes back.
        SendMouse(FBar, QEvent::MouseButtonRelease, QPoint(300, 30), Qt::LeftButton, Qt::NoButton);
        QVERIFY(FWindow->isVisible());
        QCOMPARE(FBar->HotButton(), TButton::None);
    }
    if (mouse == 1) {
        // Leave clears the hover, and the button goes back to the idle look of the window's state.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(FBar, &leave);
        QCOMPARE(ColoursIn(Grab(), FBar->ButtonRect(target)), Pair(Background, active ? QColor(Qt::white) : Grey));
    }
}

void TitleBarTest::captionStaysSkyBlue_data() {
    QTest::addColumn<bool>("active");
    QTest::addRow("active window") << true;
    QTest::addRow("inactive window") << false;
}

void TitleBarTest::captionStaysSkyBlue() {
    QFETCH(bool, active);
    if (!active) {
        MakeInactive();
    }
    const QImage image = Grab();
    QCOMPARE(image.size(), QSize(659, 58));
    // From the left edge up to the minimise button, over the bar's full height of 58.
    const QRect captionArea(0, 0, FBar->ButtonRect(TButton::Minimise).left(), 58);
    const QSet<QRgb> colours = ColoursIn(image, captionArea);
    QVERIFY(colours.contains(SkyBlue.rgb() & 0xFFFFFF));
    QVERIFY(colours.contains(Background.rgb() & 0xFFFFFF));
    // Nothing but the caption's blue blended into the background.
    for (QRgb c : colours) {
        // Every colour lies between Background (60, 60, 60) and SkyBlue (166, 202, 240) on red and
        // blue, as antialiased text blended into the background does; green is not checked.
        QVERIFY(qRed(c) >= 60 && qRed(c) <= 166);
        QVERIFY(qBlue(c) >= 60 && qBlue(c) <= 240);
    }
    // Both corners of the bar outside the text are the bar's background.
    QCOMPARE(QColor(image.pixel(1, 1)), Background);
    QCOMPARE(QColor(image.pixel(1, 56)), Background);
}

void TitleBarTest::buttonClicks_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("minimised");

    // A click needs press and release on the same button; a release elsewhere neither closes nor
    // minimises.
    QTest::addRow("close clicked") << int(TButton::Close) << true << true << false;
    QTest::addRow("minimise clicked") << int(TButton::Minimise) << true << false << true;
    QTest::addRow("close pressed, released outside") << int(TButton::Close) << false << false << false;
    QTest::addRow("minimise pressed, released outside") << int(TButton::Minimise) << false << false << false;
}

void TitleBarTest::buttonClicks() {
    QFETCH(int, button);
    QFETCH(bool, releaseInside);
    QFETCH(bool, closed);
    QFETCH(bool, minimised);

    const QPoint at = FBar->ButtonRect(TButton(button)).center();
    const QPoint releaseAt = releaseInside ? at : QPoint(300, 30);
    // The press alone makes the button hot; the action waits for the release.
    QTest::mousePress(FBar, Qt::LeftButton, {}, at);
    QCOMPARE(FBar->HotButton(), TButton(button));
    QTest::mouseRelease(FBar, Qt::LeftButton, {}, releaseAt);
    // Closing shows as the window no longer visible; QTRY waits for it.
    QTRY_COMPARE(!FWindow->isVisible(), closed);
    QTRY_COMPARE(FWindow->isMinimized(), minimised);
    // A press that started on a button never drags the window.
    QCOMPARE(FWindow->pos(), QPoint(200, 150));
}

// (100, 20) is on the caption, not on a button, so no button becomes hot and the press may start a
// drag.
void TitleBarTest::draggingMovesWindow() {
    const QPoint start(100, 20);
    SendMouse(FBar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(FBar->HotButton(), TButton::None);
    // The offscreen platform has no system move, so the bar follows the cursor itself.
    const QPoint globalStart = FBar->mapToGlobal(start);
    // Left button held, moved by (50, 40): the window goes from (200, 150) to (250, 190).
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(50, 40)), QPointF(globalStart + QPoint(50, 40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(FBar, &move);
    QTRY_COMPARE(FWindow->pos(), QPoint(250, 190));
    SendMouse(FBar, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    // After the release, further moves leave the window where it is.
    const QPoint after = FWindow->pos();
    SendMouse(FBar, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    QCOMPARE(FWindow->pos(), after);
    QVERIFY(FWindow->isVisible());
}

QTEST_MAIN(TitleBarTest)
#include "tst_titlebar.moc"
