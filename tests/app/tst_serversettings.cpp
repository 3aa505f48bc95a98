// SPDX-License-Identifier: MIT
#include "ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Each test reads or writes one settings file in its own temporary folder, so no row sees another
// row's file.
class ServerSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void missingFileGivesDefaults();
    void newFileHoldsEveryKeyInOrder();
    void valuesComeBack_data();
    void valuesComeBack();
    void refusedWriteTellsWhyAndKeepsFile();
    void sessionKeys_data();
    void sessionKeys();
    void portFromText_data();
    void portFromText();
    void portInFileRefused_data();
    void portInFileRefused();
    void protocol2AndBind_data();
    void protocol2AndBind();

private:
    // Owns the temporary folder; replacing it in init removes the previous folder with everything
    // the last row wrote.
    std::unique_ptr<QTemporaryDir> FDir;
    // Path of the settings file inside that folder; no file exists there until a test writes one.
    QString FIni;
};

// Runs before every test function and every data row, so each starts from an empty folder.
void ServerSettingsTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FIni = FDir->filePath(QString::fromLatin1(ServerSettingsFileName));
}

// Reading a file that is not there gives the defaults and must not create the file.
void ServerSettingsTest::missingFileGivesDefaults() {
    const TServerSettings s = ReadServerSettings(FIni);
    QCOMPARE(s.Left, 0);
    QCOMPARE(s.Top, 0);
    QCOMPARE(s.Port, 50004);
    QCOMPARE(s.ID, QString());
    QCOMPARE(s.TxTimeOut, 5);
    QVERIFY(!QFile::exists(FIni));
}

// Writing does not check values: port 70000, which reading would refuse, is saved as given, and
// the keys come out section by section in a fixed order.
void ServerSettingsTest::newFileHoldsEveryKeyInOrder() {
    TServerSettings s;
    s.Left = 12;
    s.Top = -3;
    s.Port = 70000;
    s.ID = QStringLiteral("JA1ZLO");
    s.TxTimeOut = 0;
    WriteServerSettings(FIni, s);

    QFile file(FIni);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Lines are split on either line ending and blank lines dropped, so only the keys and their
    // order are compared.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    const QStringList expected{"[SERVER]", "Left=12", "Top=-3", "Port=70000", "ID=JA1ZLO", "[TxTimeOut]", "Time(S)=0"};
    QCOMPARE(lines, expected);
}

// Rows cover both ends of the valid port range, an empty ID, and an ID outside Latin-1 that must
// come back unchanged.
void ServerSettingsTest::valuesComeBack_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("port");
    QTest::addRow("plain") << "abc" << 50004;
    QTest::addRow("empty ID, lowest port") << "" << 1;
    QTest::addRow("Japanese ID, highest port") << QString::fromUtf8("無線局") << 65535;
}

// Every field written is read back as it was; TxTimeOut 120 is a value far from the default 5.
void ServerSettingsTest::valuesComeBack() {
    QFETCH(QString, id);
    QFETCH(int, port);
    TServerSettings s;
    s.Left = 640;
    s.Top = 480;
    s.Port = port;
    s.ID = id;
    s.TxTimeOut = 120;
    WriteServerSettings(FIni, s);
    const TServerSettings back = ReadServerSettings(FIni);
    QCOMPARE(back.Left, 640);
    QCOMPARE(back.Top, 480);
    QCOMPARE(back.Port, port);
    QCOMPARE(back.ID, id);
    QCOMPARE(back.TxTimeOut, 120);
}

// A directory with the settings file's name makes the write fail. The reason reaches the caller
// through the error text, and the directory is left alone. A write to another name in the same
// folder still works, so the failure lies with that path only.
void ServerSettingsTest::refusedWriteTellsWhyAndKeepsFile() {
    QVERIFY(QDir(FDir->path()).mkdir(QString::fromLatin1(ServerSettingsFileName)));
    QString error;
    QVERIFY(!WriteServerSettings(FIni, TServerSettings{}, &error));
    QVERIFY2(error.contains(QStringLiteral("Is a directory")), qPrintable(error));
    QVERIFY(QFileInfo(FIni).isDir());
    QVERIFY(WriteServerSettings(FDir->filePath(QStringLiteral("other.ini")), TServerSettings{}));
}

