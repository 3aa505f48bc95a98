// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// One-value access to a settings file. Every call opens the file afresh and lets go of it again, so
// nothing is cached between calls and every write is on disk when the call returns.
//
// The writes return 0 when the value was stored and -1 when the file could not be written (the file
// is then left as it was). IniReadInteger returns -1 when the read itself fails. A missing file,
// section or key is no failure: the reads return the default.

int IniWriteString(const QString& fileName, const QString& section, const QString& key, const QString& value);
QString IniReadString(const QString& fileName, const QString& section, const QString& key, const QString& defaultValue);
int IniWriteInteger(const QString& fileName, const QString& section, const QString& key, int value);
int IniReadInteger(const QString& fileName, const QString& section, const QString& key, int defaultValue);

// One value to be written, as text.
struct TIniValue {
    QString Section;
    QString Key;
    QString Value;
};

// Writes the values in the order given, with one replace of the file, so that the file on disk holds
// either none or all of them. The bytes are those that one IniWriteString call per value would leave.
// 0 when written; -1 when the file could not be written (it is then left as it was) or a value was
// refused (the others are written), with the reason in `error` when given.
int IniWriteValues(const QString& fileName, const QList<TIniValue>& values, QString* error = nullptr);

// Why a settings file that exists cannot be read (no permission, a folder in its place, a link that leads
// nowhere); empty when it can be read or does not exist.
QString IniReadProblem(const QString& fileName);

// The operator's log lines for a settings file that cannot be read or saved, naming the file.
QString IniReadFailedLine(const QString& fileName, const QString& reason);
QString IniSaveFailedLine(const QString& fileName, const QString& reason);
