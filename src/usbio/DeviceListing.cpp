// SPDX-License-Identifier: MIT
#include "DeviceListing.h"

#include "UsbIoReports.h"

#include <QRegularExpression>

#include <optional>

namespace {

// Gives four upper-case hex digits, zero-padded: 0x4d8 gives "04D8".
QString Hex4(uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

struct TUsbIdentity {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    std::optional<QString> Serial;
};

std::optional<TUsbIdentity> ParseIdentity(const QString& text) {
    // VID and PID take one to four hex digits each, so they always fit in 16 bits. The serial is
    // greedy and may itself contain colons: "4d8:3f:AB:1" gives VID 0x4D8, PID 0x3F and serial
    // "AB:1".
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})(?::(.+))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    TUsbIdentity identity;
    identity.VendorID = uint16_t(match.captured(1).toUInt(nullptr, 16));
    identity.ProductID = uint16_t(match.captured(2).toUInt(nullptr, 16));
    // Without a third part Serial stays empty, and FindDevice then matches any serial.
    if (match.hasCaptured(3))
        identity.Serial = match.captured(3);
    return identity;
}

} // namespace

std::vector<TListedDevice> ListDevices(HidBackend& backend) {
    std::vector<TListedDevice> devices;
    for (const HidDeviceInfo& info : backend.enumerate()) {
        TListedDevice device;
        device.Line = DeviceLine(info.productName, info.attributes.VendorID, info.attributes.ProductID);
        device.Info = info;
        // Acceptance depends only on VID and PID, never on the name or the serial.
        device.Accepted = IsUsbIoBoard(info.attributes.VendorID, info.attributes.ProductID);
        devices.push_back(device);
    }
    return devices;
}

QString ListingLine(const TListedDevice& device) {
    const QString serial = device.Info.serialNumber.isEmpty() ? QStringLiteral("(none)") : device.Info.serialNumber;
    return QStringLiteral("%1\tVID:PID %2:%3\tserial %4\tpath %5\t%6")
        .arg(device.Line, Hex4(device.Info.attributes.VendorID), Hex4(device.Info.attributes.ProductID), serial,
             QString::fromStdString(device.Info.path),
             device.Accepted ? QStringLiteral("accepted: a USB-IO board")
                             : QStringLiteral("not accepted: not a USB-IO board"));
}

// Device lines are tried across the whole list first, so a line that looks like VID:PID wins over
// an identity match. The first match in list order is returned, and a serial must match exactly,
// letter case included.
int FindDevice(const std::vector<TListedDevice>& devices, const QString& text) {
    for (size_t i = 0; i < devices.size(); ++i) {
        if (SameDeviceLine(devices[i].Line, text))
            return int(i);
    }
    const std::optional<TUsbIdentity> identity = ParseIdentity(text);
    if (!identity)
        return -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        const HidDeviceInfo& info = devices[i].Info;
        if (info.attributes.VendorID == identity->VendorID && info.attributes.ProductID == identity->ProductID &&
            (!identity->Serial || info.serialNumber == *identity->Serial))
            return int(i);
    }
    return -1;
}
