// SPDX-License-Identifier: MIT
// The udev event filter on events as `udevadm monitor --udev --property` prints them (records of KEY=VALUE
// lines, separated by blank lines): only a hidraw node coming or going may count as a change of the device
// set, and a batch counts when any of its events does.

#include "FuzzCheck.h"
#include "UdevChangeSource.h"
#include "UdevRecords.h"

#include <QByteArray>

#include <cstdint>

namespace {

struct Batch {
    bool counted = false;
    bool qualifies = false;
};

void Decide(const UdevEvent& event, Batch& batch) {
    const bool counted = IsHidDeviceSetChange(event);
    const bool qualifies = event.subsystem == QLatin1String("hidraw") && !event.devnode.isEmpty() &&
                           (event.action == QLatin1String("add") || event.action == QLatin1String("remove"));
    FUZZ_CHECK(counted == qualifies);
    // Which node it is does not matter, only that there is one.
    UdevEvent elsewhere = event;
    if (!elsewhere.devnode.isEmpty())
        elsewhere.devnode = QStringLiteral("/dev/hidraw99");
    FUZZ_CHECK(IsHidDeviceSetChange(elsewhere) == counted);
    batch.counted = batch.counted || counted;
    batch.qualifies = batch.qualifies || qualifies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Batch batch;
    for (const UdevRecord& record : ParseUdevRecords(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        Decide(record.event, batch);
    FUZZ_CHECK(batch.counted == batch.qualifies);
    return 0;
}
