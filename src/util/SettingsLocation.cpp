// SPDX-License-Identifier: MIT
#include "SettingsLocation.h"

#include "IniFile.h"
#include "IniFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

bool MakePrivateFolder(const QString& path) {
#ifdef _WIN32
    return QDir().mkpath(path);
#else
    const QString absolute = QDir(path).absolutePath();
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !MakePrivateFolder(parent))
        return false;
    const QByteArray name = QFile::encodeName(absolute);
    // The mode given to mkdir is cut by the umask; what is made is made ours alone afterwards, whatever the umask.
    if (::mkdir(name.constData(), 0700) != 0)
        return QFileInfo(absolute).isDir();
    return ::chmod(name.constData(), 0700) == 0;
#endif
}

namespace {
bool IsOrIsBelow(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}
} // namespace

bool ProgramFolderIsOwn(const QString& exeDir, const QString& installBinDir, bool ownedByUser) {
    const QString dir = QDir::cleanPath(QDir(exeDir).absolutePath());
    if (!installBinDir.isEmpty() && dir == QDir::cleanPath(QDir(installBinDir).absolutePath()))
        return false;
    for (const QString& system : {QStringLiteral("/usr"), QStringLiteral("/opt")}) {
        if (IsOrIsBelow(dir, system))
            return false;
    }
    return ownedByUser;
}

QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir) {
    const QString& chosen = exeDirWritable || configDir.isEmpty() ? exeDir : configDir;
    QString folder = QDir(chosen).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString SettingsFolder(const QStringList& seedFileNames, QStringList* problems) {
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QFileInfo exeInfo(exeDir);
#ifdef _WIN32
    const bool owned = true;
#else
    // Resolved, so that a link into /usr from a folder of one's own is seen for what it is.
    const QString resolved = exeInfo.canonicalFilePath().isEmpty() ? exeDir : exeInfo.canonicalFilePath();
    const bool owned =
        ProgramFolderIsOwn(resolved, QStringLiteral(QZ_INSTALL_BINDIR), exeInfo.ownerId() == ::geteuid());
#endif
    const bool writable = owned && exeInfo.isWritable();
    QString configDir;
    if (!writable) {
        configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!configDir.isEmpty())
            MakePrivateFolder(configDir);
    }
    const QString folder = ChooseSettingsFolder(exeDir, writable, configDir);
    if (!configDir.isEmpty()) {
        const QStringList lines = SeedSettingsFiles(exeDir, folder, seedFileNames);
        if (problems != nullptr)
            *problems += lines;
    }
    return folder;
}

QStringList SeedSettingsFiles(const QString& fromFolder, const QString& toFolder, const QStringList& fileNames) {
    QStringList problems;
    for (const QString& name : fileNames) {
        const QString to = QDir(toFolder).filePath(name);
        const QFileInfo toInfo(to);
        if (toInfo.exists() || toInfo.isSymLink())
            continue;
        const QString from = QDir(fromFolder).filePath(name);
        TIniFile source(from);
        const TIniFile::TLoadResult loaded = source.Load();
        if (loaded == TIniFile::TLoadResult::Missing)
            continue;
        if (loaded == TIniFile::TLoadResult::Unreadable) {
            problems << IniReadFailedLine(from, source.ErrorString());
            continue;
        }
        TIniFile target(to);
        target.Parse(source.Serialize());
        if (!target.Save())
            problems << IniSaveFailedLine(to, target.ErrorString());
    }
    return problems;
}
