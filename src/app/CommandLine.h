// SPDX-License-Identifier: MIT
#pragma once

#include "Language.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the program's arguments ask for. Qt's own options (-platform, -display, ...) never get here: the
// application object takes them out of the arguments first.
struct TCommandLine {
    enum class TAction { Run, ShowHelp, ShowVersion, ListDevices, Fail };

    TAction Action = TAction::Run;
    bool SimulateBoard = false;        // list the simulated board among the HID devices
    bool Headless = false;             // run the services without any window
    std::optional<TLanguage> Language; // the operator's choice; none leaves it to the locale
    QString Bind;                      // the one address to listen on; empty leaves it to the settings file
    QString Message;                   // the help or version text, or what was wrong with the arguments
    // For this run, and saved as the windows save them: the board's device line or VID:PID[:serial], the port,
    // the file that holds the ID ("-": standard input), the transmit time-out in seconds.
    std::optional<QString> Device;
    std::optional<int> Port;
    std::optional<QString> IdFile;
    std::optional<int> TxTimeOut;
};

// Exit status of a command line or option value that is refused.
inline constexpr int BadArgumentsExitCode = 2;

// The ID as the --id-file option gives it: the file's first line without its line end ("-": standard input).
// None, with the operator's message in `error`, when it cannot be read or is empty.
std::optional<QString> ReadIdFile(const QString& path, QString* error);

// The version shown by --version.
QString ProgramVersion();

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
TCommandLine ParseCommandLine(const QStringList& arguments);

// True when the raw arguments ask for the help or the version text, which need no screen: the program then
// runs them headless, so that they work on a station without a display too.
bool AsksForTextOnly(const QStringList& rawArguments);

// True when the raw arguments ask for a run without windows (--headless, --list-devices), which must not even
// load a platform plugin.
bool AsksForHeadless(const QStringList& rawArguments);
