// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Identity numbers of a HID device as its USB descriptor gives them.
struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
};

// Report lengths of a HID device, the report ID byte included; all zero when they cannot be read.
struct HidCaps {
    uint16_t InputReportByteLength = 0;
    uint16_t OutputReportByteLength = 0;
};

// One HID device as the platform lists it.
struct HidDeviceInfo {
    std::string path; // platform path; names the device while it stays plugged in
    HidAttributes attributes;
    QString productName; // empty when the device does not tell it
    QString serialNumber;
};

// An open HID device. Calls block; read() and write() may run on different threads at the same time.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // Writes `length` bytes, byte 0 being the report ID. On failure `error` gets a system error code (errno values).
    virtual bool write(const uint8_t* data, size_t length, uint32_t& error) = 0;
    // Waits up to `timeoutMs` for one input report and stores it report ID first.
    // Returns its length, 0 on time-out, -1 when the device can no longer be read (unplugged, closed).
    virtual int read(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
};

// Access to the HID devices of one kind of platform: the real one (hidapi), the simulated board, fakes in tests.
// Called on the board's thread, except HidConnection::read() which runs on a device's reader thread.
class HidBackend {
public:
    virtual ~HidBackend() = default;
    // The devices present now, in a stable order.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // The device's report lengths; all zero when they cannot be read.
    virtual HidCaps readCaps(const HidDeviceInfo& info) = 0;
    // Opens the device for reading and writing; nullptr with `error` set (errno values) on failure.
    virtual std::unique_ptr<HidConnection> open(const HidDeviceInfo& info, uint32_t& error) = 0;
};

// The system's message text for an error code of the HID layer ("Permission denied", ...).
QString HidErrorText(uint32_t error);
