// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceChangeSource.h"

#include <QString>

#include <memory>

// One event of the udev monitor, as far as deciding on it needs.
struct UdevEvent {
    QString action;    // "add", "remove", "change", "bind", ...
    QString subsystem; // "hidraw", "hid", "usb", ...
    QString devnode;   // "/dev/hidraw3"; empty for devices without a node
};

// Whether an event means that the set of HID devices changed: a hidraw node came or went. Other events of
// the same plug-in (usb, hid, input) and attribute changes do not count.
bool IsHidDeviceSetChange(const UdevEvent& event);

// Watches udev for hidraw nodes coming and going, inside the Qt event loop. Where udev cannot be reached
// (no udev daemon, a container without netlink) it stays silent and the program runs on without hot-plug.
class UdevChangeSource : public DeviceChangeSource {
    Q_OBJECT
    Q_DISABLE_COPY(UdevChangeSource)

public:
    explicit UdevChangeSource(QObject* parent = nullptr);
    ~UdevChangeSource() override;

    bool isMonitoring() const;

private:
    void receive();

    struct Private;
    std::unique_ptr<Private> d;
};
