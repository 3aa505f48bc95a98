// SPDX-License-Identifier: MIT
#include "FakeHidBackend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Forwards every read and write to its FakeHidDevice. The shared_ptr keeps the device alive after
// removeDevice drops it from the backend, and destroying the connection lowers the device's
// open-connection count.
class FakeConnection : public HidConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeHidDevice> device) : m_device(std::move(device)) {}
    ~FakeConnection() override { m_device->closed(); }

    bool write(const uint8_t* data, size_t length, uint32_t& error) override {
        return m_device->write(data, length, error);
    }
    int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        return m_device->read(buffer, capacity, timeoutMs);
    }

private:
    std::shared_ptr<FakeHidDevice> m_device;
};

} // namespace

FakeHidDevice::FakeHidDevice(HidDeviceInfo info, HidCaps caps) : m_info(std::move(info)), m_caps(caps) {}

HidCaps FakeHidDevice::caps() const {
    std::lock_guard lock(m_mutex);
    return m_caps;
}

void FakeHidDevice::setCaps(HidCaps caps) {
    std::lock_guard lock(m_mutex);
    m_caps = caps;
}

std::vector<QByteArray> FakeHidDevice::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

int FakeHidDevice::writeCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_writes.size());
}

QByteArray FakeHidDevice::lastWrite() const {
    std::lock_guard lock(m_mutex);
    return m_writes.empty() ? QByteArray() : m_writes.back();
}

void FakeHidDevice::clearWrites() {
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

// Error 0 turns failing off. For example, failWrites(EIO, 2) records two more writes, and then the
// third and every later write fails with EIO, because the count is not decremented once it reaches
// 0.
void FakeHidDevice::failWrites(uint32_t error, int successesFirst) {
    std::lock_guard lock(m_mutex);
    m_writeError = error;
    m_successesBeforeFailure = successesFirst;
}

void FakeHidDevice::failOpen(uint32_t error) {
    std::lock_guard lock(m_mutex);
    m_openError = error;
}

// Notifies after releasing the lock, so a woken read can take the mutex at once.
void FakeHidDevice::injectInput(const QByteArray& report) {
    {
        std::lock_guard lock(m_mutex);
        m_inputs.push_back(report);
    }
    m_changed.notify_all();
}

int FakeHidDevice::pendingInputs() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_inputs.size());
}

int FakeHidDevice::openCount() const {
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

int FakeHidDevice::openConnections() const {
    std::lock_guard lock(m_mutex);
    return m_openConnections;
}

int FakeHidDevice::readsInProgress() const {
    std::lock_guard lock(m_mutex);
    return m_readsInProgress;
}

int FakeHidDevice::readCalls() const {
    std::lock_guard lock(m_mutex);
    return m_readCalls;
}

bool FakeHidDevice::plugged() const {
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

// Wakes blocked reads so they return -1.
void FakeHidDevice::unplug() {
    {
        std::lock_guard lock(m_mutex);
        m_plugged = false;
    }
    m_changed.notify_all();
}

// An unplugged device gives ENOENT before any failOpen error is checked. A success raises both the
// total opens and the current connections.
bool FakeHidDevice::tryOpen(uint32_t& error) {
    std::lock_guard lock(m_mutex);
    if (!m_plugged) {
        error = ENOENT;
        return false;
    }
    if (m_openError != 0) {
        error = m_openError;
        return false;
    }
    ++m_openCount;
    ++m_openConnections;
    return true;
}

void FakeHidDevice::closed() {
    std::lock_guard lock(m_mutex);
    --m_openConnections;
}

// An unplugged device gives ENODEV whatever failWrites set. A failed write is not recorded.
bool FakeHidDevice::write(const uint8_t* data, size_t length, uint32_t& error) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_plugged) {
            error = ENODEV;
            return false;
        }
        if (m_writeError != 0) {
            if (m_successesBeforeFailure == 0) {
                error = m_writeError;
                return false;
            }
            --m_successesBeforeFailure;
        }
        m_writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    }
    m_changed.notify_all();
    return true;
}

// Waits up to timeoutMs for input or an unplug; wait_for releases the mutex meanwhile, so other
// methods run and readsInProgress is visible as non-zero. It returns -1 when unplugged, even with
// input queued, and 0 on timeout. Otherwise it returns the front report cut to `capacity`, and any
// bytes beyond that are lost.
int FakeHidDevice::read(uint8_t* buffer, size_t capacity, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    ++m_readCalls;
    ++m_readsInProgress;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_plugged || !m_inputs.empty(); });
    --m_readsInProgress;
    if (!m_plugged)
        return -1;
    if (m_inputs.empty())
        return 0;
    const QByteArray report = m_inputs.front();
    m_inputs.pop_front();
    const size_t n = std::min(capacity, static_cast<size_t>(report.size()));
    std::memcpy(buffer, report.constData(), n);
    // Wakes any other waiter so it re-checks the queue.
    m_changed.notify_all();
    return static_cast<int>(n);
}

std::shared_ptr<FakeHidDevice> FakeHidBackend::addDevice(const std::string& path, uint16_t vendorId, uint16_t productId,
                                                         const QString& product, const QString& serial, HidCaps caps) {
    HidDeviceInfo info;
    info.path = path;
    info.attributes = {vendorId, productId};
    info.productName = product;
    info.serialNumber = serial;
    // The device is built before the backend lock is taken.
    auto dev = std::make_shared<FakeHidDevice>(std::move(info), caps);
    std::lock_guard lock(m_mutex);
    m_devices.push_back(dev);
    return dev;
}

// An unknown path is ignored. The device is unplugged before it is erased, so its open connections
// start failing, and the backend lock is held while the device's own lock is taken.
void FakeHidBackend::removeDevice(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d->info().path == path; });
    if (it == m_devices.end())
        return;
    (*it)->unplug();
    m_devices.erase(it);
}

// Returns the first device with that path, or nullptr.
std::shared_ptr<FakeHidDevice> FakeHidBackend::device(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices) {
        if (d->info().path == path)
            return d;
    }
    return nullptr;
}

std::vector<HidDeviceInfo> FakeHidBackend::enumerate() {
    std::lock_guard lock(m_mutex);
    std::vector<HidDeviceInfo> infos;
    for (const auto& d : m_devices)
        infos.push_back(d->info());
    return infos;
}

HidCaps FakeHidBackend::readCaps(const HidDeviceInfo& info) {
    const auto dev = device(info.path);
    // An unknown device reads as default HidCaps.
    return dev ? dev->caps() : HidCaps{};
}

std::unique_ptr<HidConnection> FakeHidBackend::open(const HidDeviceInfo& info, uint32_t& error) {
    const auto dev = device(info.path);
    // An unknown path fails with ENOENT, the same error tryOpen gives for an unplugged device.
    if (!dev) {
        error = ENOENT;
        return nullptr;
    }
    if (!dev->tryOpen(error))
        return nullptr;
    return std::make_unique<FakeConnection>(dev);
}
