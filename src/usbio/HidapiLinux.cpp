// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"

#include "ReportDescriptor.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <dlfcn.h>

namespace {

using GetReportDescriptorFn = int (*)(hid_device*, unsigned char*, size_t);

GetReportDescriptorFn HidapiGetReportDescriptor() {
    static const auto fn = reinterpret_cast<GetReportDescriptorFn>(dlsym(RTLD_DEFAULT, "hid_get_report_descriptor"));
    return fn;
}

std::vector<uint8_t> ReportDescriptorOf(const QString& sysfsRoot, const std::string& path) {
    std::vector<uint8_t> descriptor = ReadSysfsReportDescriptor(sysfsRoot, path);
    if (!descriptor.empty())
        return descriptor;
    const GetReportDescriptorFn get = HidapiGetReportDescriptor();
    if (get == nullptr)
        return {};
    hid_device* dev = hid_open_path(path.c_str());
    if (dev == nullptr)
        return {};
    descriptor.resize(HID_API_MAX_REPORT_DESCRIPTOR_SIZE);
    const int n = get(dev, descriptor.data(), descriptor.size());
    hid_close(dev);
    descriptor.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return descriptor;
}

} // namespace

uint32_t HidapiLastError(uint32_t fallback) {
    return errno != 0 ? static_cast<uint32_t>(errno) : fallback;
}

std::vector<uint8_t> HidapiBackend::reportDescriptor(const std::string& path) const {
    return ReportDescriptorOf(m_sysfsRoot, path);
}

HidReportLayout HidapiReportLayout(const QString& sysfsRoot, const std::string& path) {
    const ReportDescriptorSummary summary = ParseReportDescriptor(ReportDescriptorOf(sysfsRoot, path));
    return {summary.valid, summary.usesReportIds, CapsOf(summary)};
}
