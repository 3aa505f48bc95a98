#pragma once

#include <QString>

// Folder (absolute, ending in '/') that holds both settings files: the executable's folder when it is
// writable, so a portable install keeps its settings beside the program; otherwise the per-user
// configuration folder, created when missing.
QString SettingsFolder();

// The decision behind SettingsFolder(), free of the file system. Falls back to the executable's folder
// when no configuration folder is known.
QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir);
