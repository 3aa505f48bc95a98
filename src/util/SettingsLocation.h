// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Folder (absolute, ending in '/') that holds both settings files: the executable's folder when it is a
// writable folder of the user's own (a build or unpacked folder, ProgramFolderIsOwn), so that such a copy keeps
// its settings beside the program; otherwise the per-user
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

// Whether the program's folder `exeDir` is the user's own to keep settings in: never the bin folder of the prefix
// the program was built to be installed in (`installBinDir`), nor /usr, /opt or anything below them, whoever owns
// them (root too: an installed program's folder is the package's, and an ID left there is everyone's to read);
// otherwise when `ownedByUser`.
bool ProgramFolderIsOwn(const QString& exeDir, const QString& installBinDir, bool ownedByUser);

// The decision behind SettingsFolder(), free of the file system; `exeDirWritable` tells that the program's
// folder is the user's own and writable. Falls back to the executable's folder
// when no configuration folder is known.
QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir);

// Copies each named file from `fromFolder` to `toFolder` where `toFolder` has none of that name yet, byte
// for byte, readable by its owner only. Returns one log line for each file that could not be read or
// written; nothing in `toFolder` is replaced.
QStringList SeedSettingsFiles(const QString& fromFolder, const QString& toFolder, const QStringList& fileNames);

// Makes the folder and any missing parents, each new one readable, writable and searchable by its owner only
// whatever the umask; folders already there are left as they are. False when it could not be made.
bool MakePrivateFolder(const QString& path);
