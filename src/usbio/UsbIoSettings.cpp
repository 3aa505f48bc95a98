// SPDX-License-Identifier: MIT
#include "UsbIoSettings.h"

#include "IniFile.h"
#include "IniFiles.h"
#include "QzProtocol.h"
#include "UsbIoReports.h"

#include <QCoreApplication>
#include <QList>

namespace {

// Section names as written to new sections; TIniFile matches them without regard to letter case,
// so a file holding "[form]" is still read and updated in place.
const QString SecForm = QStringLiteral("Form");
const QString SecCurrentDevice = QStringLiteral("CurrentDevice");
const QString SecLabel = QStringLiteral("Label");
const QString SecOutPort = QStringLiteral("OUT PORT INI");
const QString SecWatchTimer = QStringLiteral("Watch Timer");

// The same "J1-n" name serves three purposes: the key under "Label", the key under "OUT PORT INI",
// and the label shown when none is stored.
QString J1Key(int n) {
    return QStringLiteral("J1-%1").arg(n);
}

QString J2Key(int n) {
    return QStringLiteral("J2-%1").arg(n);
}

} // namespace

// Labels start as their own key names, so a default-constructed object, as used for a missing
// file, already shows "J1-0".."J1-7" and "J2-0".."J2-3".
TUsbIoSettings::TUsbIoSettings() {
    for (int n = 0; n < 8; ++n)
        J1Labels[size_t(n)] = J1Key(n);
    for (int n = 0; n < 4; ++n)
        J2Labels[size_t(n)] = J2Key(n);
}

// Everything comes from one Load. `readProblem` is written only for an unreadable file or a thrown
// exception; a missing file leaves it untouched and every field keeps its default.
TUsbIoSettings ReadUsbIoSettings(const QString& iniFile, QString* readProblem) {
    TUsbIoSettings s;
    TIniFile ini(iniFile);
    bool loaded = false;
    // Anything thrown while loading leaves `loaded` false, so every value below takes its
    // fallback.
    try {
        const TIniFile::TLoadResult result = ini.Load();
        loaded = result == TIniFile::TLoadResult::Loaded;
        if (result == TIniFile::TLoadResult::Unreadable && readProblem != nullptr)
            *readProblem = ini.ErrorString();
    } catch (...) {
        if (readProblem != nullptr)
            *readProblem = QCoreApplication::translate("IniFiles", "読み込み中にエラーが発生しました");
    }
    // An unreadable file reads like a missing one.
    const auto text = [&](const QString& section, const QString& key, const QString& fallback) {
        // A key that is present but empty yields an empty string, not the fallback, so a label
        // cleared in the file stays empty.
        return loaded ? ini.Value(section, key).value_or(fallback) : fallback;
    };
    const auto integer = [&](const QString& section, const QString& key, int fallback) {
        // A value that is present but does not parse, such as "abc" or "5000000000", falls back
        // exactly like a missing key.
        const std::optional<QString> value = loaded ? ini.Value(section, key) : std::nullopt;
        return value ? ParseIniInteger(*value).value_or(fallback) : fallback;
    };

    s.Top = integer(SecForm, QStringLiteral("Top"), 0);
    s.Left = integer(SecForm, QStringLiteral("Left"), 0);
    s.CurrentDevice = text(SecCurrentDevice, QStringLiteral("CurrentDevice"), QString());
    s.CurrentSerial = text(SecCurrentDevice, QStringLiteral("Serial"), QString());
    for (int n = 0; n < 8; ++n)
        s.J1Labels[size_t(n)] = text(SecLabel, J1Key(n), J1Key(n));
    for (int n = 0; n < 4; ++n)
        s.J2Labels[size_t(n)] = text(SecLabel, J2Key(n), J2Key(n));
    // Missing or unparsable J1 keys count as 0, so a file without the section gives J1 = 0 before
    // the key line is released.
    std::array<int, 8> outPort{};
    for (int n = 0; n < 8; ++n)
        outPort[size_t(n)] = integer(SecOutPort, J1Key(n), 0);
    // A key left down in the file must not key the transmitter when a later debug change writes J1.
    s.OutPortJ1 = QzProtocol::KeyUp(ComposeOutPort(outPort));
    // The clamp applies after parsing: "0" gives 5, "20" gives 10, and an unparsable value gives
    // DefaultWatchPeriod, which is 5.
    s.InTimer = ClampWatchPeriod(integer(SecWatchTimer, QStringLiteral("mS"), TUsbIoSettings::DefaultWatchPeriod));
    return s;
}

// The whole file is rewritten through one IniWriteValues call; success is its return value of 0,
// and `error` is filled only by that call.
bool WriteUsbIoSettings(const QString& iniFile, const TUsbIoSettings& settings, bool saveCurrentDevice,
                        QString* error) {
    QList<TIniValue> values;
    // When not set, the device keys are left out of the list, so whatever device the file already
    // holds stays there.
    if (saveCurrentDevice) {
        values.append({SecCurrentDevice, QStringLiteral("CurrentDevice"), settings.CurrentDevice});
        values.append({SecCurrentDevice, QStringLiteral("Serial"), settings.CurrentSerial});
    }
    values.append({SecForm, QStringLiteral("Top"), QString::number(settings.Top)});
    values.append({SecForm, QStringLiteral("Left"), QString::number(settings.Left)});
    for (int n = 0; n < 8; ++n)
        values.append({SecLabel, J1Key(n), settings.J1Labels[size_t(n)]});
    for (int n = 0; n < 4; ++n)
        values.append({SecLabel, J2Key(n), settings.J2Labels[size_t(n)]});
    // The key line is stored released, whatever it was.
    const uint8_t saved = QzProtocol::KeyUp(settings.OutPortJ1);
    // Each bit is stored as "0" or "1" under its own key. For example, 0x05 writes J1-0=1, J1-2=1
    // and 0 for the rest, which ComposeOutPort turns back into 0x05.
    for (int n = 0; n < 8; ++n)
        values.append({SecOutPort, J1Key(n), QString::number((saved >> n) & 1)});
    values.append({SecWatchTimer, QStringLiteral("mS"), QString::number(settings.InTimer)});
    return IniWriteValues(iniFile, values, error) == 0;
}
