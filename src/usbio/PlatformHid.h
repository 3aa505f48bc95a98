// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceChangeSource.h"
#include "HidBackend.h"

#include <QObject>

#include <memory>

// The udev rule shipped in packaging/linux that lets the logged-in user open the accepted boards.
inline constexpr char UdevRuleFileName[] = "70-qz-usb-io.rules";

// The platform's HID devices, followed by a simulated USB-IO board when `simulateBoard` is set.
std::unique_ptr<HidBackend> MakePlatformHidBackend(bool simulateBoard);

// Hot-plug notifications of the platform (udev on Linux, device notifications on Windows). Always usable; silent where
// the platform has none. Leave `parent` null when the source is handed to a HidDeviceController, which then owns it.
std::unique_ptr<DeviceChangeSource> MakePlatformDeviceChangeSource(QObject* parent = nullptr);
