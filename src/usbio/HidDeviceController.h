// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceChangeSource.h"
#include "HidBackend.h"
#include "HidDevice.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Keeps the list of plugged-in HID devices and lends them out (check-out / check-in).
// Fires OnDeviceChange once when the event loop first runs, then after every change of the device set;
// a change that arrives while OnDeviceChange runs is dropped. A device keeps its object for as long as
// it stays plugged in; an unplugged device's object is freed when it is checked in (at once if it is not
// checked out).
class HidDeviceController : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(HidDeviceController)

public:
    HidDeviceController(std::unique_ptr<HidBackend> backend, std::unique_ptr<DeviceChangeSource> source,
                        QObject* parent = nullptr);
    // Stops every reader and frees every device.
    ~HidDeviceController() override;

    // Called for each plugged-in device in list order, with its position; returning false stops the walk.
    std::function<bool(HidDevice* dev, int idx)> OnEnumerate;
    std::function<void()> OnDeviceChange;

    void Enumerate();
    // Reserves the device at `idx`. False, with `dev` none, when `idx` is out of range or the device is
    // checked out already. Restarts the device's reader when it has an input handler.
    bool CheckOutByIndex(HidDevice*& dev, int idx);
    // Stops the device's reader (its handler stays), closes it and gives it back; frees it at once when it
    // has been unplugged. Does nothing for none; `dev` becomes none.
    void CheckIn(HidDevice*& dev);

    int Count() const;

    // Runs the device check, as a change notification would, once the current event is over: for a device
    // found gone by other means than a notification. Requests made before it runs make one check.
    void CheckDevicesSoon();

private:
    void deviceChanged();
    // Brings the list in line with the backend's devices, keeping the objects of those still present.
    void rebuild();

    struct Private;
    std::unique_ptr<Private> d;
};
