// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"

#include <windows.h>

// MinGW's HID class headers declare the functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Query access only: the lengths are readable while another program has the device open, and without rights to
// read or write it.
struct DeviceHandle {
    explicit DeviceHandle(const std::string& path)
        : handle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {
    }
    ~DeviceHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    const HANDLE handle;
};

template <typename Caps, typename Query>
bool AnyReportId(HIDP_REPORT_TYPE type, USHORT count, PHIDP_PREPARSED_DATA data, Query query) {
    if (count == 0)
        return false;
    std::vector<Caps> caps(count);
    if (query(type, caps.data(), &count, data) != HIDP_STATUS_SUCCESS)
        return false;
    for (USHORT i = 0; i < count; ++i) {
        if (caps[i].ReportID != 0)
            return true;
    }
    return false;
}

} // namespace

uint32_t HidapiLastError(uint32_t fallback) {
    switch (GetLastError()) {
    // Windows gives every user access to HID devices: a refusal means another program holds the board.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
        return ENODEV;
    default:
        return fallback;
    }
}

// Windows' HID class driver opens only what it knows as a HID device.
bool HidapiRefusesNode(const std::string&, uint32_t&) {
    return false;
}

HidReportLayout HidapiReportLayout(const QString&, const std::string& path) {
    const DeviceHandle device(path);
    if (device.handle == INVALID_HANDLE_VALUE)
        return {};
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(device.handle, &data))
        return {};
    const std::unique_ptr<std::remove_pointer_t<PHIDP_PREPARSED_DATA>, decltype(&HidD_FreePreparsedData)> guard(
        data, &HidD_FreePreparsedData);
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data, &caps) != HIDP_STATUS_SUCCESS)
        return {};
    HidReportLayout layout;
    layout.valid = true;
    // Windows counts the report ID byte in both lengths, as our callers do, also where the device has no IDs.
    layout.caps = {caps.InputReportByteLength, caps.OutputReportByteLength};
    layout.usesReportIds =
        AnyReportId<HIDP_BUTTON_CAPS>(HidP_Input, caps.NumberInputButtonCaps, data, HidP_GetButtonCaps) ||
        AnyReportId<HIDP_VALUE_CAPS>(HidP_Input, caps.NumberInputValueCaps, data, HidP_GetValueCaps) ||
        AnyReportId<HIDP_BUTTON_CAPS>(HidP_Output, caps.NumberOutputButtonCaps, data, HidP_GetButtonCaps) ||
        AnyReportId<HIDP_VALUE_CAPS>(HidP_Output, caps.NumberOutputValueCaps, data, HidP_GetValueCaps);
    return layout;
}
