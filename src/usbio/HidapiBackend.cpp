// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <cerrno>

namespace {

// A null wide string, as hidapi gives for a missing product or serial string, becomes an empty
// QString.
QString FromWide(const wchar_t* text) {
    return text != nullptr ? QString::fromWCharArray(text) : QString();
}

// Reads and writes go through two handles of the device: hidapi keeps per-handle error state that a read on
// the reader thread and a write on the main thread would otherwise both change at once.
class HidapiConnection : public HidConnection {
public:
    // Owns both handles it is given by open() and closes them in its destructor, reader first.
    HidapiConnection(hid_device* writer, hid_device* reader, bool prependReportId)
        : m_writer(writer), m_reader(reader), m_prependReportId(prependReportId) {}
    ~HidapiConnection() override {
        hid_close(m_reader);
        hid_close(m_writer);
    }
    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    bool write(const uint8_t* data, size_t length, uint32_t& error) override {
        // errno is cleared first so HidapiLastError sees only this write's error, and falls back
        // to EIO otherwise.
        errno = 0;
        const int n = hid_write(m_writer, data, length);
        if (n < 0) {
            error = HidapiLastError(EIO);
            return false;
        }
        // A short write also fails with EIO: only part of the report went out.
        if (static_cast<size_t>(n) != length) {
            error = EIO;
            return false;
        }
        return true;
    }

    int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        // Returning early also keeps capacity - 1 below from wrapping around.
        if (capacity == 0)
            return 0;
        // A device without report IDs sends bare reports; callers always get the ID byte first.
        if (!m_prependReportId)
            return hid_read_timeout(m_reader, buffer, capacity, timeoutMs);
        // The report lands one byte in and a zero ID goes in front, so 8 bytes from the device
        // return 9; a timeout (0) or error (-1) passes through as is.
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
    // Zero vendor and product IDs list every HID device; each entry is copied out before the list
    // is freed.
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

HidCaps HidapiBackend::readCaps(const HidDeviceInfo& info) {
    return HidapiReportLayout(m_sysfsRoot, info.path).caps;
}

std::unique_ptr<HidConnection> HidapiBackend::open(const HidDeviceInfo& info, uint32_t& error) {
    // A refused node leaves its code in error from HidapiRefusesNode.
    if (HidapiRefusesNode(info.path, error))
        return nullptr;
    errno = 0;
    hid_device* writer = hid_open_path(info.path.c_str());
    if (writer == nullptr) {
        error = HidapiLastError(ENODEV);
        return nullptr;
    }
    errno = 0;
    hid_device* reader = hid_open_path(info.path.c_str());
    // When the second handle fails, the first is closed, so a failed open leaves nothing open.
    if (reader == nullptr) {
        error = HidapiLastError(ENODEV);
        hid_close(writer);
        return nullptr;
    }
    const HidReportLayout layout = HidapiReportLayout(m_sysfsRoot, info.path);
    // The ID byte is added on reads only when the descriptor parsed and has no IDs; with an
    // invalid layout, reports pass through as the device sends them.
    return std::make_unique<HidapiConnection>(writer, reader, layout.valid && !layout.usesReportIds);
}
