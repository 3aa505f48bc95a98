// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <QString>

// The platform's HID devices through hidapi (hidraw on Linux). Report lengths come from each device's report
// descriptor: from sysfs, else through hidapi itself when the library offers hid_get_report_descriptor
// (hidapi 0.14 and later, looked up at run time so that 0.13 still links).
class HidapiBackend : public HidBackend {
public:
    // `sysfsRoot` is where sysfs is mounted; tests point it at a folder of their own.
    explicit HidapiBackend(QString sysfsRoot = QStringLiteral("/sys"));
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> enumerate() override;
    HidCaps readCaps(const HidDeviceInfo& info) override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& info, uint32_t& error) override;

    // The device's report descriptor: sysfs first (readable without access to the device), then hidapi.
    std::vector<uint8_t> reportDescriptor(const std::string& path) const;

private:
    const QString m_sysfsRoot;
};
