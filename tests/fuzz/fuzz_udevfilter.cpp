// The udev event filter on events as `udevadm monitor --udev --property` prints them (records of KEY=VALUE
// lines, separated by blank lines): only a hidraw node coming or going may count as a change of the device
// set, and a batch counts when any of its events does.

#include "FuzzCheck.h"
#include "UdevChangeSource.h"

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
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    Batch batch;
    UdevEvent event;
    bool open = false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (open)
                Decide(event, batch);
            event = {};
            open = false;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        open = true;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "ACTION")
            event.action = value;
        else if (key == "SUBSYSTEM")
            event.subsystem = value;
        else if (key == "DEVNAME")
            event.devnode = value;
    }
    if (open)
        Decide(event, batch);
    FUZZ_CHECK(batch.counted == batch.qualifies);
    return 0;
}
