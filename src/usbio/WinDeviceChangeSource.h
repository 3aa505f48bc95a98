// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceChangeSource.h"

#include <QAbstractNativeEventFilter>

#include <memory>

// Whether one WM_DEVICECHANGE message means that the set of HID devices changed: an interface of the HID class
// arrived or was removed. `wParam` is the message's event, `broadcast` its lParam (a DEV_BROADCAST_HDR, may be
// null). Node-tree changes, queries and other classes do not count.
bool IsHidInterfaceChange(quintptr wParam, const void* broadcast);

// Windows device notifications for the HID interface class, inside the Qt event loop. The notifications go to a
// window of ours: with the Windows platform plugin a hidden Qt window, whose messages reach us through Qt's
// native event filter; headless (or off screen) a message-only window, whose procedure hands them to the same
// filter. Where notifications cannot be registered it stays silent and the program runs on without hot-plug.
class WinDeviceChangeSource : public DeviceChangeSource, public QAbstractNativeEventFilter {
    Q_OBJECT
    Q_DISABLE_COPY(WinDeviceChangeSource)

public:
    explicit WinDeviceChangeSource(QObject* parent = nullptr);
    ~WinDeviceChangeSource() override;

    bool isMonitoring() const;
    // The window the notifications are addressed to (its HWND); null when none could be made.
    void* window() const;

    // Takes WM_DEVICECHANGE messages addressed to window(); deviceSetChanged follows from the event loop, so that
    // the devices are listed after the message has been answered.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
