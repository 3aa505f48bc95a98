#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QtTest>

class TestSettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void chooseSettingsFolder_data() {
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("configDir");
        QTest::addColumn<QString>("expected");

        QTest::addRow("portable install keeps settings beside the program")
            << "/opt/qz" << true << "/home/op/.config/QZ"
            << "/opt/qz/";
        QTest::addRow("installed program uses the user's folder") << "/usr/bin" << false << "/home/op/.config/QZ"
                                                                  << "/home/op/.config/QZ/";
        QTest::addRow("no user folder known") << "/usr/bin" << false << ""
                                              << "/usr/bin/";
        QTest::addRow("trailing slash not doubled") << "/opt/qz/" << true << ""
                                                    << "/opt/qz/";
        QTest::addRow("root folder") << "/" << true << ""
                                     << "/";
        QTest::addRow("path cleaned") << "/opt/qz/bin/.." << true << ""
                                      << "/opt/qz/";
    }
    void chooseSettingsFolder() {
        QFETCH(QString, exeDir);
        QFETCH(bool, writable);
        QFETCH(QString, configDir);
        QFETCH(QString, expected);
        QCOMPARE(ChooseSettingsFolder(exeDir, writable, configDir), expected);
    }

    void settingsFolderOfThisProgram() {
        // The test binary lies in a writable build folder: a portable install.
        QCOMPARE(SettingsFolder(), QCoreApplication::applicationDirPath() + u'/');
    }
};

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_SettingsLocation.moc"
