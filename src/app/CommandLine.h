// SPDX-License-Identifier: MIT
#pragma once

#include "Language.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the program's arguments ask for. Qt's own options (-platform, -display, ...) never get here: the
// application object takes them out of the arguments first.
struct TCommandLine {
    enum class TAction { Run, ShowHelp, ShowVersion, Fail };

    TAction Action = TAction::Run;
    bool SimulateBoard = false;        // list the simulated board among the HID devices
    bool Headless = false;             // run the services without any window
    std::optional<TLanguage> Language; // the operator's choice; none leaves it to the locale
    QString Bind;                      // the one address to listen on; empty leaves it to the settings file
    QString Message;                   // the help or version text, or what was wrong with the arguments
};

// The version shown by --version.
QString ProgramVersion();

// `arguments` as QCoreApplication::arguments() gives them, the program's name first.
TCommandLine ParseCommandLine(const QStringList& arguments);

// True when the raw arguments ask for the help or the version text, which need no screen: the program then
// runs them headless, so that they work on a station without a display too.
bool AsksForTextOnly(const QStringList& rawArguments);

// True when the raw arguments ask for a run without windows, which must not even load a platform plugin.
bool AsksForHeadless(const QStringList& rawArguments);
