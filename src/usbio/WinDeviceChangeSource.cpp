// SPDX-License-Identifier: MIT
#include "WinDeviceChangeSource.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <windows.h>

#include <dbt.h>

namespace {

// The device interface class of HID devices (GUID_DEVINTERFACE_HID).
constexpr GUID HidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One class name for the whole process: every source that falls back to a message-only window
// shares this registration.
constexpr wchar_t WindowClassName[] = L"QzRemoteDeviceChangeWindow";

// Wraps each message as a MSG and sends it through the source's nativeEventFilter, the same path
// Qt's native filter uses. With no source attached (GWLP_USERDATA still or again zero), or when
// the filter declines, the default procedure answers.
LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* source = reinterpret_cast<WinDeviceChangeSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (source != nullptr) {
        MSG msg{};
        msg.hwnd = window;
        msg.message = message;
        msg.wParam = wParam;
        msg.lParam = lParam;
        qintptr result = 0;
        if (source->nativeEventFilter(QByteArrayLiteral("windows_generic_MSG"), &msg, &result))
            return static_cast<LRESULT>(result);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Creates a window parented to HWND_MESSAGE: it receives messages but is never shown. Returns null
// when registration fails for any reason other than an earlier registration, or when creation
// fails.
HWND MakeMessageWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = MessageWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClassName;
    // A second source finds the class registered already.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExW(0, WindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

} // namespace

// Only arrival and complete removal count. The size is checked before the cast so that a shorter
// broadcast is never read as the larger interface structure.
bool IsHidInterfaceChange(quintptr wParam, const void* broadcast) {
    if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)
        return false;
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(broadcast);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return false;
    const auto* deviceInterface = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(broadcast);
    return IsEqualGUID(deviceInterface->dbcc_classguid, HidInterfaceClass);
}

struct WinDeviceChangeSource::Private {
    std::unique_ptr<QWindow> qtWindow; // with the Windows platform plugin
    HWND window = nullptr;
    bool ownWindow = false; // the message-only window, destroyed with us
    HDEVNOTIFY registration = nullptr;
};

// On the Qt path the filter is installed application-wide, so nativeEventFilter must drop messages
// for other windows. On the fallback path `this` is stored in the window so that MessageWindowProc
// can find it.
WinDeviceChangeSource::WinDeviceChangeSource(QObject* parent) : DeviceChangeSource(parent), d(new Private) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
        QGuiApplication::platformName() == QLatin1String("windows")) {
        // Never shown; winId() makes its native window.
        d->qtWindow = std::make_unique<QWindow>();
        d->window = reinterpret_cast<HWND>(d->qtWindow->winId());
        QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
        d->window = MakeMessageWindow();
        d->ownWindow = d->window != nullptr;
        if (d->ownWindow)
            SetWindowLongPtrW(d->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // With no window nothing is registered, and isMonitoring() stays false.
    if (d->window == nullptr)
        return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = HidInterfaceClass;
    d->registration = RegisterDeviceNotificationW(d->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Unregisters before destroying the window. The user-data pointer is cleared first, so messages
// sent during DestroyWindow reach DefWindowProcW rather than a dying object. The application may
// already be gone when the filter is removed.
WinDeviceChangeSource::~WinDeviceChangeSource() {
    if (d->registration != nullptr)
        UnregisterDeviceNotification(d->registration);
    if (d->ownWindow) {
        SetWindowLongPtrW(d->window, GWLP_USERDATA, 0);
        DestroyWindow(d->window);
    }
    if (d->qtWindow && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WinDeviceChangeSource::isMonitoring() const {
    return d->registration != nullptr;
}

void* WinDeviceChangeSource::window() const {
    return d->window;
}

// Any WM_DEVICECHANGE addressed to our window is consumed, including non-HID ones, but only a HID
// change queues deviceSetChanged. A queued call runs after the message has been answered.
bool WinDeviceChangeSource::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType != "windows_generic_MSG" || message == nullptr)
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->hwnd != d->window || d->window == nullptr || msg->message != WM_DEVICECHANGE)
        return false;
    if (IsHidInterfaceChange(msg->wParam, reinterpret_cast<const void*>(msg->lParam)))
        QMetaObject::invokeMethod(this, &DeviceChangeSource::deviceSetChanged, Qt::QueuedConnection);
    // Device events are answered TRUE: nothing here refuses a removal.
    if (result != nullptr)
        *result = TRUE;
    return true;
}
