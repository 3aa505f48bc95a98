// SPDX-License-Identifier: MIT
#include "ServerSettings.h"

#include "IniFile.h"
#include "IniFiles.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
// Both sections are named once and shared by reading and writing, so a file written here is read
// back under the same names; Time(S) sits in its own section TxTimeOut, apart from SERVER.
const QString Server = QStringLiteral("SERVER");
const QString TimeOut = QStringLiteral("TxTimeOut");
const QString TimeOutKey = QStringLiteral("Time(S)");
} // namespace

TServerSettings ReadServerSettings(const QString& iniFile) {
    TServerSettings s;
    s.Left = IniReadInteger(iniFile, Server, QStringLiteral("Left"), 0);
    s.Top = IniReadInteger(iniFile, Server, QStringLiteral("Top"), 0);
    // Read as text: a value refused must be named as the file has it, not as some integer it was taken for.
    TIniFile ini(iniFile);
    // Any load result other than Loaded, like a file without a Port key, leaves Port at
    // DefaultPort and PortNote empty.
    if (ini.Load() == TIniFile::TLoadResult::Loaded) {
        if (const std::optional<QString> port = ini.Value(Server, QStringLiteral("Port"))) {
            // For example "70000" gives DefaultPort and a note quoting "70000" as written.
            const TPortSetting checked = CheckPort(*port);
            s.Port = checked.Port;
            s.PortNote = checked.Note;
        }
    }
    s.ID = IniReadString(iniFile, Server, QStringLiteral("ID"), QString());
    s.TxTimeOut = IniReadInteger(iniFile, TimeOut, TimeOutKey, TServerSettings::DefaultTxTimeOut);
    s.SessionIdle = IniReadInteger(iniFile, Server, QStringLiteral("SessionIdle"), TServerSettings::DefaultSessionIdle);
    // Only negative values fall back, so -5 becomes 300 while 0 is kept.
    if (s.SessionIdle < 0) {
        s.SessionIdle = TServerSettings::DefaultSessionIdle;
    }
    // A negative SilenceMs is read as 0.
    s.SilenceMs = std::max(0, IniReadInteger(iniFile, TimeOut, QStringLiteral("SilenceMs"), 0));
    s.Bind = IniReadString(iniFile, Server, QStringLiteral("Bind"), QString()).trimmed();
    const QString p2 = QStringLiteral("Protocol2");
    const qz2::TProtocol2Settings defaults;
    // Negative values give the key's default and values above 65535 give 65535, so the cast never
    // wraps: -1 gives `fallback`, 70000 gives 65535.
    const auto millis = [&](const QString& key, uint16_t fallback) {
        const int value = IniReadInteger(iniFile, p2, key, fallback);
        return static_cast<uint16_t>(value < 0 ? fallback : std::min(value, 65535));
    };
    qz2::TProtocol2Settings p2s;
    // Enabled is on for any nonzero value, but Only is on for exactly 1, so Only=2 leaves it off.
    p2s.Enabled = IniReadInteger(iniFile, p2, QStringLiteral("Enabled"), 1) != 0;
    p2s.Only = IniReadInteger(iniFile, p2, QStringLiteral("Only"), 0) == 1;
    p2s.PlayoutMs = millis(QStringLiteral("PlayoutMs"), defaults.PlayoutMs);
    p2s.PlayoutMinMs = millis(QStringLiteral("PlayoutMinMs"), defaults.PlayoutMinMs);
    p2s.PlayoutMaxMs = millis(QStringLiteral("PlayoutMaxMs"), defaults.PlayoutMaxMs);
    // millis only keeps each value within 16 bits; Normalised is what brings the set within its
    // own limits.
    s.Protocol2 = p2s.Normalised();
    return s;
}

bool WriteServerSettings(const QString& iniFile, const TServerSettings& settings, QString* error) {
    // True only when IniWriteValues returns 0; SessionIdle, SilenceMs, Bind and Protocol2 are not
    // among the values written.
    return IniWriteValues(iniFile,
                          {{Server, QStringLiteral("Left"), QString::number(settings.Left)},
                           {Server, QStringLiteral("Top"), QString::number(settings.Top)},
                           {Server, QStringLiteral("Port"), QString::number(settings.Port)},
                           {Server, QStringLiteral("ID"), settings.ID},
                           {TimeOut, TimeOutKey, QString::number(settings.TxTimeOut)}},
                          error) == 0;
}

// A missing number fails the parse; "0" and "65536" parse but fail the range check. The note
// carries the text as given and the port used instead.
TPortSetting CheckPort(const QString& text) {
    const std::optional<int> port = ParseIniInteger(text);
    if (port && *port >= 1 && *port <= 65535)
        return {*port, QString()};
    return {TServerSettings::DefaultPort,
            QCoreApplication::translate("ServerSettings", "ポート「%1」は 1～65535 の数ではないため、%2 を使います")
                .arg(text)
                .arg(TServerSettings::DefaultPort)};
}

// The note is dropped; a caller that must show the refusal uses CheckPort.
int PortFromText(const QString& text) {
    return CheckPort(text).Port;
}

// Both values go in one arg call, so a "%1" inside the file name is not filled in again by the
// reason.
QString SettingsRefusedLine(const QString& fileName, const QString& reason) {
    return QCoreApplication::translate("ServerSettings",
                                       "設定ファイル %1 を読み込めないため、接続を受け付けません（%2）")
        .arg(fileName, reason);
}
