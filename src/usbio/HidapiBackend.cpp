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

QString FromWide(const wchar_t* text) {
    return text != nullptr ? QString::fromWCharArray(text) : QString();
}

uint32_t ErrnoOr(uint32_t fallback) {
    return errno != 0 ? static_cast<uint32_t>(errno) : fallback;
}

// hidapi 0.13 (Debian 12's) frees the handle and then writes its error into it when a node opens but does not
// answer the hidraw descriptor-size request: a crash in the program, a leak under the sanitizer. Such a node is
// refused before hidapi sees it. A node that does not open is left to hidapi, which fails safely on that (and a
// stand-in library below our layer answers for paths that are not files). A board pulled in the microseconds
// between this check and hidapi's own is still exposed; a node that stays openable after its board is gone, as
// an emulated one may, is not.
bool OpensButIsNotHidraw(const std::string& path, uint32_t& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int size = 0;
    const bool notHidraw = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0;
    if (notHidraw)
        error = ErrnoOr(ENODEV);
    ::close(fd);
    return notHidraw;
}

using GetReportDescriptorFn = int (*)(hid_device*, unsigned char*, size_t);

GetReportDescriptorFn HidapiGetReportDescriptor() {
    static const auto fn = reinterpret_cast<GetReportDescriptorFn>(dlsym(RTLD_DEFAULT, "hid_get_report_descriptor"));
    return fn;
}

// Reads and writes go through two handles of the device: hidapi keeps per-handle error state that a read on
// the reader thread and a write on the main thread would otherwise both change at once.
class HidapiConnection : public HidConnection {
public:
    HidapiConnection(hid_device* writer, hid_device* reader, bool prependReportId)
        : m_writer(writer), m_reader(reader), m_prependReportId(prependReportId) {}
    ~HidapiConnection() override {
        hid_close(m_reader);
        hid_close(m_writer);
    }
    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    bool write(const uint8_t* data, size_t length, uint32_t& error) override {
        errno = 0;
        const int n = hid_write(m_writer, data, length);
        if (n < 0) {
            error = ErrnoOr(EIO);
            return false;
        }
        if (static_cast<size_t>(n) != length) {
            error = EIO;
            return false;
        }
        return true;
    }

    int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        if (capacity == 0)
            return 0;
        // A device without report IDs sends bare reports; callers always get the ID byte first.
        if (!m_prependReportId)
            return hid_read_timeout(m_reader, buffer, capacity, timeoutMs);
        const int n = hid_read_timeout(m_reader, buffer + 1, capacity - 1, timeoutMs);
        if (n <= 0)
            return n;
        buffer[0] = 0;
        return n + 1;
    }

private:
    hid_device* const m_writer;
    hid_device* const m_reader;
    const bool m_prependReportId;
};

} // namespace

HidapiBackend::HidapiBackend(QString sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {
    hid_init();
}

HidapiBackend::~HidapiBackend() {
    hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::enumerate() {
    std::vector<HidDeviceInfo> devices;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* it = list; it != nullptr; it = it->next) {
        HidDeviceInfo info;
        info.path = it->path != nullptr ? it->path : "";
        info.attributes = {it->vendor_id, it->product_id};
        info.productName = FromWide(it->product_string);
        info.serialNumber = FromWide(it->serial_number);
        devices.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return devices;
}

std::vector<uint8_t> HidapiBackend::reportDescriptor(const std::string& path) const {
    std::vector<uint8_t> descriptor = ReadSysfsReportDescriptor(m_sysfsRoot, path);
    if (!descriptor.empty())
        return descriptor;
    const GetReportDescriptorFn get = HidapiGetReportDescriptor();
    uint32_t error = 0;
    if (get == nullptr || OpensButIsNotHidraw(path, error))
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

HidCaps HidapiBackend::readCaps(const HidDeviceInfo& info) {
    return CapsOf(ParseReportDescriptor(reportDescriptor(info.path)));
}

std::unique_ptr<HidConnection> HidapiBackend::open(const HidDeviceInfo& info, uint32_t& error) {
    errno = 0;
    if (OpensButIsNotHidraw(info.path, error))
        return nullptr;
    errno = 0;
    hid_device* writer = hid_open_path(info.path.c_str());
    if (writer == nullptr) {
        error = ErrnoOr(ENODEV);
        return nullptr;
    }
    errno = 0;
    hid_device* reader = hid_open_path(info.path.c_str());
    if (reader == nullptr) {
        error = ErrnoOr(ENODEV);
        hid_close(writer);
        return nullptr;
    }
    const ReportDescriptorSummary summary = ParseReportDescriptor(reportDescriptor(info.path));
    return std::make_unique<HidapiConnection>(writer, reader, summary.valid && !summary.usesReportIds);
}
