// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class HidDeviceController;

// One plugged-in HID device, owned by its HidDeviceController and living on its thread (as its child, it moves
// with it). While it is checked out and has an input handler, a reader thread of its own reads input reports
// and hands each to the device's thread, waiting until the handler has returned.
class HidDevice : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(HidDevice)

public:
    // Input report: the device, the report ID, the bytes after the report ID and their count.
    using DataHandler = std::function<void(HidDevice* dev, uint8_t reportId, const uint8_t* data, uint16_t size)>;

    ~HidDevice() override;

    const HidAttributes& Attributes() const;
    QString ProductName() const; // empty when unreadable
    QString SerialNumber() const;
    const std::string& Path() const;
    // Read from the device once and kept; all zero when unreadable.
    HidCaps Caps();

    // Blocking write of `toWrite` bytes from `report`; opens the device on first use.
    // False on failure, with the system error code (errno values) in LastError(); writing 0 bytes fails.
    bool WriteFile(const uint8_t* report, uint32_t toWrite, uint32_t& bytesWritten);
    uint32_t LastError() const;
    // The error of the last failed attempt to open the device; 0 when it is open or was never tried.
    uint32_t OpenError() const;
    // Opens a checked-out, plugged-in device now unless it is open already; true when it is open. A device that
    // is not checked out or has left fails with ENODEV.
    bool Open();

    // Assigning a handler opens the device if it is checked out and not open yet, and starts the reader when
    // it is checked out, plugged in and open (and its InputReportByteLength is known); assigning an empty one stops the
    // reader and waits for it. No report is handed to the handler after the call that removes it has returned: a report
    // already handed over but not yet delivered is dropped. The handler may remove itself.
    void SetOnData(DataHandler handler);
    bool HasOnData() const;

    bool IsCheckedOut() const;
    bool IsPluggedIn() const;
    // A number that no other device object of this run has had or will have: lets callers tell
    // a re-plugged device from the one before even when the new object takes the old one's address.
    uint64_t Identity() const;

private:
    friend class HidDeviceController;
    struct Private;
    struct ReaderRun;

    HidDevice(HidBackend& backend, HidDeviceInfo info, QObject* parent);

    // Controller side: reserve (opens the device and starts the reader only when a handler is set), give back
    // (stops the reader, closes), and note that the device has left.
    void checkOut();
    void checkIn();
    void markUnplugged();

    bool open();
    void startReader();
    void stopReader();
    // Runs on the device's thread for each report the reader posts. Invoked by name, so that nothing the reader
    // thread allocated is read here outside the handoff's own lock.
    Q_INVOKABLE void deliverPending();

    std::unique_ptr<Private> d;
};
