#pragma once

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
