// SPDX-License-Identifier: MIT
#include "UdevChangeSource.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cerrno>

bool IsHidDeviceSetChange(const UdevEvent& event) {
    if (event.subsystem != QLatin1String("hidraw") || event.devnode.isEmpty())
        return false;
    return event.action == QLatin1String("add") || event.action == QLatin1String("remove");
}

struct UdevChangeSource::Private {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr; // child of the source
};

UdevChangeSource::UdevChangeSource(QObject* parent) : DeviceChangeSource(parent), d(std::make_unique<Private>()) {
    d->context = udev_new();
    if (d->context == nullptr)
        return;
    // "udev", not "kernel": events come after udev has applied its rules, so a new node already carries the
    // access rights the rules grant.
    d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
    if (d->monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(d->monitor) < 0) {
        return;
    }
    const int fd = udev_monitor_get_fd(d->monitor);
    if (fd < 0)
        return;
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { receive(); });
}

UdevChangeSource::~UdevChangeSource() {
    delete d->notifier;
    if (d->monitor != nullptr)
        udev_monitor_unref(d->monitor);
    if (d->context != nullptr)
        udev_unref(d->context);
}

bool UdevChangeSource::isMonitoring() const {
    return d->notifier != nullptr;
}

void UdevChangeSource::receive() {
    // One plug-in brings several events at once; they make one notification.
    bool changed = false;
    errno = 0;
    while (udev_device* dev = udev_monitor_receive_device(d->monitor)) {
        const auto text = [](const char* s) { return s != nullptr ? QString::fromUtf8(s) : QString(); };
        const UdevEvent event{text(udev_device_get_action(dev)), text(udev_device_get_subsystem(dev)),
                              text(udev_device_get_devnode(dev))};
        udev_device_unref(dev);
        changed = changed || IsHidDeviceSetChange(event);
        errno = 0;
    }
    // The socket overflowed and events were lost: one of them may have been ours.
    if (errno == ENOBUFS)
        changed = true;
    if (changed)
        emit deviceSetChanged();
}
