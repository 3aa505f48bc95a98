// SPDX-License-Identifier: MIT
#pragma once

// The board's settings file, USB_IO.ini: read with one parse of the file and written with one replace.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The board window's settings file, in the settings folder.
inline constexpr char UsbIoSettingsFileName[] = "USB_IO.ini";

struct TUsbIoSettings {
    static constexpr int DefaultWatchPeriod = 5;

    int Top = 0;
    int Left = 0;
    // The device line of the board chosen and saved by the user; empty when none.
    QString CurrentDevice;
    // Its serial number, which tells boards with the same line apart; empty in files saved before it was kept.
    QString CurrentSerial;
    // The bit names shown beside the selectors; "J1-n" and "J2-n" unless renamed.
    std::array<QString, 8> J1Labels;
    std::array<QString, 4> J2Labels;
    // J1 as stored under "OUT PORT INI", the key line already released.
    uint8_t OutPortJ1 = 0;
    // The watch timer period, clamped to 1..10 ms.
    int InTimer = DefaultWatchPeriod;

    TUsbIoSettings();
};

// Why the file could not be read when it exists but is unreadable (the defaults then apply); empty otherwise.
TUsbIoSettings ReadUsbIoSettings(const QString& iniFile, QString* readProblem = nullptr);

// Writes every value with one replace of the file, so a program killed meanwhile leaves the old file or the new
// one. The chosen device is written only when `saveCurrentDevice` is set: only the user's "保存" changes it.
// False with the reason in `error`.
bool WriteUsbIoSettings(const QString& iniFile, const TUsbIoSettings& settings, bool saveCurrentDevice,
                        QString* error = nullptr);
