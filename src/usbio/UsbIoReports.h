// SPDX-License-Identifier: MIT
#pragma once

// The window's small rules, free of any window or device, so they can be checked directly. The board's reports
// are in QzProtocol.h.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// Whether a HID device with these IDs is a USB-IO board the system may drive.
bool IsUsbIoBoard(uint16_t vendorId, uint16_t productId);

// A device's line in the device list: "<product> Device VID=04D8 PID=E47B".
QString DeviceLine(const QString& productName, uint16_t vendorId, uint16_t productId);

// Case-insensitive for ASCII letters only, as saved device lines are compared; blanks at either end do not count.
bool SameDeviceLine(const QString& a, const QString& b);

// "WRITE ERROR: <text> (<code in upper-case hex>)".
QString WriteErrorMessage(const QString& errorText, uint32_t error);

// J1 from the eight values stored under "OUT PORT INI": value n shifted to bit n, low 8 bits kept.
// Values are not checked, so 3 under J1-0 sets bits 0 and 1, and -1 under J1-n sets bits n to 7.
uint8_t ComposeOutPort(const std::array<int, 8>& values);

// The watch timer period as stored under "Watch Timer": below 1 gives 5, above 10 gives 10.
int ClampWatchPeriod(int ms);

// The window's font family: the design's "ＭＳ Ｐゴシック" when installed, otherwise the first Japanese
// font found among `installed`; empty when there is none (the toolkit's default then applies).
QString ChooseWindowFontFamily(const QStringList& installed);
