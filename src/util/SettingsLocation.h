// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Folder (absolute, ending in '/') that holds both settings files: the executable's folder when it is
// writable, so a portable install keeps its settings beside the program; otherwise the per-user
// configuration folder, created when missing. In that case each of `seedFileNames` that lies beside the
// program but not yet in the user's folder is copied there first (SeedSettingsFiles); the log lines of
// what could not be copied go to `problems` when given.
QString SettingsFolder(const QStringList& seedFileNames = {}, QStringList* problems = nullptr);

// On Windows the folder beside the program counts as writable only when a file can be made in it and it does not
// lie under Program Files (an installed program's folder, which Windows may seem to let an administrator write
// to); the per-user folder is %APPDATA%\QzControlServer.
//
// Whether `folder` is one of `programFilesFolders` or lies inside one, whatever the case of the letters and the
// kind of separators (Windows paths).
bool IsUnderProgramFiles(const QString& folder, const QStringList& programFilesFolders);

// The decision behind SettingsFolder(), free of the file system. Falls back to the executable's folder
// when no configuration folder is known.
QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir);

// Copies each named file from `fromFolder` to `toFolder` where `toFolder` has none of that name yet, byte
// for byte, readable by its owner only. Returns one log line for each file that could not be read or
// written; nothing in `toFolder` is replaced.
QStringList SeedSettingsFiles(const QString& fromFolder, const QString& toFolder, const QStringList& fileNames);

// Makes the folder and any missing parents, each new one readable, writable and searchable by its owner only
// whatever the umask; folders already there are left as they are. False when it could not be made.
bool MakePrivateFolder(const QString& path);