// Absent keys give SessionIdle 300 and SilenceMs 0; 0 is kept as given, and negative values fall
// back to the same 300 and 0.
void ServerSettingsTest::sessionKeys_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("sessionIdle");
    QTest::addColumn<int>("silenceMs");
    QTest::addRow("an older file without them")
        << QByteArray("[SERVER]\nPort=50004\n[TxTimeOut]\nTime(S)=5\n") << 300 << 0;
    QTest::addRow("both set") << QByteArray("[SERVER]\nSessionIdle=60\n[TxTimeOut]\nSilenceMs=700\n") << 60 << 700;
    QTest::addRow("0 for never") << QByteArray("[SERVER]\nSessionIdle=0\n") << 0 << 0;
    QTest::addRow("negative values") << QByteArray("[SERVER]\nSessionIdle=-5\n[TxTimeOut]\nSilenceMs=-1\n") << 300 << 0;
}

// The row's bytes become the whole file before it is read.
void ServerSettingsTest::sessionKeys() {
    QFETCH(QByteArray, file);
    QFETCH(int, sessionIdle);
    QFETCH(int, silenceMs);
    QFile out(FIni);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    TServerSettings s = ReadServerSettings(FIni);
    QCOMPARE(s.SessionIdle, sessionIdle);
    QCOMPARE(s.SilenceMs, silenceMs);
    // Saving leaves them as the operator wrote them, and adds none to a file that lacked them.
    WriteServerSettings(FIni, s);
    // The QFile closed above is reopened for reading, so the check sees the file as saving left
    // it.
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray back = out.readAll();
    QCOMPARE(back.contains("SessionIdle"), file.contains("SessionIdle"));
    QCOMPARE(back.contains("SilenceMs"), file.contains("SilenceMs"));
}

// Only whole decimal text from 1 to 65535 is taken, with leading blanks allowed; anything else
// gives the default 50004. 70000 is not cut to 16 bits, which would give 4464, and 4294967296 is
// not cut to 32 bits, which would give 0.
void ServerSettingsTest::portFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addRow("decimal") << "50005" << 50005;
    QTest::addRow("above 16 bits, never reduced") << "70000" << 50004;
    QTest::addRow("negative") << "-1" << 50004;
    QTest::addRow("zero") << "0" << 50004;
    QTest::addRow("lowest") << "1" << 1;
    QTest::addRow("highest") << "65535" << 65535;
    QTest::addRow("one beyond 16 bits") << "65536" << 50004;
    QTest::addRow("text") << "abc" << 50004;
    QTest::addRow("empty") << "" << 50004;
    QTest::addRow("digits then text") << "5000x" << 50004;
    QTest::addRow("beyond 32 bits") << "4294967296" << 50004;
    QTest::addRow("leading blanks") << "  8080" << 8080;
}

void ServerSettingsTest::portFromText() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(PortFromText(text), port);
}

// A port in the file that is no port: one line naming the value as the file has it, the default used, and what is
// saved afterwards is the port used.
void ServerSettingsTest::portInFileRefused_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("named"); // the value the refusal names; empty when the port stands

    QTest::addRow("beyond 16 bits") << QByteArray("Port=70000") << 50004 << "70000";
    QTest::addRow("zero") << QByteArray("Port=0") << 50004 << "0";
    QTest::addRow("negative") << QByteArray("Port=-1") << 50004 << "-1";
    QTest::addRow("not a number") << QByteArray("Port=port") << 50004 << "port";
    QTest::addRow("empty") << QByteArray("Port=") << 50004 << "";
    QTest::addRow("beyond 32 bits") << QByteArray("Port=4294967297") << 50004 << "4294967297";
    QTest::addRow("stands") << QByteArray("Port=65535") << 65535 << QString();
    QTest::addRow("missing: the default, no line") << QByteArray("ID=x") << 50004 << QString();
}

