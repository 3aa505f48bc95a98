// SPDX-License-Identifier: MIT
#pragma once

// Small value types shared by the button and whoever handles its events.

#include "TColor.h"

#include <QChar>
#include <QFlags>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

// Each flag is its own bit, so any of them combine in one TShiftState. They are independent of
// Qt's modifier and button values.
enum TShiftStateFlag {
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
    ssDouble = 1 << 6,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// Keyboard modifiers and held mouse buttons as one shift state.
inline TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    // Maps modifiers and buttons flag by flag. ssDouble is never set here, so a caller must add it
    // for double clicks.
    TShiftState shift;
    shift.setFlag(ssShift, modifiers.testFlag(Qt::ShiftModifier));
    shift.setFlag(ssAlt, modifiers.testFlag(Qt::AltModifier));
    shift.setFlag(ssCtrl, modifiers.testFlag(Qt::ControlModifier));
    shift.setFlag(ssLeft, buttons.testFlag(Qt::LeftButton));
    shift.setFlag(ssRight, buttons.testFlag(Qt::RightButton));
    shift.setFlag(ssMiddle, buttons.testFlag(Qt::MiddleButton));
    return shift;
}

using TNotifyEvent = std::function<void(QObject* sender)>;
using TMouseMoveEvent = std::function<void(QObject* sender, TShiftState shift, int X, int Y)>;
using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton button, TShiftState shift, int X, int Y)>;
using TKeyEvent = std::function<void(QObject* sender, int& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

using TModalResult = int32_t;
// Zero is the modal result that means none.
inline constexpr TModalResult mrNone = 0;

// Client pixels; Right and Bottom are exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    // As Right is exclusive, {2, 5, 12, 15} is 10 wide and 10 high.
    constexpr int32_t Width() const { return Right - Left; }
    constexpr int32_t Height() const { return Bottom - Top; }
    // Compares all four edges, so equal sizes at different places differ.
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// A font with its own text colour; the size is a pixel height.
struct TFont {
    QFont Font;
    TColor Color = clWindowText;

    // Sets a pixel size rather than a point size, so Height reads back the given value. For a
    // QFont sized in points, pixelSize returns -1.
    static TFont Make(const QString& family, int pixelHeight, TColor color = clWindowText) {
        QFont font(family);
        font.setPixelSize(pixelHeight);
        return {font, color};
    }
    int Height() const { return Font.pixelSize(); }
    void SetHeight(int pixelHeight) { Font.setPixelSize(pixelHeight); }
    // The colour counts as well: the same font in another colour is unequal.
    friend bool operator==(const TFont& a, const TFont& b) { return a.Font == b.Font && a.Color == b.Color; }
};
