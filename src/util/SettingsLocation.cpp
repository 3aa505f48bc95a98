#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir) {
    const QString& chosen = exeDirWritable || configDir.isEmpty() ? exeDir : configDir;
    QString folder = QDir(chosen).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString SettingsFolder() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    const bool writable = QFileInfo(exeDir).isWritable();
    QString configDir;
    if (!writable) {
        configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!configDir.isEmpty())
            QDir().mkpath(configDir);
    }
    return ChooseSettingsFolder(exeDir, writable, configDir);
}