void ServerSettingsTest::portInFileRefused() {
    QFETCH(QByteArray, line);
    QFETCH(int, port);
    QFETCH(QString, named);
    QFile file(FIni);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SERVER]\n" + line + "\n");
    file.close();

    TServerSettings s = ReadServerSettings(FIni);
    QCOMPARE(s.Port, port);
    // A row counts as refused when it has a Port key yet the default came back; 65535 stands, and
    // a missing key gives the default without a note.
    const bool refused = line.startsWith("Port=") && port == 50004;
    QCOMPARE(s.PortNote.isEmpty(), !refused);
    if (refused) {
        // The note names the refused text in corner brackets, so an empty value reads 「」, and it
        // names the default used.
        QVERIFY2(s.PortNote.contains(QStringLiteral("「%1」").arg(named)), qPrintable(s.PortNote));
        QVERIFY2(s.PortNote.contains(QStringLiteral("50004")), qPrintable(s.PortNote));
    }
    // Saving writes the port in use, so reading again gives the same port and no note: a refusal
    // is reported only once.
    QVERIFY(WriteServerSettings(FIni, s));
    QCOMPARE(ReadServerSettings(FIni).Port, port);
    QVERIFY(ReadServerSettings(FIni).PortNote.isEmpty());
}

// The defaults are: enabled, not only, playout 60 ms within 0 to 500, and no bind address. In the
// limits row, 2000 and 100 are swapped, the upper limit is capped at 1000, and playout 5 is raised
// to the lower limit 100. Bind is trimmed of blanks, and Enabled=0 turns Only off.
void ServerSettingsTest::protocol2AndBind_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("only");
    QTest::addColumn<int>("playout");
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");
    QTest::addColumn<QString>("bind");
    QTest::addRow("an old file") << QByteArray("[SERVER]\nPort=50004\n") << true << false << 60 << 0 << 500
                                 << QString();
    QTest::addRow("protocol 2 only, one address")
        << QByteArray("[SERVER]\nBind= ::1 \n[Protocol2]\nOnly=1\nPlayoutMs=80\n") << true << true << 80 << 0 << 500
        << QStringLiteral("::1");
    QTest::addRow("off, so never only") << QByteArray("[Protocol2]\nEnabled=0\nOnly=1\n") << false << false << 60 << 0
                                        << 500 << QString();
    QTest::addRow("limits swapped and capped, default kept within")
        << QByteArray("[Protocol2]\nPlayoutMs=5\nPlayoutMinMs=2000\nPlayoutMaxMs=100\n") << true << false << 100 << 100
        << 1000 << QString();
    QTest::addRow("negative values are the defaults")
        << QByteArray("[Protocol2]\nPlayoutMs=-1\nPlayoutMinMs=-5\nPlayoutMaxMs=-9\n") << true << false << 60 << 0
        << 500 << QString();
}

// The playout fields are compared as int, whatever integer type they hold.
void ServerSettingsTest::protocol2AndBind() {
    QFETCH(QByteArray, file);
    QFETCH(bool, enabled);
    QFETCH(bool, only);
    QFETCH(int, playout);
    QFETCH(int, least);
    QFETCH(int, most);
    QFETCH(QString, bind);
    QFile out(FIni);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    const TServerSettings s = ReadServerSettings(FIni);
    QCOMPARE(s.Protocol2.Enabled, enabled);
    QCOMPARE(s.Protocol2.Only, only);
    QCOMPARE(int(s.Protocol2.PlayoutMs), playout);
    QCOMPARE(int(s.Protocol2.PlayoutMinMs), least);
    QCOMPARE(int(s.Protocol2.PlayoutMaxMs), most);
    QCOMPARE(s.Bind, bind);
    // Saving never writes them: an old file gains none, and a file with them keeps them as they were.
    QVERIFY(WriteServerSettings(FIni, s));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray saved = out.readAll();
    QCOMPARE(saved.contains("Protocol2"), file.contains("Protocol2"));
    QCOMPARE(saved.contains("Bind"), file.contains("Bind"));
    // The [Protocol2] section is last in each row's file, so its text through to the end must
    // appear unchanged in the saved file.
    if (file.contains("[Protocol2]"))
        QVERIFY(saved.contains(file.mid(file.indexOf("[Protocol2]")).trimmed()));
}

// No widget is made, so a core application runs the tests.
QTEST_GUILESS_MAIN(ServerSettingsTest)
#include "tst_serversettings.moc"
