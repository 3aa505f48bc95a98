// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Tells when the set of HID devices may have changed (a device arrived or left).
// Linux: a udev monitor on the hidraw subsystem; Windows: device notifications for the HID interface class;
// tests fire it by hand.
class DeviceChangeSource : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DeviceChangeSource)

public:
    explicit DeviceChangeSource(QObject* parent = nullptr) : QObject(parent) {}
    ~DeviceChangeSource() override = default;

signals:
    void deviceSetChanged();
};
