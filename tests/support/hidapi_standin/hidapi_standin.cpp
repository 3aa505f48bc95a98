// SPDX-License-Identifier: MIT
// A stand-in for the hidapi library (hidraw flavour, same soname) that tests load through LD_LIBRARY_PATH in
// place of the real one, so that the program's own hidapi backend runs against a USB-IO board without
// hardware. Written from hidapi's public API.
//
// The board: one device, VID 0x1352 PID 0x0120, product "USB-IO", serial "STANDIN1", path
// "standin:usb-io". Its report descriptor (vendor page, 64-byte input and output reports, no report IDs) is
// served through hid_get_report_descriptor, the call hidapi 0.14 added; sysfs has no node of that name, so
// the backend finds the report lengths there (65 and 65 with the report ID byte).
//
// Writes: a report must start with report ID 0 and be at most 65 bytes (else -1 with errno EPIPE, as a board
// without report IDs stalls). The port write 00 20 01 J1 sets J1. Every accepted write is answered with one
// input report, delivered to every open handle as hidraw does: 64 bytes, no report ID byte, data byte 0 the
// command, 1 = J1, 2 = J2 (0x0F).
//
// Log: when QZ_HIDAPI_STANDIN_LOG names a file, each event is appended to it as one line and the file is
// closed again at once:
//   open standin:usb-io
//   write 00 20 01 81 00 00 ...      (every byte written, two hex digits each, lower case)
//   close

#include "QzProtocol.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// hidapi 0.14's call; declared here because the 0.13 header has no declaration of it.
int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size);
}

namespace {

constexpr unsigned short VendorId = 0x1352;
constexpr unsigned short ProductId = 0x0120;
constexpr char DevicePath[] = "standin:usb-io";
constexpr wchar_t Product[] = L"USB-IO";
constexpr wchar_t Manufacturer[] = L"USB-IO stand-in";
constexpr wchar_t Serial[] = L"STANDIN1";
constexpr size_t ReportBytes = QzProtocol::ReportFrameSize - 1;
constexpr size_t MaxQueued = 64;
constexpr unsigned char J2 = 0x0F;

const unsigned char Descriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x19, 0x01,       //   Usage Minimum (1)
    0x29, 0x40,       //   Usage Maximum (64)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x19, 0x01,       //   Usage Minimum (1)
    0x29, 0x40,       //   Usage Maximum (64)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

hid_device_info* NewInfo() {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(DevicePath);
    info->vendor_id = VendorId;
    info->product_id = ProductId;
    info->serial_number = wcsdup(Serial);
    info->release_number = 0x0100;
    info->manufacturer_string = wcsdup(Manufacturer);
    info->product_string = wcsdup(Product);
    info->usage_page = 0xFF00;
    info->usage = 0x0001;
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void FreeInfo(hid_device_info* info) {
    while (info != nullptr) {
        hid_device_info* next = info->next;
        std::free(info->path);
        std::free(info->serial_number);
        std::free(info->manufacturer_string);
        std::free(info->product_string);
        std::free(info);
        info = next;
    }
}

void Log(const std::string& line) {
    const char* file = std::getenv("QZ_HIDAPI_STANDIN_LOG");
    if (file == nullptr || *file == '\0')
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

} // namespace

struct hid_device_ {
    std::deque<std::vector<unsigned char>> inputs; // guarded by Board::mutex
    bool nonblocking = false;
    hid_device_info* info = nullptr;
};

namespace {

// The board and the handles open on it.
struct Board {
    std::mutex mutex;
    std::condition_variable input;
    std::vector<hid_device*> handles;
    unsigned char j1 = 0;
};

Board& TheBoard() {
    static Board board;
    return board;
}

int CopyString(const wchar_t* text, wchar_t* string, size_t maxlen) {
    if (string == nullptr || maxlen == 0)
        return -1;
    std::wcsncpy(string, text, maxlen);
    string[maxlen - 1] = L'\0';
    return 0;
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    if ((vendor_id != 0 && vendor_id != VendorId) || (product_id != 0 && product_id != ProductId))
        return nullptr;
    return NewInfo();
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    FreeInfo(devs);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    if (path == nullptr || std::strcmp(path, DevicePath) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    auto* dev = new hid_device;
    Board& board = TheBoard();
    {
        std::lock_guard lock(board.mutex);
        board.handles.push_back(dev);
    }
    Log(std::string("open ") + DevicePath);
    return dev;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
    if (vendor_id != VendorId || product_id != ProductId ||
        (serial_number != nullptr && std::wcscmp(serial_number, Serial) != 0)) {
        errno = ENOENT;
        return nullptr;
    }
    return hid_open_path(DevicePath);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev == nullptr)
        return;
    Board& board = TheBoard();
    {
        std::lock_guard lock(board.mutex);
        board.handles.erase(std::remove(board.handles.begin(), board.handles.end(), dev), board.handles.end());
    }
    FreeInfo(dev->info);
    delete dev;
    Log("close");
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (dev == nullptr || data == nullptr || length == 0) {
        errno = EINVAL;
        return -1;
    }
    std::string line = "write";
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        line += hex;
    }
    Log(line);
    if (data[0] != QzProtocol::ReportId || length > ReportBytes + 1) {
        errno = EPIPE;
        return -1;
    }
    Board& board = TheBoard();
    {
        std::lock_guard lock(board.mutex);
        if (const std::optional<uint8_t> j1 = QzProtocol::DecodePortWrite(data, length))
            board.j1 = *j1;
        std::vector<unsigned char> report =
            QzProtocol::InputReportData(length >= 2 ? data[1] : 0, board.j1, J2, ReportBytes);
        for (hid_device* handle : board.handles) {
            if (handle->inputs.size() >= MaxQueued)
                handle->inputs.pop_front();
            handle->inputs.push_back(report);
        }
    }
    board.input.notify_all();
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
    if (dev == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Board& board = TheBoard();
    std::unique_lock lock(board.mutex);
    const auto ready = [dev] { return !dev->inputs.empty(); };
    if (milliseconds < 0)
        board.input.wait(lock, ready);
    else if (!board.input.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return 0;
    const std::vector<unsigned char> report = std::move(dev->inputs.front());
    dev->inputs.pop_front();
    const size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return hid_read_timeout(dev, data, length, dev != nullptr && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (dev == nullptr)
        return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char*, size_t) {
    errno = EPIPE;
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char*, size_t) {
    errno = EPIPE;
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device*, unsigned char*, size_t) {
    errno = EPIPE;
    return -1;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t* string, size_t maxlen) {
    return CopyString(Manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device*, wchar_t* string, size_t maxlen) {
    return CopyString(Product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t* string, size_t maxlen) {
    return CopyString(Serial, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    if (dev == nullptr)
        return nullptr;
    if (dev->info == nullptr)
        dev->info = NewInfo();
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) {
    return -1;
}

int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size) {
    if (dev == nullptr || buf == nullptr)
        return -1;
    const size_t n = std::min(buf_size, sizeof Descriptor);
    std::memcpy(buf, Descriptor, n);
    return static_cast<int>(n);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*) {
    return L"Success";
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) {
    return HID_API_VERSION_STR;
}

} // extern "C"
