#pragma once

#include <QString>

// The server's settings file, QzControlServer.ini, read and written one value per call. A missing file or
// key gives the default; write failures are not looked at (the values are then lost, as the window expects).
struct TServerSettings {
    static constexpr int DefaultPort = 50004;
    static constexpr int DefaultTxTimeOut = 5;

    int Left = 0;
    int Top = 0;
    int Port = DefaultPort;
    QString ID;
    int TxTimeOut = DefaultTxTimeOut;
};

inline constexpr const char* ServerSettingsFileName = "QzControlServer.ini";

TServerSettings ReadServerSettings(const QString& iniFile);

// Writes section SERVER with Left, Top, Port, ID, then section TxTimeOut with Time(S), in this order, so a new
// file is laid out the same way every time. The port is stored as given, without reduction to 16 bits.
void WriteServerSettings(const QString& iniFile, const TServerSettings& settings);

// The port box's text as an integer (the settings file's integer syntax), DefaultPort when it is none.
int PortFromText(const QString& text);
