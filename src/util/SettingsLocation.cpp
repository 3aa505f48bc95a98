// SPDX-License-Identifier: MIT
#include "SettingsLocation.h"

#include "IniFile.h"
#include "IniFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

bool MakePrivateFolder(const QString& path) {
#ifdef _WIN32
    return QDir().mkpath(path);
#else
    const QString absolute = QDir(path).absolutePath();
    // An existing folder counts as success and its mode is left unchanged.
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    // Recursion creates the missing parents first, from the top down; it stops at the root, whose
    // parent is the root itself.
    if (parent != absolute && !MakePrivateFolder(parent))
        return false;
    const QByteArray name = QFile::encodeName(absolute);
    // The mode given to mkdir is cut by the umask; what is made is made ours alone afterwards, whatever the umask.
    if (::mkdir(name.constData(), 0700) != 0)
        return QFileInfo(absolute).isDir();
    // Reached only for a folder this call made. A folder that appeared between the isDir test and
    // mkdir is accepted above without a change to its mode.
    return ::chmod(name.constData(), 0700) == 0;
#endif
}

namespace {
bool IsOrIsBelow(const QString& path, const QString& folder) {
    // The added '/' stops a sibling from matching: "/usr/local/bin" is below "/usr", "/usrx" is
    // not.
    return path == folder || path.startsWith(folder + u'/');
}
} // namespace

bool ProgramFolderIsOwn(const QString& exeDir, const QString& installBinDir, bool ownedByUser) {
    const QString dir = QDir::cleanPath(QDir(exeDir).absolutePath());
    // An empty installBinDir skips this test; the /usr and /opt tests still apply.
    if (!installBinDir.isEmpty() && dir == QDir::cleanPath(QDir(installBinDir).absolutePath()))
        return false;
    for (const QString& system : {QStringLiteral("/usr"), QStringLiteral("/opt")}) {
        if (IsOrIsBelow(dir, system))
            return false;
    }
    // Example: "/home/u/build" is neither the install bin folder nor below /usr or /opt, so the
    // answer is ownedByUser.
    return ownedByUser;
}

QString ChooseSettingsFolder(const QString& exeDir, bool exeDirWritable, const QString& configDir) {
    // The configuration folder is taken only when the program's folder is not writable and
    // configDir is non-empty. Example: (false, "") still gives exeDir.
    const QString& chosen = exeDirWritable || configDir.isEmpty() ? exeDir : configDir;
    QString folder = QDir(chosen).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

bool IsUnderProgramFiles(const QString& folder, const QStringList& programFilesFolders) {
    const auto normal = [](const QString& path) {
        // Backslashes become slashes, case is dropped and a trailing '/' is added, so "C:\Program
        // Files (x86)\x" is not taken to lie below "c:/program files/".
        QString text = QDir::cleanPath(QString(path).replace(u'\\', u'/')).toLower();
        if (!text.endsWith(u'/'))
            text += u'/';
        return text;
    };
    const QString candidate = normal(folder);
    for (const QString& programFiles : programFilesFolders) {
        // Empty entries, as an unset environment variable gives, are skipped rather than
        // normalised.
        if (!programFiles.isEmpty() && candidate.startsWith(normal(programFiles)))
            return true;
    }
    return false;
}

namespace {

#ifdef _WIN32
// Windows reports a folder's write permission only through its read-only attribute: try it.
bool ExeDirWritable(const QString& exeDir) {
    const QStringList programFiles{qEnvironmentVariable("ProgramFiles"), qEnvironmentVariable("ProgramFiles(x86)"),
                                   qEnvironmentVariable("ProgramW6432")};
    if (IsUnderProgramFiles(exeDir, programFiles))
        return false;
    // The XXXXXX becomes a unique name, and QTemporaryFile removes the probe when it goes out of
    // scope.
    QTemporaryFile probe(QDir(exeDir).filePath(QStringLiteral("write-test-XXXXXX")));
    return probe.open();
}

QString UserConfigDir() {
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QDir(QDir::fromNativeSeparators(appData)).filePath(QStringLiteral("QzControlServer"));
}
#else
bool ExeDirWritable(const QString& exeDir) {
    const QFileInfo exeInfo(exeDir);
    // Resolved, so that a link into /usr from a folder of one's own is seen for what it is.
    const QString resolved = exeInfo.canonicalFilePath().isEmpty() ? exeDir : exeInfo.canonicalFilePath();
    const bool owned =
        ProgramFolderIsOwn(resolved, QStringLiteral(QZ_INSTALL_BINDIR), exeInfo.ownerId() == ::geteuid());
    // The folder must be both the user's own and writable by the process.
    return owned && exeInfo.isWritable();
}

QString UserConfigDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}
#endif

} // namespace

QString SettingsFolder(const QStringList& seedFileNames, QStringList* problems) {
    const QString exeDir = QCoreApplication::applicationDirPath();
    const bool writable = ExeDirWritable(exeDir);
    QString configDir;
    // The per-user folder is looked up only when the program's folder is not used, and it is made
    // private before any file is seeded into it.
    if (!writable) {
        configDir = UserConfigDir();
        if (!configDir.isEmpty())
            MakePrivateFolder(configDir);
    }
    const QString folder = ChooseSettingsFolder(exeDir, writable, configDir);
    // Seeding happens only when a configuration folder was found; with a writable program folder
    // nothing is copied.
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
        // isSymLink catches a dangling link, for which exists() is false, so nothing is ever
        // written through a link or replaced.
        if (toInfo.exists() || toInfo.isSymLink())
            continue;
        const QString from = QDir(fromFolder).filePath(name);
        TIniFile source(from);
        const TIniFile::TLoadResult loaded = source.Load();
        // A source that is not there is skipped silently; only an unreadable one is logged.
        if (loaded == TIniFile::TLoadResult::Missing)
            continue;
        if (loaded == TIniFile::TLoadResult::Unreadable) {
            problems << IniReadFailedLine(from, source.ErrorString());
            continue;
        }
        TIniFile target(to);
        // The target is filled from the source's serialized text and written by its own Save, so a
        // write failure is logged with the target's path.
        target.Parse(source.Serialize());
        if (!target.Save())
            problems << IniSaveFailedLine(to, target.ErrorString());
    }
    return problems;
}
