// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <QString>

// What reading and writing a device needs to know beyond its path: its report lengths and whether its reports
// carry an ID byte.
struct HidReportLayout {
    bool valid = false;
    bool usesReportIds = false;
    HidCaps caps;
};

// The platform half of the hidapi backend (HidapiLinux.cpp, HidapiWin.cpp): the device's report layout, and the
// error code (errno values) of a hidapi call that has just failed.
HidReportLayout HidapiReportLayout(const QString& sysfsRoot, const std::string& path);
uint32_t HidapiLastError(uint32_t fallback);
// A node hidapi must not be given (its error code in error): see HidapiLinux.cpp.
bool HidapiRefusesNode(const std::string& path, uint32_t& error);

// The platform's HID devices through hidapi (hidraw on Linux, the HID class driver on Windows). On Linux the
// report lengths come from each device's report descriptor: from sysfs, else through hidapi itself when the
// library offers hid_get_report_descriptor (hidapi 0.14 and later, looked up at run time so that 0.13 still links).
// On Windows they come from the HID class driver's parsed view of the descriptor.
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

#ifndef _WIN32
    // The device's report descriptor: sysfs first (readable without access to the device), then hidapi.
    std::vector<uint8_t> reportDescriptor(const std::string& path) const;
#endif

private:
    const QString m_sysfsRoot;
};
