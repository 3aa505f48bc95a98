// SPDX-License-Identifier: MIT
#include "HidDevice.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How long one read may block: bounds how long stopping the reader waits for it.
constexpr int ReadTimeoutMs = 50;

uint64_t NextIdentity() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

} // namespace

// One run of the reader thread and its handoff slot. The reader puts a report into the slot, posts a
// delivery to the main thread and waits until the slot is empty again (the handler has returned) or the
// run is stopped. The main thread stops a run by setting `stop` and emptying a slot whose report has not
// been delivered yet, so it never waits on a reader that waits on the main thread.
struct HidDevice::ReaderRun {
    enum class Slot { Empty, Posted, Delivering };

    std::mutex mutex;
    std::condition_variable changed;
    Slot slot = Slot::Empty;
    std::vector<uint8_t> report;
    bool stop = false;
    bool finished = false;
    std::thread thread;
};

struct HidDevice::Private {
    Private(HidBackend& b, HidDeviceInfo i) : backend(b), info(std::move(i)) {}

    HidBackend& backend;
    const HidDeviceInfo info;
    const uint64_t identity = NextIdentity();
    std::optional<HidCaps> caps;
    std::unique_ptr<HidConnection> connection;
    uint32_t lastError = 0;
    uint32_t openError = 0;
    DataHandler onData;
    bool checkedOut = false;
    bool pluggedIn = true;
    std::shared_ptr<ReaderRun> reader;
};

HidDevice::HidDevice(HidBackend& backend, HidDeviceInfo info, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(backend, std::move(info))) {}

HidDevice::~HidDevice() {
    stopReader();
    d->connection.reset();
}

const HidAttributes& HidDevice::Attributes() const {
    return d->info.attributes;
}

QString HidDevice::ProductName() const {
    return d->info.productName;
}

QString HidDevice::SerialNumber() const {
    return d->info.serialNumber;
}

const std::string& HidDevice::Path() const {
    return d->info.path;
}

HidCaps HidDevice::Caps() {
    if (!d->caps)
        d->caps = d->backend.readCaps(d->info);
    return *d->caps;
}

bool HidDevice::WriteFile(const uint8_t* report, uint32_t toWrite, uint32_t& bytesWritten) {
    bytesWritten = 0;
    if (report == nullptr || toWrite == 0) {
        d->lastError = EINVAL;
        return false;
    }
    if (!d->connection && !open()) {
        d->lastError = d->openError;
        return false;
    }
    uint32_t error = 0;
    if (!d->connection->write(report, toWrite, error)) {
        d->lastError = error != 0 ? error : EIO;
        return false;
    }
    bytesWritten = toWrite;
    return true;
}

uint32_t HidDevice::LastError() const {
    return d->lastError;
}

uint32_t HidDevice::OpenError() const {
    return d->openError;
}

bool HidDevice::Open() {
    if (d->connection)
        return true;
    if (!d->checkedOut || !d->pluggedIn) {
        d->openError = ENODEV;
        return false;
    }
    return open();
}

void HidDevice::SetOnData(DataHandler handler) {
    if (!handler) {
        stopReader();
        d->onData = nullptr;
        return;
    }
    d->onData = std::move(handler);
    if (d->checkedOut && d->pluggedIn && !d->connection)
        open();
    startReader();
}

bool HidDevice::HasOnData() const {
    return static_cast<bool>(d->onData);
}

bool HidDevice::IsCheckedOut() const {
    return d->checkedOut;
}

bool HidDevice::IsPluggedIn() const {
    return d->pluggedIn;
}

uint64_t HidDevice::Identity() const {
    return d->identity;
}

void HidDevice::checkOut() {
    d->checkedOut = true;
    // Listing reserves every device; only one that is used is opened: by a write, or here when it has an
    // input handler.
    if (d->onData && !d->connection)
        open();
    startReader();
}

void HidDevice::checkIn() {
    stopReader();
    d->connection.reset();
    d->checkedOut = false;
}

void HidDevice::markUnplugged() {
    d->pluggedIn = false;
}

bool HidDevice::open() {
    uint32_t error = 0;
    d->connection = d->backend.open(d->info, error);
    if (!d->connection) {
        d->openError = error != 0 ? error : EIO;
        return false;
    }
    d->openError = 0;
    return true;
}

void HidDevice::startReader() {
    if (d->reader) {
        {
            std::lock_guard lock(d->reader->mutex);
            if (!d->reader->finished)
                return;
        }
        stopReader(); // the last run ended by itself (device gone); collect it before starting anew
    }
    if (!d->onData || !d->checkedOut || !d->pluggedIn || !d->connection)
        return;
    // Reports are read whole; without a known length there is nothing sensible to read.
    const size_t length = Caps().InputReportByteLength;
    if (length == 0)
        return;

    auto run = std::make_shared<ReaderRun>();
    HidConnection* connection = d->connection.get();
    // A system out of threads leaves the device without input reports rather than ending the program;
    // writes to the board go on.
    try {
        run->thread = std::thread([this, run, connection, length] {
            std::vector<uint8_t> buffer(length);
            for (;;) {
                {
                    std::lock_guard lock(run->mutex);
                    if (run->stop)
                        break;
                }
                const int n = connection->read(buffer.data(), buffer.size(), ReadTimeoutMs);
                if (n < 0)
                    break; // unplugged or closed: the controller will notice and clean up
                if (n == 0)
                    continue;
                std::unique_lock lock(run->mutex);
                if (run->stop)
                    break;
                run->report.assign(buffer.begin(), buffer.begin() + std::min<size_t>(size_t(n), buffer.size()));
                run->slot = ReaderRun::Slot::Posted;
                QMetaObject::invokeMethod(this, "deliverPending", Qt::QueuedConnection);
                run->changed.wait(lock, [&] { return run->slot == ReaderRun::Slot::Empty || run->stop; });
            }
            std::lock_guard lock(run->mutex);
            run->finished = true;
        });
    } catch (const std::system_error&) {
        return;
    }
    d->reader = std::move(run);
}

void HidDevice::stopReader() {
    if (!d->reader)
        return;
    std::shared_ptr<ReaderRun> run = std::move(d->reader);
    {
        std::lock_guard lock(run->mutex);
        run->stop = true;
        // A report posted but not yet taken by the main thread is dropped: it must not reach a handler
        // after this call returns.
        if (run->slot == ReaderRun::Slot::Posted) {
            run->slot = ReaderRun::Slot::Empty;
            run->report.clear();
        }
    }
    run->changed.notify_all();
    run->thread.join();
}

void HidDevice::deliverPending() {
    // The run is held here: the handler may stop it (and drop the device's reference) while it runs.
    const std::shared_ptr<ReaderRun> run = d->reader;
    if (!run)
        return;
    std::vector<uint8_t> report;
    {
        std::lock_guard lock(run->mutex);
        if (run->slot != ReaderRun::Slot::Posted || run->stop)
            return;
        run->slot = ReaderRun::Slot::Delivering;
        report.swap(run->report);
    }
    // A copy, so that the handler may replace or remove itself while it runs.
    const DataHandler handler = d->onData;
    if (handler && !report.empty()) {
        try {
            handler(this, report[0], report.data() + 1, static_cast<uint16_t>(report.size() - 1));
        } catch (...) {
            // A failing handler loses this report only; the reader goes on.
        }
    }
    {
        std::lock_guard lock(run->mutex);
        run->slot = ReaderRun::Slot::Empty;
    }
    run->changed.notify_all();
}
