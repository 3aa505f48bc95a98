// SPDX-License-Identifier: MIT
// Windows device notifications: which WM_DEVICECHANGE messages mean a HID device came or went, and that such a
// message sent to the source's window reaches the HID layer from the event loop. A real device's arrival cannot
// be made here; the system sends exactly these messages to the window the source registers.
#include "WinDeviceChangeSource.h"

#include <QSignalSpy>
#include <QTest>

#include <windows.h>

#include <dbt.h>

namespace {

constexpr GUID HidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// GUID_DEVINTERFACE_USB_DEVICE: the same plug-in also announces the USB device itself.
constexpr GUID UsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

DEV_BROADCAST_DEVICEINTERFACE_W Interface(const GUID& classGuid) {
    DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
    broadcast.dbcc_size = sizeof broadcast;
    broadcast.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast.dbcc_classguid = classGuid;
    return broadcast;
}

} // namespace

class WinDeviceChangeSourceTest : public QObject {
    Q_OBJECT

private slots:
    void hidInterfaceChange_data();
    void hidInterfaceChange();
    void messageToItsWindow_data();
    void messageToItsWindow();
    void othersMessagesAreLeftAlone();
    void twoSources();
};

void WinDeviceChangeSourceTest::hidInterfaceChange_data() {
    QTest::addColumn<quintptr>("event");
    QTest::addColumn<QString>("broadcast"); // "hid", "usb", "volume", "short", "none"
    QTest::addColumn<bool>("expected");
    QTest::addRow("a HID device arrived") << quintptr(DBT_DEVICEARRIVAL) << "hid" << true;
    QTest::addRow("a HID device was removed") << quintptr(DBT_DEVICEREMOVECOMPLETE) << "hid" << true;
    QTest::addRow("the USB device of the same plug-in") << quintptr(DBT_DEVICEARRIVAL) << "usb" << false;
    QTest::addRow("a volume") << quintptr(DBT_DEVICEARRIVAL) << "volume" << false;
    QTest::addRow("a removal only asked for") << quintptr(DBT_DEVICEQUERYREMOVE) << "hid" << false;
    QTest::addRow("a removal still pending") << quintptr(DBT_DEVICEREMOVEPENDING) << "hid" << false;
    QTest::addRow("the node tree changed") << quintptr(DBT_DEVNODES_CHANGED) << "none" << false;
    QTest::addRow("an arrival without its broadcast") << quintptr(DBT_DEVICEARRIVAL) << "none" << false;
    QTest::addRow("a broadcast too short for its class") << quintptr(DBT_DEVICEARRIVAL) << "short" << false;
}

void WinDeviceChangeSourceTest::hidInterfaceChange() {
    QFETCH(quintptr, event);
    QFETCH(QString, broadcast);
    QFETCH(bool, expected);
    DEV_BROADCAST_DEVICEINTERFACE_W deviceInterface = Interface(broadcast == "usb" ? UsbDeviceClass : HidClass);
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    const void* header = &deviceInterface;
    if (broadcast == "volume")
        header = &volume;
    else if (broadcast == "none")
        header = nullptr;
    else if (broadcast == "short")
        deviceInterface.dbcc_size = sizeof(DEV_BROADCAST_HDR);
    QCOMPARE(IsHidInterfaceChange(event, header), expected);
}

void WinDeviceChangeSourceTest::messageToItsWindow_data() {
    QTest::addColumn<quintptr>("event");
    QTest::addColumn<int>("changes");
    QTest::addRow("arrival") << quintptr(DBT_DEVICEARRIVAL) << 1;
    QTest::addRow("removal") << quintptr(DBT_DEVICEREMOVECOMPLETE) << 1;
    QTest::addRow("query") << quintptr(DBT_DEVICEQUERYREMOVE) << 0;
}

// Sent as the system sends it: to the window, on the thread that runs the loop. The change follows once the
// message has been answered.
void WinDeviceChangeSourceTest::messageToItsWindow() {
    QFETCH(quintptr, event);
    QFETCH(int, changes);
    WinDeviceChangeSource source;
    const HWND window = static_cast<HWND>(source.window());
    QVERIFY(window != nullptr);
    // Headless: a message-only window, which no broadcast and no enumeration of windows reaches.
    QVERIFY(GetAncestor(window, GA_PARENT) != GetDesktopWindow());
    QSignalSpy changed(&source, &DeviceChangeSource::deviceSetChanged);
    DEV_BROADCAST_DEVICEINTERFACE_W broadcast = Interface(HidClass);
    const LRESULT answer = SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&broadcast));
    QCOMPARE(answer, LRESULT(TRUE));
    QCOMPARE(changed.size(), 0);
    if (changes > 0)
        QVERIFY(changed.wait(5000));
    else
        QTest::qWait(100);
    QCOMPARE(changed.size(), changes);
}

void WinDeviceChangeSourceTest::othersMessagesAreLeftAlone() {
    WinDeviceChangeSource source;
    QSignalSpy changed(&source, &DeviceChangeSource::deviceSetChanged);
    DEV_BROADCAST_DEVICEINTERFACE_W broadcast = Interface(HidClass);
    MSG msg{};
    msg.hwnd = reinterpret_cast<HWND>(quintptr(0x1234));
    msg.message = WM_DEVICECHANGE;
    msg.wParam = DBT_DEVICEARRIVAL;
    msg.lParam = reinterpret_cast<LPARAM>(&broadcast);
    qintptr result = 0;
    QVERIFY(!source.nativeEventFilter("windows_generic_MSG", &msg, &result));
    msg.hwnd = static_cast<HWND>(source.window());
    msg.message = WM_TIMER;
    QVERIFY(!source.nativeEventFilter("windows_generic_MSG", &msg, &result));
    QTest::qWait(100);
    QCOMPARE(changed.size(), 0);
}

// The board service may make its source while another lives (a test, a restarted controller).
void WinDeviceChangeSourceTest::twoSources() {
    WinDeviceChangeSource first;
    WinDeviceChangeSource second;
    QVERIFY(first.window() != nullptr && second.window() != nullptr);
    QVERIFY(first.window() != second.window());
    QSignalSpy firstChanged(&first, &DeviceChangeSource::deviceSetChanged);
    QSignalSpy secondChanged(&second, &DeviceChangeSource::deviceSetChanged);
    DEV_BROADCAST_DEVICEINTERFACE_W broadcast = Interface(HidClass);
    SendMessageW(static_cast<HWND>(second.window()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(&broadcast));
    QVERIFY(secondChanged.wait(5000));
    QCOMPARE(firstChanged.size(), 0);
}

QTEST_GUILESS_MAIN(WinDeviceChangeSourceTest)
#include "tst_windevicechangesource.moc"
