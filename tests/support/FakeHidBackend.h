// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceChangeSource.h"
#include "HidBackend.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One device of a FakeHidBackend. Every method is thread-safe: the device's reader thread reads from it
// while the test thread inspects it.
class FakeHidDevice {
public:
    explicit FakeHidDevice(HidDeviceInfo info, HidCaps caps);

    const HidDeviceInfo& info() const { return m_info; }
    HidCaps caps() const;
    void setCaps(HidCaps caps);

    // Every report written through any connection, report ID first, in order.
    std::vector<QByteArray> writes() const;
    int writeCount() const;
    QByteArray lastWrite() const;
    void clearWrites();

    // From now on, writes fail with `error` after `successesFirst` more successful ones. 0 ends failing.
    void failWrites(uint32_t error, int successesFirst = 0);
    // Opening fails with `error` (e.g. EACCES) until set back to 0.
    void failOpen(uint32_t error);

    // Queues an input report (report ID first) for the next read().
    void injectInput(const QByteArray& report);
    int pendingInputs() const;

    int openCount() const;       // successful opens so far
    int openConnections() const; // connections currently open
    int readsInProgress() const; // read() calls blocked right now
    int readCalls() const;       // read() calls so far

    // Backend side.
    bool plugged() const;
    void unplug();
    bool tryOpen(uint32_t& error);
    void closed();
    bool write(const uint8_t* data, size_t length, uint32_t& error);
    int read(uint8_t* buffer, size_t capacity, int timeoutMs);

private:
    const HidDeviceInfo m_info;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    HidCaps m_caps;
    std::vector<QByteArray> m_writes;
    std::deque<QByteArray> m_inputs;
    uint32_t m_writeError = 0;
    int m_successesBeforeFailure = 0;
    uint32_t m_openError = 0;
    bool m_plugged = true;
    int m_openCount = 0;
    int m_openConnections = 0;
    int m_readsInProgress = 0;
    int m_readCalls = 0;
};

// A HidBackend whose device set the test changes. Devices keep the order in which they were added.
// Removing a device makes its open connections fail (reads return -1, writes ENODEV), as unplugging does.
class FakeHidBackend : public HidBackend {
public:
    FakeHidBackend() = default;
    ~FakeHidBackend() override = default;

    std::shared_ptr<FakeHidDevice> addDevice(const std::string& path, uint16_t vendorId, uint16_t productId,
                                             const QString& product = {}, const QString& serial = {},
                                             HidCaps caps = {65, 65});
    void removeDevice(const std::string& path);
    std::shared_ptr<FakeHidDevice> device(const std::string& path) const;

    std::vector<HidDeviceInfo> enumerate() override;
    HidCaps readCaps(const HidDeviceInfo& info) override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& info, uint32_t& error) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeHidDevice>> m_devices;
};

// A change source the test fires by hand.
class ManualChangeSource : public DeviceChangeSource {
    Q_OBJECT
    Q_DISABLE_COPY(ManualChangeSource)

public:
    explicit ManualChangeSource(QObject* parent = nullptr) : DeviceChangeSource(parent) {}
    ~ManualChangeSource() override = default;

    void fire() { emit deviceSetChanged(); }
};
