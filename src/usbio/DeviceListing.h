// SPDX-License-Identifier: MIT
#pragma once

// The device list for a station without a display: the lines the board window would show, with what identifies
// each device, and the choice of a board by its line or by its USB identity.

#include "HidBackend.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TListedDevice {
    QString Line; // as the board window lists it
    HidDeviceInfo Info;
    bool Accepted = false; // a USB-IO board the server takes into use
};

// The HID devices present, in the order of the board window's list.
std::vector<TListedDevice> ListDevices(HidBackend& backend);

// One line of --list-devices: the device line, then tab-separated its VID:PID, its serial number, its path and
// whether the board is accepted.
QString ListingLine(const TListedDevice& device);

// The first device that `text` names: its device line by the window's rule (letter case and blanks at either end
// do not count), or VID:PID or VID:PID:serial with hexadecimal IDs. -1 when none does.
int FindDevice(const std::vector<TListedDevice>& devices, const QString& text);
