// SPDX-License-Identifier: MIT
#include "HidDeviceController.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// The same physical device as far as the platform can tell: a node reused by another device after an
// unplug must not inherit the old device's object.
bool SameDevice(const HidDevice& dev, const HidDeviceInfo& info) {
    return dev.Path() == info.path && dev.Attributes().VendorID == info.attributes.VendorID &&
           dev.Attributes().ProductID == info.attributes.ProductID && dev.SerialNumber() == info.serialNumber;
}

} // namespace

struct HidDeviceController::Private {
    // Declared first so that it outlives every device, which refers to it.
    std::unique_ptr<HidBackend> backend;
    std::unique_ptr<DeviceChangeSource> source;
    std::vector<std::unique_ptr<HidDevice>> present;
    // Unplugged but still checked out: freed when checked in.
    std::vector<std::unique_ptr<HidDevice>> gone;
    bool inDeviceChange = false;
    bool checkQueued = false;
};

HidDeviceController::HidDeviceController(std::unique_ptr<HidBackend> backend,
                                         std::unique_ptr<DeviceChangeSource> source, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->backend = std::move(backend);
    d->source = std::move(source);
    rebuild();
    if (d->source)
        connect(d->source.get(), &DeviceChangeSource::deviceSetChanged, this, [this] { deviceChanged(); });
    // The first notification comes when the event loop first runs, once the user of the controller is set up.
    QMetaObject::invokeMethod(
        this, [this] { deviceChanged(); }, Qt::QueuedConnection);
}

HidDeviceController::~HidDeviceController() {
    if (d->source)
        d->source->disconnect(this);
    // Devices stop their readers as they are destroyed; all of them go before the backend.
    d->gone.clear();
    d->present.clear();
}

void HidDeviceController::Enumerate() {
    // By index: the handler may not keep iterators valid, and the list stays put while it runs.
    for (size_t i = 0; i < d->present.size(); ++i) {
        if (!OnEnumerate || !OnEnumerate(d->present[i].get(), static_cast<int>(i)))
            break;
    }
}

bool HidDeviceController::CheckOutByIndex(HidDevice*& dev, int idx) {
    dev = nullptr;
    if (idx < 0 || static_cast<size_t>(idx) >= d->present.size())
        return false;
    HidDevice* candidate = d->present[static_cast<size_t>(idx)].get();
    if (candidate->IsCheckedOut())
        return false;
    candidate->checkOut();
    dev = candidate;
    return true;
}

void HidDeviceController::CheckIn(HidDevice*& dev) {
    if (dev == nullptr)
        return;
    HidDevice* target = dev;
    dev = nullptr;
    const auto owns = [target](const std::unique_ptr<HidDevice>& p) { return p.get() == target; };
    if (std::any_of(d->present.begin(), d->present.end(), owns)) {
        target->checkIn();
        return;
    }
    auto it = std::find_if(d->gone.begin(), d->gone.end(), owns);
    if (it != d->gone.end()) {
        (*it)->checkIn();
        d->gone.erase(it);
    }
}

int HidDeviceController::Count() const {
    return static_cast<int>(d->present.size());
}

void HidDeviceController::CheckDevicesSoon() {
    if (d->checkQueued)
        return;
    d->checkQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            d->checkQueued = false;
            deviceChanged();
        },
        Qt::QueuedConnection);
}

void HidDeviceController::deviceChanged() {
    if (d->inDeviceChange)
        return;
    d->inDeviceChange = true;
    rebuild();
    if (OnDeviceChange)
        OnDeviceChange();
    d->inDeviceChange = false;
}

void HidDeviceController::rebuild() {
    std::vector<HidDeviceInfo> infos = d->backend->enumerate();
    std::vector<std::unique_ptr<HidDevice>> next;
    next.reserve(infos.size());
    for (HidDeviceInfo& info : infos) {
        auto it = std::find_if(d->present.begin(), d->present.end(),
                               [&](const std::unique_ptr<HidDevice>& p) { return p && SameDevice(*p, info); });
        if (it != d->present.end())
            next.push_back(std::move(*it));
        else
            next.push_back(std::unique_ptr<HidDevice>(new HidDevice(*d->backend, std::move(info), this)));
    }
    for (std::unique_ptr<HidDevice>& left : d->present) {
        if (!left)
            continue;
        left->markUnplugged();
        if (left->IsCheckedOut())
            d->gone.push_back(std::move(left));
    }
    d->present = std::move(next); // frees the unplugged devices nobody has checked out
}
