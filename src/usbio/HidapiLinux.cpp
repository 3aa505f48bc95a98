// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"

#include "ReportDescriptor.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    uint32_t error = 0;
    if (get == nullptr || HidapiRefusesNode(path, error))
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

// hidapi 0.13 (Debian 12's) frees the handle and then writes its error into it when a node opens but does not
// answer the hidraw descriptor-size request: a crash in the program, a leak under the sanitizer. Such a node is
// refused before hidapi sees it. A node that does not open is left to hidapi, which fails safely on that (and a
// stand-in library below our layer answers for paths that are not files). A board pulled in the microseconds
// between this check and hidapi's own is still exposed; a node that stays openable after its board is gone, as
// an emulated one may, is not.
bool HidapiRefusesNode(const std::string& path, uint32_t& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int size = 0;
    const bool notHidraw = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0;
    if (notHidraw)
        error = HidapiLastError(ENODEV);
    ::close(fd);
    return notHidraw;
}

std::vector<uint8_t> HidapiBackend::reportDescriptor(const std::string& path) const {
    return ReportDescriptorOf(m_sysfsRoot, path);
}

HidReportLayout HidapiReportLayout(const QString& sysfsRoot, const std::string& path) {
    const ReportDescriptorSummary summary = ParseReportDescriptor(ReportDescriptorOf(sysfsRoot, path));
    return {summary.valid, summary.usesReportIds, CapsOf(summary)};
}
