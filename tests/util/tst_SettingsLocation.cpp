// SPDX-License-Identifier: MIT
#include "SettingsLocation.h"

#include "FileBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Data-driven QtTest cases for the settings-folder helpers: each slot ending in _data fills a
// table of named rows, and QtTest runs the slot of the same name once per row, which reads the
// columns back with QFETCH using the types given to addColumn.
class TestSettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void chooseSettingsFolder_data() {
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("configDir");
        QTest::addColumn<QString>("expected");

        // A writable program folder wins over the user's config folder; either way the result ends
        // in exactly one slash.
        QTest::addRow("portable install keeps settings beside the program")
            << "/opt/qz" << true << "/home/op/.config/QZ"
            << "/opt/qz/";
        // The program folder is not writable, so the user's config folder is used, with a slash
        // added.
        QTest::addRow("installed program uses the user's folder") << "/usr/bin" << false << "/home/op/.config/QZ"
                                                                  << "/home/op/.config/QZ/";
        // With no config folder to fall back on, the program folder is returned even though it
        // cannot be written.
        QTest::addRow("no user folder known") << "/usr/bin" << false << ""
                                              << "/usr/bin/";
        QTest::addRow("trailing slash not doubled") << "/opt/qz/" << true << ""
                                                    << "/opt/qz/";
        QTest::addRow("root folder") << "/" << true << ""
                                     << "/";
        // The test expects the path cleaned before the slash is added: "/opt/qz/bin/.." becomes
        // "/opt/qz/".
        QTest::addRow("path cleaned") << "/opt/qz/bin/.." << true << ""
                                      << "/opt/qz/";
    }
    void chooseSettingsFolder() {
        QFETCH(QString, exeDir);
        QFETCH(bool, writable);
        QFETCH(QString, configDir);
        QFETCH(QString, expected);
#ifdef _WIN32
        // The same folders on a drive, as Windows has them.
        for (QString* path : {&exeDir, &configDir, &expected}) {
            // Empty strings stay empty, so the "no user folder known" row still passes an empty
            // config folder rather than "C:".
            if (!path->isEmpty())
                path->prepend(QStringLiteral("C:"));
        }
#endif
        QCOMPARE(ChooseSettingsFolder(exeDir, writable, configDir), expected);
    }

    // An installed program's folder never holds the settings on Windows, however it is spelt.
    void underProgramFiles_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("expected");
        QTest::addRow("the installed program") << "C:\\Program Files\\QzControlServer" << true;
        QTest::addRow("other letter case and separators") << "c:/PROGRAM FILES/qzcontrolserver/" << true;
        QTest::addRow("the 32-bit folder") << "C:\\Program Files (x86)\\Qz" << true;
        QTest::addRow("Program Files itself") << "C:\\Program Files" << true;
        // The match must end at a path separator, not just share leading characters with Program
        // Files.
        QTest::addRow("a name that only begins the same") << "C:\\Program Files Portable\\Qz" << false;
        QTest::addRow("a portable copy elsewhere") << "D:\\Radio\\Qz" << false;
        // After "..", the path resolves to C:\Radio, which lies outside Program Files.
        QTest::addRow("climbing out of it") << "C:\\Program Files\\..\\Radio" << false;
    }
    void underProgramFiles() {
        QFETCH(QString, folder);
        QFETCH(bool, expected);
        // The list ends with an empty entry, and "D:\Radio\Qz" must still give false, so an empty
        // entry must not count as a prefix of every path.
        const QStringList programFiles{"C:\\Program Files", "C:\\Program Files (x86)", ""};
        QCOMPARE(IsUnderProgramFiles(folder, programFiles), expected);
    }

    // Only a folder of the user's own keeps the settings beside the program; an installed program's folders never
    // do, whoever owns them.
    void programFolderIsOwn_data() {
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<QString>("installBin");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<bool>("own");

        QTest::addRow("build folder") << "/home/op/src/qz/build"
                                      << "/usr/local/bin" << true << true;
        QTest::addRow("unpacked folder of another user") << "/home/other/qz"
                                                         << "/usr/local/bin" << false << false;
        // Owning the folder is not enough: system folders give false even when owned.
        QTest::addRow("/usr/bin, even as root") << "/usr/bin"
                                                << "/usr/local/bin" << true << false;
        QTest::addRow("/usr/local/bin") << "/usr/local/bin"
                                        << "/usr/local/bin" << true << false;
        // With no install folder given, /usr is still rejected.
        QTest::addRow("/usr itself") << "/usr"
                                     << "" << true << false;
        QTest::addRow("below /opt") << "/opt/qz/bin"
                                    << "/usr/bin" << true << false;
        // /usrdata is not under /usr, so only whole path components may match.
        QTest::addRow("a name that only begins like /usr") << "/usrdata/qz"
                                                           << "/usr/bin" << true << true;
        QTest::addRow("the install prefix in a home folder") << "/home/op/.local/bin"
                                                             << "/home/op/.local/bin" << true << false;
        // The install folder has a doubled slash and a trailing slash, yet must match
        // "/home/op/.local/bin" exactly.
        QTest::addRow("the install prefix, written untidily") << "/home/op/.local/bin"
                                                              << "/home/op/.local//bin/" << true << false;
        // The path is resolved before checking, so "/home/../usr/bin" counts as /usr/bin.
        QTest::addRow("a path that climbs into /usr") << "/home/../usr/bin"
                                                      << "" << true << false;
    }
    void programFolderIsOwn() {
#ifdef _WIN32
        // QSKIP leaves the test function at once, so on Windows the fetches below never run.
        QSKIP("the folders of a Linux installation");
#endif
        QFETCH(QString, exeDir);
        QFETCH(QString, installBin);
        QFETCH(bool, owned);
        QFETCH(bool, own);
        QCOMPARE(ProgramFolderIsOwn(exeDir, installBin, owned), own);
    }

    // Settings left beside a program in a read-only folder are where the user's own start from.
    void seedCopiesOnlyWhatTheUserLacks_data() {
        QTest::addColumn<QString>("beside");      // what lies beside the program: "file", "unreadable", "none"
        QTest::addColumn<bool>("userHasOne");     // the user's folder already holds the file
        QTest::addColumn<QByteArray>("expected"); // the user's file afterwards; empty: none
        QTest::addColumn<bool>("logged");
        // The escaped leading bytes and the CRLF line ends make the row fail if the copy
        // re-encodes text or changes line endings instead of copying raw bytes.
        const QByteArray program("\xEF\xBB\xBF[SERVER]\r\nPort=50010\r\nID=abc");
        const QByteArray users("[SERVER]\nPort=1\n");
        QTest::addRow("copied byte for byte") << "file" << false << program << false;
        QTest::addRow("the user's own file wins") << "file" << true << users << false;
        QTest::addRow("nothing beside the program") << "none" << false << QByteArray() << false;
        // Only the unreadable source produces a log line: a missing source is silent.
        QTest::addRow("unreadable beside the program") << "unreadable" << false << QByteArray() << true;
    }
    void seedCopiesOnlyWhatTheUserLacks() {
        QFETCH(QString, beside);
        QFETCH(bool, userHasOne);
        QFETCH(QByteArray, expected);
        QFETCH(bool, logged);
#ifdef _WIN32
        if (beside == "unreadable")
            QSKIP("Windows keeps no read permission bits for Qt to take away");
#else
        // Root can read the file despite its mode bits, so this row would find nothing to report.
        if (beside == "unreadable" && ::geteuid() == 0)
            QSKIP("running as root: permission bits do not stop root from reading");
#endif
        QTemporaryDir exeDir;
        QTemporaryDir userDir;
        const QString name = QStringLiteral("QzControlServer.ini");
        // Must match the bytes in the _data table so that the "copied byte for byte" row compares
        // equal.
        const QByteArray program("\xEF\xBB\xBF[SERVER]\r\nPort=50010\r\nID=abc");
        if (beside != "none")
            QVERIFY(WriteBytes(exeDir.filePath(name), program));
        if (beside == "unreadable")
            QVERIFY(QFile::setPermissions(exeDir.filePath(name), QFile::WriteOwner));
        if (userHasOne)
            QVERIFY(WriteBytes(userDir.filePath(name), "[SERVER]\nPort=1\n"));

        // The user's folder is given with a trailing slash, like the strings ChooseSettingsFolder
        // returns; USB_IO.ini is requested but never created beside the program.
        const QStringList lines = SeedSettingsFiles(exeDir.path(), userDir.path() + u'/', {name, "USB_IO.ini"});

        // The returned lines are joined into the failure message so an unexpected log can be read
        // in the test output.
        QVERIFY2(lines.size() == (logged ? 1 : 0), qPrintable(lines.join(u'\n')));
        // An empty expected value means the user's folder must end up without the file.
        QCOMPARE(QFileInfo::exists(userDir.filePath(name)), !expected.isEmpty());
        QCOMPARE(ReadBytes(userDir.filePath(name)), expected);
        // A requested file that is absent beside the program is not created in the user's folder.
        QVERIFY(!QFileInfo::exists(userDir.filePath("USB_IO.ini")));
#ifndef _WIN32
        // On Windows the user's own folder keeps the copy private (its access list); Qt shows no owner bits there.
        if (!userHasOne && !expected.isEmpty())
            QCOMPARE(QFile::permissions(userDir.filePath(name)),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
#endif
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY2(lines[0].contains(exeDir.filePath(name)), qPrintable(lines[0]));
    }

    void settingsFolderOfThisProgram() {
        // The test binary lies in a build folder: the settings stay beside it for whoever built it, and another
        // user gets the per-user folder even where the build folder lets everyone write.
#ifdef _WIN32
        // Windows has no owner to compare: a build folder outside Program Files that takes a file keeps them.
        QCOMPARE(SettingsFolder(), QCoreApplication::applicationDirPath() + u'/');
#else
        // This applies the rule under test to the real program folder: it keeps the settings only
        // if the effective user owns it and can write to it.
        const QFileInfo exeDir(QCoreApplication::applicationDirPath());
        if (exeDir.ownerId() == ::geteuid() && exeDir.isWritable())
            QCOMPARE(SettingsFolder(), QCoreApplication::applicationDirPath() + u'/');
        else
            QCOMPARE(SettingsFolder(), QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u'/');
#endif
    }

#ifndef _WIN32
    // The umask rows run from clearing nothing to clearing every bit, so the folder can only end
    // up owner-only if its mode is set explicitly rather than left to the umask.
    void privateFolderWhateverTheUmask_data() {
        QTest::addColumn<int>("umask");
        QTest::addRow("umask 000") << 0;
        QTest::addRow("umask 022") << 022;
        QTest::addRow("umask 777") << 0777;
    }
    void privateFolderWhateverTheUmask() {
        QFETCH(int, umask);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both "config" and the folder inside it are missing, so the call must create the parent
        // as well, and the folder name contains a space.
        const QString path = dir.filePath("config/QZ Remote Server");
        // The umask applies to the whole process, so it is restored on the next line, before any
        // QVERIFY can return early and leave it changed.
        const mode_t old = ::umask(static_cast<mode_t>(umask));
        const bool made = MakePrivateFolder(path);
        ::umask(old);
        QVERIFY(made);
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                             QFile::WriteUser | QFile::ExeUser;
        // The parent made on the way too.
        QCOMPARE(QFile::permissions(path), ownerOnly);
        QCOMPARE(QFile::permissions(dir.filePath("config")), ownerOnly);
        // A folder already there is left as it is.
        QVERIFY(QFile::setPermissions(path, ownerOnly | QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(MakePrivateFolder(path));
        QCOMPARE(QFile::permissions(path), ownerOnly | QFile::ReadGroup | QFile::ExeGroup);
    }
#endif
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which applicationDirPath and the
// settingsFolderOfThisProgram check need.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_SettingsLocation.moc"
