// SPDX-License-Identifier: MIT
#pragma once

#include "Dispatch.h"
#include "QzProtocol.h"

#include <QString>

#include <optional>

// The server's settings file, QzControlServer.ini, read one value per call. A missing file or key gives the
// default.
struct TServerSettings {
    static constexpr int DefaultPort = QzProtocol::DefaultPort;
    static constexpr int DefaultTxTimeOut = QzProtocol::DefaultTxTimeOut;

    int Left = 0;
    int Top = 0;
    int Port = DefaultPort;
    QString ID;
    int TxTimeOut = DefaultTxTimeOut;
    // Read only: files written before these keys existed keep their bytes. A negative value gives the default.
    int SessionIdle = DefaultSessionIdle; // SERVER/SessionIdle, seconds, 0 = never
    int SilenceMs = 0;                    // TxTimeOut/SilenceMs, 0 = off
    QString Bind;                         // SERVER/Bind, the one address to listen on; empty = all of them
    qz2::TProtocol2Settings Protocol2;    // [Protocol2], kept within its limits
    static constexpr int DefaultSessionIdle = 300;
    // The line that refused the file's port, empty when it stands.
    QString PortNote;
};

// A port as the file or the box gives it: a number from 1 to 65535 stands; anything else (0, a value beyond
// 16 bits, no number at all) is refused with a line naming it, and the default port is used.
struct TPortSetting {
    int Port = TServerSettings::DefaultPort;
    QString Note;
};
TPortSetting CheckPort(const QString& text);

// Values given for one run (on the command line) in place of the file's; saved at exit like the window's.
struct TServerOverrides {
    std::optional<int> Port;
    std::optional<QString> ID;
    std::optional<int> TxTimeOut;
};

inline constexpr const char* ServerSettingsFileName = "QzControlServer.ini";

TServerSettings ReadServerSettings(const QString& iniFile);

// Writes section SERVER with Left, Top, Port, ID, then section TxTimeOut with Time(S), in this order, so a new
// file is laid out the same way every time, in one replace of the file: a program killed meanwhile leaves the
// old file or the new one. The port is stored as given, without reduction to 16 bits. False, with the reason
// in `error` when given, when the file could not be written; it is then left as it was.
bool WriteServerSettings(const QString& iniFile, const TServerSettings& settings, QString* error = nullptr);

// The port box's text as a port (the settings file's integer syntax), DefaultPort when it is none or out of range.
int PortFromText(const QString& text);

// The operator's line for a settings file that is there but cannot be read or is not to be trusted: the server
// does not listen then, as its ID would be the empty default.
QString SettingsRefusedLine(const QString& fileName, const QString& reason);
