// SPDX-License-Identifier: MIT
#include "TColor.h"

#include <iterator>

namespace {

struct SystemEntry {
    bool fromPalette;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QRgb fixed;
};

constexpr SystemEntry Role(QPalette::ColorRole role) {
    return {true, QPalette::Active, role, 0};
}

constexpr SystemEntry DisabledRole(QPalette::ColorRole role) {
    return {true, QPalette::Disabled, role, 0};
}

constexpr SystemEntry Fixed(QRgb rgb) {
    return {false, QPalette::Active, QPalette::NoRole, rgb};
}

// The system colour indexes. What a widget palette knows (faces, 3-D edges, text, selection, tool tips)
// comes from the palette so the buttons follow the desktop theme; window-manager colours (captions,
// borders, desktop) have no palette role and keep the classic desktop defaults.
constexpr SystemEntry SystemColors[] = {
    Fixed(qRgb(200, 200, 200)),      // 0 scroll bar
    Fixed(qRgb(0, 0, 0)),            // 1 desktop
    Fixed(qRgb(153, 180, 209)),      // 2 active caption
    Fixed(qRgb(191, 205, 219)),      // 3 inactive caption
    Role(QPalette::Window),          // 4 menu
    Role(QPalette::Base),            // 5 window
    Fixed(qRgb(100, 100, 100)),      // 6 window frame
    Role(QPalette::WindowText),      // 7 menu text
    Role(QPalette::WindowText),      // 8 window text
    Fixed(qRgb(0, 0, 0)),            // 9 caption text
    Fixed(qRgb(180, 180, 180)),      // 10 active border
    Fixed(qRgb(244, 247, 252)),      // 11 inactive border
    Fixed(qRgb(171, 171, 171)),      // 12 application workspace
    Role(QPalette::Highlight),       // 13 highlight
    Role(QPalette::HighlightedText), // 14 highlighted text
    Role(QPalette::Button),          // 15 button face
    Role(QPalette::Dark),            // 16 button shadow
    DisabledRole(QPalette::Text),    // 17 grey text
    Role(QPalette::ButtonText),      // 18 button text
    Fixed(qRgb(0, 0, 0)),            // 19 inactive caption text
    Role(QPalette::Light),           // 20 button highlight
    Role(QPalette::Shadow),          // 21 3-D dark shadow
    Role(QPalette::Midlight),        // 22 3-D light
    Role(QPalette::ToolTipText),     // 23 info text
    Role(QPalette::ToolTipBase),     // 24 info background
    Fixed(qRgb(0, 0, 0)),            // 25 unused
    Role(QPalette::Link),            // 26 hot light
    Fixed(qRgb(185, 209, 234)),      // 27 active caption gradient
    Fixed(qRgb(215, 228, 242)),      // 28 inactive caption gradient
    Role(QPalette::Highlight),       // 29 menu highlight
    Role(QPalette::Window),          // 30 menu bar
};

} // namespace

QColor ColorToRGB(TColor color, const QPalette& palette) {
    if (IsSystemColor(color)) {
        const auto index = static_cast<size_t>(static_cast<uint32_t>(color) & 0xFFu);
        if (index >= std::size(SystemColors))
            return QColor(Qt::black);
        const SystemEntry& entry = SystemColors[index];
        if (entry.fromPalette)
            return palette.color(entry.group, entry.role);
        return QColor(entry.fixed);
    }
    const auto value = static_cast<uint32_t>(color);
    return QColor(int(value & 0xFFu), int((value >> 8) & 0xFFu), int((value >> 16) & 0xFFu));
}

TColor QColorToTColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return RGB(uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()));
}
