// SPDX-License-Identifier: MIT
#pragma once

#include "QzProtocol.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// What qzkey's arguments ask for. The ID is never among them: it comes from --id-file, QZ_ID or a prompt.
struct TQzKeyArgs {
    enum class TAction { Run, ShowHelp, ShowVersion, Fail };
    enum class TCommand { Login, Key, Morse, Byte, Status };
    // Two: never falls back. Auto: protocol 2, or 1 when the server does not answer the hello in protocol 2.
    enum class TProtocol { One, Two, Auto };
    // Auto until every server in use speaks protocol 2: a server of protocol 1 only answers the hello "NO".
    static constexpr TProtocol DefaultProtocol = TProtocol::Auto;

    static constexpr int DefaultPort = QzProtocol::DefaultPort;
    static constexpr int DefaultRepeatMs = 100;
    static constexpr int DefaultWpm = 20;
    static constexpr int DefaultTimeoutMs = 3000;

    TAction Action = TAction::Run;
    QString Message; // the help or version text, or what was wrong

    TCommand Command = TCommand::Login;
    QString Host;
    quint16 Port = DefaultPort;
    TProtocol Protocol = DefaultProtocol;
    int PlayoutMs = -1;               // protocol 2: the playout delay asked for; -1 for the server's default
    int DownMs = 0;                   // key: how long the key is held
    int RepeatMs = DefaultRepeatMs;   // key, morse: key-down repeats while held; 0 for none
    int Wpm = DefaultWpm;             // morse
    QString Text;                     // morse
    uint8_t Value = 0;                // byte
    int TimeoutMs = DefaultTimeoutMs; // how long to wait for the server's answer to the handshake
    QString IdFile;                   // --id-file, empty when not given
    QString SendLog;                  // --send-log, empty when not given
};

// The version shown by --version.
QString QzKeyVersion();

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
TQzKeyArgs ParseQzKeyArgs(const QStringList& arguments);
