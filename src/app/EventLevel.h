// SPDX-License-Identifier: MIT
#pragma once

// How much an operator's log line matters, as the journal ranks it (syslog priorities).

#include <QByteArray>
#include <QString>

enum class TEventLevel { Error = 3, Warning = 4, Info = 6 };

// The level of one of the system's log lines: failures are errors; a board or server that cannot be used, a
// setting replaced by a safe value, an open door and lost lines are warnings; everything else is information.
TEventLevel EventLevel(const QString& line);

// The journal's prefix for a line of this level, e.g. "<4>".
QByteArray JournalPrefix(TEventLevel level);
