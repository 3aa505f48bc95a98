#include "ServerSettings.h"

#include "IniFile.h"
#include "IniFiles.h"

namespace {
const QString Server = QStringLiteral("SERVER");
const QString TimeOut = QStringLiteral("TxTimeOut");
const QString TimeOutKey = QStringLiteral("Time(S)");
} // namespace

TServerSettings ReadServerSettings(const QString& iniFile) {
    TServerSettings s;
    s.Left = IniReadInteger(iniFile, Server, QStringLiteral("Left"), 0);
    s.Top = IniReadInteger(iniFile, Server, QStringLiteral("Top"), 0);
    s.Port = IniReadInteger(iniFile, Server, QStringLiteral("Port"), TServerSettings::DefaultPort);
    s.ID = IniReadString(iniFile, Server, QStringLiteral("ID"), QString());
    s.TxTimeOut = IniReadInteger(iniFile, TimeOut, TimeOutKey, TServerSettings::DefaultTxTimeOut);
    return s;
}

void WriteServerSettings(const QString& iniFile, const TServerSettings& settings) {
    IniWriteInteger(iniFile, Server, QStringLiteral("Left"), settings.Left);
    IniWriteInteger(iniFile, Server, QStringLiteral("Top"), settings.Top);
    IniWriteInteger(iniFile, Server, QStringLiteral("Port"), settings.Port);
    IniWriteString(iniFile, Server, QStringLiteral("ID"), settings.ID);
    IniWriteInteger(iniFile, TimeOut, TimeOutKey, settings.TxTimeOut);
}

int PortFromText(const QString& text) {
    return ParseIniInteger(text).value_or(TServerSettings::DefaultPort);
}
