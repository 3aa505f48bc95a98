// SPDX-License-Identifier: MIT
#pragma once

// What qzkey needs of its system beyond sockets: stop requests, the wait mask, a prompt that does not echo
// (QzKeyPlatformPosix.cpp, QzKeyPlatformWin.cpp).

#include "KeyClient.h"

#include <QByteArray>

#include <atomic>

// Stop requests only set `flag`, so that a held key can be released before the program ends: SIGINT, SIGTERM and
// SIGHUP (a closed terminal, a dropped SSH link); on Windows Ctrl-C, Ctrl-Break and the console's closing. Also
// makes the system's timers as exact as it allows, since every key edge would pay their slack.
void InstallStopHandlers(std::atomic<bool>& flag);

// Blocks the stop signals from here on except while waiting, so that none slips in between a check and a wait;
// returns the mask for waits (null where the system has none).
const TWaitMask* BlockStopSignalsOutsideWaits();

// Reads the ID from the terminal (the console on Windows) with echo off; false when there is none or the read was
// interrupted.
bool PromptForId(QByteArray& id, const std::atomic<bool>& interrupted);
