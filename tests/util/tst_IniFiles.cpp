// SPDX-License-Identifier: MIT
#include "IniFile.h"
#include "IniFiles.h"

#include "FileBytes.h"
#include "BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lists every name in the folder, hidden and system entries included but . and .. left out. A test
// can compare the folder before and after a call and see that no temporary, backup or new file was
// left behind.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Root ignores permission bits, so a chmod cannot make a file or folder refuse it.
bool PermissionsBindUs() {
    // A non-zero effective user id means the process is not root, so permission bits set by a test
    // take effect on it.
    return ::geteuid() != 0;
}

// Lets a test run out of room: writes past the given size fail as on a full disk.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of ending
    // the process. Only the soft limit is lowered to the given bytes, and the hard limit stays as
    // saved. FActive records whether setrlimit accepted the change.
    explicit TFileSizeLimit(rlim_t bytes) {
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        FActive = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The saved limit and signal handler are put back, so code after the object's scope writes
    // without the lowered limit.
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    // Copying is deleted so exactly one object restores the saved limit and handler.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Active() const { return FActive; }

private:
    // The limit in force at construction; the destructor restores it as a whole.
    rlimit FOld{};
    // The SIGXFSZ handler that was in place before construction.
    void (*FOldHandler)(int) = nullptr;
    // Stays false when setrlimit failed; the caller then skips its test.
    bool FActive = false;
};

} // namespace

// Every test gets its own temporary folder from init and loses it in cleanup, and Path places each
// file inside that folder.
class TestIniFiles : public QObject {
    Q_OBJECT

private:
    // Recreated before each test, so files left by one test never reach the next. The unique_ptr
    // lets cleanup destroy it, which removes the folder.
    std::unique_ptr<QTemporaryDir> FDir;
    QString Path(const QString& name) const { return FDir->filePath(name); }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }
    void cleanup() {
        // A test may have locked a folder; give it back so it can be removed.
        QFile::setPermissions(FDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Destroying the QTemporaryDir removes the folder with everything in it.
        FDir.reset();
    }

    // One row names a file in the existing folder, the other a file under folders that do not
    // exist.
    void missingFileReadsDefaultAndCreatesNothing_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::addRow("missing file") << "none.ini";
        QTest::addRow("missing folder") << "no/such/folder/none.ini";
    }
    // Reading must create neither the file nor any folder on its way: after both reads the
    // temporary folder still lists nothing.
    void missingFileReadsDefaultAndCreatesNothing() {
        QFETCH(QString, relativePath);
        const QString path = Path(relativePath);
        QCOMPARE(IniReadString(path, "SERVER", "ID", "dflt"), QString("dflt"));
        QCOMPARE(IniReadInteger(path, "SERVER", "Port", 50004), 50004);
        QCOMPARE(Entries(FDir->path()), QStringList());
    }

    // Each row stores raw bytes and names the value that a read of the section and key must
    // return; "dflt" means the key was not found. Values are trimmed of blanks and tabs and then
    // lose one enclosing pair of matching quotes, so "\"\"x\"\"" loses its outer pair and reads as
    // "\"x\"". Section and key names compare without regard to case, and only the text after the
    // first equals sign is the value.
    void readString_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        QTest::addRow("plain") << QByteArray("[S]\nK=abc\n") << "S"
                               << "K"
                               << "abc";
        QTest::addRow("blanks around value removed") << QByteArray("[S]\nK = \t abc  \n") << "S"
                                                     << "K"
                                                     << "abc";
        QTest::addRow("blanks inside value kept") << QByteArray("[S]\nK=a  b\n") << "S"
                                                  << "K"
                                                  << "a  b";
        QTest::addRow("double quotes removed, inside kept") << QByteArray("[S]\nK=\"  a b \"\n") << "S"
                                                            << "K"
                                                            << "  a b ";
        QTest::addRow("single quotes removed") << QByteArray("[S]\nK='x'\n") << "S"
                                               << "K"
                                               << "x";
        QTest::addRow("only one pair of quotes removed") << QByteArray("[S]\nK=\"\"x\"\"\n") << "S"
                                                         << "K"
                                                         << "\"x\"";
        QTest::addRow("unmatched quote kept") << QByteArray("[S]\nK=\"abc\n") << "S"
                                              << "K"
                                              << "\"abc";
        QTest::addRow("text after first equals sign") << QByteArray("[S]\nK=a=b\n") << "S"
                                                      << "K"
                                                      << "a=b";
        QTest::addRow("empty value") << QByteArray("[S]\nK=\nL=1\n") << "S"
                                     << "K"
                                     << "";
        QTest::addRow("section and key case-insensitive") << QByteArray("[server]\nport=1\n") << "SERVER"
                                                          << "Port"
                                                          << "1";
        QTest::addRow("blanks and parentheses in names")
            << QByteArray("[Watch Timer]\nx=0\n[TxTimeOut]\nTime(S)=180\n") << "TxTimeOut"
            << "time(s)"
            << "180";
        QTest::addRow("blank-padded section and key lines")
            << QByteArray("  [ OUT PORT INI ]  \n  J1-0  =1\n") << "OUT PORT INI"
            << "J1-0"
            << "1";
        // Within one section the first of two equal keys wins: K=1 is read and K=2 is ignored.
        QTest::addRow("first of duplicate keys") << QByteArray("[S]\nK=1\nK=2\n") << "S"
                                                 << "K"
                                                 << "1";
        // Sections of the same name, here [S] and [s], are searched as one. [S] holds no K, so the
        // K=3 under [s] is found.
        QTest::addRow("key in a later section of the same name") << QByteArray("[S]\nA=1\n[T]\nK=2\n[s]\nK=3\n") << "S"
                                                                 << "K"
                                                                 << "3";
        QTest::addRow("CRLF line endings") << QByteArray("[S]\r\nK= abc \r\n") << "S"
                                           << "K"
                                           << "abc";
        QTest::addRow("UTF-8 text") << QByteArray("[Label]\nJ1-0=送信 ON\n") << "Label"
                                    << "J1-0"
                                    << "送信 ON";
        // The file holds a value of 3000 characters; the read returns only the first 2047.
        QTest::addRow("value cut to 2047 characters") << "[S]\nK=" + QByteArray(3000, 'v') + "\n"
                                                      << "S"
                                                      << "K" << QString(2047, u'v');
        QTest::addRow("key in another section") << QByteArray("[S]\nA=1\n[T]\nK=2\n") << "S"
                                                << "K"
                                                << "dflt";
        // A key above the first section header belongs to no section, so S's K is not found.
        QTest::addRow("key before any section") << QByteArray("K=1\n[S]\nA=1\n") << "S"
                                                << "K"
                                                << "dflt";
        QTest::addRow("missing section") << QByteArray("[T]\nK=1\n") << "S"
                                         << "K"
                                         << "dflt";
        QTest::addRow("key without equals sign") << QByteArray("[S]\nK\n") << "S"
                                                 << "K"
                                                 << "dflt";
        QTest::addRow("empty file") << QByteArray() << "S"
                                    << "K"
                                    << "dflt";
    }
    // WriteBytes puts the bytes on disk unchanged, so the reader sees exactly the row's content.
    void readString() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString path = Path("read.ini");
        QVERIFY(WriteBytes(path, content));
        QCOMPARE(IniReadString(path, section, key, "dflt"), expected);
    }

    // Each row is the text stored as mS, and 99 in the expected column means the text was refused
    // and the default returned. Accepted forms are an optional sign, then either decimal digits or
    // hex digits after 0x, 0X, $, x or X, with nothing else but surrounding blanks or quotes. The
    // result must fit a signed 32-bit int: -0x80000000 is INT_MIN, while 0xFFFFFFFF, which is
    // 4294967295 as a positive value, is above INT_MAX and refused, as is 2147483648, one above
    // it.
    void readInteger_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");

        QTest::addRow("decimal") << QByteArray("50004") << 50004;
        QTest::addRow("negative") << QByteArray("-5") << -5;
        QTest::addRow("plus sign") << QByteArray("+8") << 8;
        QTest::addRow("-1 stored") << QByteArray("-1") << -1;
        QTest::addRow("0x prefix") << QByteArray("0x1F") << 31;
        QTest::addRow("0X prefix, lower-case digits") << QByteArray("0X1f") << 31;
        QTest::addRow("dollar prefix") << QByteArray("$1F") << 31;
        QTest::addRow("x prefix") << QByteArray("x10") << 16;
        QTest::addRow("X prefix") << QByteArray("X10") << 16;
        QTest::addRow("sign before 0x") << QByteArray("-0x10") << -16;
        QTest::addRow("sign before dollar") << QByteArray("-$10") << -16;
        QTest::addRow("blanks around") << QByteArray("  42  ") << 42;
        QTest::addRow("in quotes") << QByteArray("\"7\"") << 7;
        QTest::addRow("largest") << QByteArray("2147483647") << INT_MAX;
        QTest::addRow("smallest") << QByteArray("-2147483648") << INT_MIN;
        QTest::addRow("hex smallest") << QByteArray("-0x80000000") << INT_MIN;
        QTest::addRow("trailing letters") << QByteArray("12abc") << 99;
        QTest::addRow("empty") << QByteArray("") << 99;
        QTest::addRow("0x alone") << QByteArray("0x") << 99;
        QTest::addRow("dollar alone") << QByteArray("$") << 99;
        QTest::addRow("sign alone") << QByteArray("-") << 99;
        QTest::addRow("blank after sign") << QByteArray("- 5") << 99;
        QTest::addRow("blank inside") << QByteArray("1 2") << 99;
        QTest::addRow("sign after prefix") << QByteArray("0x-5") << 99;
        QTest::addRow("two signs") << QByteArray("--5") << 99;
        QTest::addRow("fraction") << QByteArray("1.5") << 99;
        QTest::addRow("bad hex digit") << QByteArray("0x1G") << 99;
        QTest::addRow("hex digit in decimal") << QByteArray("1F") << 99;
        QTest::addRow("full-width digits") << QByteArray("１２") << 99;
        QTest::addRow("above 32 bits") << QByteArray("2147483648") << 99;
        QTest::addRow("below 32 bits") << QByteArray("-2147483649") << 99;
        QTest::addRow("hex above 32 bits signed") << QByteArray("0xFFFFFFFF") << 99;
        QTest::addRow("very long number") << QByteArray("123456789012345678901234567890") << 99;
    }
    // The value is stored under [Watch Timer], so reading it goes through the same section lookup
    // as for a real file.
    void readInteger() {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        const QString path = Path("int.ini");
        QVERIFY(WriteBytes(path, "[Watch Timer]\nmS=" + stored + "\n"));
        QCOMPARE(IniReadInteger(path, "Watch Timer", "mS", 99), expected);
    }

    // Each value must come back exactly as written, including ones the reader would otherwise
    // change: leading or trailing blanks, a tab at the end, and values already enclosed in quotes,
    // from which the reader strips one pair.
    void writeThenRead_data() {
        QTest::addColumn<QString>("value");
        QTest::addRow("ASCII") << "192.168.1.10";
        QTest::addRow("Japanese") << "送信 ＰＴＴ";
        QTest::addRow("blanks inside") << "a  b";
        QTest::addRow("empty") << "";
        QTest::addRow("equals sign in value") << "a=b";
        QTest::addRow("leading blank, as a line without product") << " Device VID=1352 PID=0121";
        QTest::addRow("trailing blanks") << "USB-IO  ";
        QTest::addRow("tab at the end") << "USB-IO\t";
        QTest::addRow("blank alone") << " ";
        QTest::addRow("enclosed in double quotes") << "\"x\"";
        QTest::addRow("enclosed in single quotes") << "'x'";
        QTest::addRow("blanks and a quote") << " \"x ";
    }
    // A write returns 0 on success and creates the missing file.
    void writeThenRead() {
        QFETCH(QString, value);
        const QString path = Path("rw.ini");
        QCOMPARE(IniWriteString(path, "Label", "J1-0", value), 0);
        QCOMPARE(IniReadString(path, "Label", "J1-0", "dflt"), value);
    }

    // Each row gives the integer and the exact decimal text a new file must hold for it.
    void writeIntegerThenRead_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("-5") << -5 << QByteArray("-5");
        QTest::addRow("zero") << 0 << QByteArray("0");
        QTest::addRow("port") << 50004 << QByteArray("50004");
        QTest::addRow("smallest") << INT_MIN << QByteArray("-2147483648");
        QTest::addRow("largest") << INT_MAX << QByteArray("2147483647");
    }
    void writeIntegerThenRead() {
        QFETCH(int, value);
        QFETCH(QByteArray, text);
        const QString path = Path("int.ini");
        QCOMPARE(IniWriteInteger(path, "SERVER", "Port", value), 0);
        // A file created by the write holds only the section header and one line, each ending in
        // LF, with no byte-order mark.
        QCOMPARE(ReadBytes(path), "[SERVER]\nPort=" + text + "\n");
        QCOMPARE(IniReadInteger(path, "SERVER", "Port", 7), value);
    }

    // A write touches one line; every other byte of the file stays as it was.
    void writeChangesOnlyItsLine_data() {
        // Each row gives the bytes before the write, the write itself, and the exact bytes
        // expected after it.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The comment line, the blanks in Y = 2 and the empty line before [B] are bytes that
        // unrelated writes must leave in place.
        const QByteArray file("; kept\n[A]\nX=1\nY = 2\n\n[B]\nX=3\n");
        QTest::addRow("replace a key") << file << "A"
                                       << "X"
                                       << "9" << QByteArray("; kept\n[A]\nX=9\nY = 2\n\n[B]\nX=3\n");
        // Section a and key y find [A] and Y. The replaced line keeps the key's stored spelling Y
        // but is rewritten as Y=8, so the blanks around the equals sign are not kept.
        QTest::addRow("replace keeps the stored spelling of the key")
            << file << "a"
            << "y"
            << "8" << QByteArray("; kept\n[A]\nX=1\nY=8\n\n[B]\nX=3\n");
        // A new key goes after the section's last key line, before the empty line that follows it.
        QTest::addRow("new key at the end of its section")
            << file << "A"
            << "Z"
            << "5" << QByteArray("; kept\n[A]\nX=1\nY = 2\nZ=5\n\n[B]\nX=3\n");
        QTest::addRow("new key in the last section") << file << "B"
                                                     << "Z"
                                                     << "5" << QByteArray("; kept\n[A]\nX=1\nY = 2\n\n[B]\nX=3\nZ=5\n");
        QTest::addRow("new section at the end of the file") << file << "Watch Timer"
                                                            << "mS"
                                                            << "5" << file + "[Watch Timer]\nmS=5\n";
        QTest::addRow("empty file") << QByteArray() << "A"
                                    << "K"
                                    << "v" << QByteArray("[A]\nK=v\n");
        // When the last line has no line break, adding a line first ends it with LF, while
        // replacing that line keeps it without one.
        QTest::addRow("last line without line break, new key") << QByteArray("[A]\nX=1") << "A"
                                                               << "Y"
                                                               << "2" << QByteArray("[A]\nX=1\nY=2\n");
        QTest::addRow("last line without line break, replaced") << QByteArray("[A]\nX=1") << "A"
                                                                << "X"
                                                                << "2" << QByteArray("[A]\nX=2");
        QTest::addRow("last line without line break, new section") << QByteArray("[A]\nX=1") << "B"
                                                                   << "Y"
                                                                   << "2" << QByteArray("[A]\nX=1\n[B]\nY=2\n");
        // A new line takes the file's CRLF ending, and the trailing empty line stays last.
        QTest::addRow("CRLF file stays CRLF") << QByteArray("[A]\r\nX=1\r\n\r\n") << "A"
                                              << "Y"
                                              << "2" << QByteArray("[A]\r\nX=1\r\nY=2\r\n\r\n");
        QTest::addRow("CRLF file, new section") << QByteArray("[A]\r\nX=1") << "B"
                                                << "Y"
                                                << "2" << QByteArray("[A]\r\nX=1\r\n[B]\r\nY=2\r\n");
        // Each replaced line keeps its own ending: X=1 ended in LF, so X=5 does too.
        QTest::addRow("mixed line endings kept") << QByteArray("[A]\r\nX=1\nY=2\r\n") << "A"
                                                 << "X"
                                                 << "5" << QByteArray("[A]\r\nX=5\nY=2\r\n");
        QTest::addRow("UTF-8 byte-order mark kept") << QByteArray("\xEF\xBB\xBF[A]\nX=1\n") << "A"
                                                    << "X"
                                                    << "2" << QByteArray("\xEF\xBB\xBF[A]\nX=2\n");
        // The J1-0 value here is not valid UTF-8, and those bytes must be written back unchanged
        // when another line is edited.
        const QByteArray shiftJis("[Label]\nJ1-0=\x91\x97\x90\x4D\n[A]\nX=1\n");
        QTest::addRow("lines that are not UTF-8 kept byte for byte")
            << shiftJis << "A"
            << "X"
            << "2" << QByteArray("[Label]\nJ1-0=\x91\x97\x90\x4D\n[A]\nX=2\n");
        // An existing key is replaced where it is found, here in the second [A].
        QTest::addRow("key found in a later section of the same name")
            << QByteArray("[A]\nX=1\n[B]\nY=1\n[A]\nZ=1\n") << "A"
            << "Z"
            << "2" << QByteArray("[A]\nX=1\n[B]\nY=1\n[A]\nZ=2\n");
        // A key found in no [A] section is added to the first [A], not the last.
        QTest::addRow("new key goes to the first section of the name")
            << QByteArray("[A]\nX=1\n[B]\nY=1\n[A]\nZ=1\n") << "A"
            << "W"
            << "2" << QByteArray("[A]\nX=1\nW=2\n[B]\nY=1\n[A]\nZ=1\n");
        QTest::addRow("same key in another section untouched") << QByteArray("[B]\nX=1\n[A]\nX=1\n") << "A"
                                                               << "X"
                                                               << "2" << QByteArray("[B]\nX=1\n[A]\nX=2\n");
        // The leading blank would be trimmed on read, so the value is written inside double
        // quotes.
        QTest::addRow("value with a blank at an end is quoted")
            << QByteArray("[A]\nX=1\n") << "A"
            << "X"
            << " Device VID=1352 PID=0121" << QByteArray("[A]\nX=\" Device VID=1352 PID=0121\"\n");
        // The last line ends in a lone CR and no LF. The expected bytes keep that CR, follow it
        // with CRLF, and end the added line with LF.
        QTest::addRow("last value's lone carriage return kept, new key") << QByteArray("[A]\nX=1\r") << "A"
                                                                         << "Y"
                                                                         << "2" << QByteArray("[A]\nX=1\r\r\nY=2\n");
        QTest::addRow("last value's lone carriage return kept, new section")
            << QByteArray("[A]\nX=1\r") << "B"
            << "Y"
            << "2" << QByteArray("[A]\nX=1\r\r\n[B]\nY=2\n");
    }
    // Each row's write must return 0, leave exactly the expected bytes, and read back as written.
    void writeChangesOnlyItsLine() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString path = Path("edit.ini");
        QVERIFY(WriteBytes(path, before));
        // A.X is read before the write, so for rows that do not write A.X the check below shows
        // the write left that value alone.
        const QString othersBefore = IniReadString(path, "A", "X", "<missing>");
        QCOMPARE(IniWriteString(path, section, key, value), 0);
        QCOMPARE(ReadBytes(path), after);
        QCOMPARE(IniReadString(path, section, key, "<missing>"), value);
        if (section != "A" || key != "X")
            QCOMPARE(IniReadString(path, "A", "X", "<missing>"), othersBefore);
    }

    // Several values in one replace leave the same bytes as one write per value would.
    void writeValuesAsOneWritePerValue_data() {
        // With no file, both paths start missing. The other rows start both files from the same
        // bytes: one with CRLF and no final break, one with a byte-order mark and a lone CR at the
        // end.
        QTest::addColumn<QByteArray>("before");
        QTest::addRow("no file") << QByteArray();
        QTest::addRow("file of another layout, CRLF")
            << QByteArray("; note\r\n[Label]\r\nJ1-0 = 送信\r\n\r\n[Form]\r\nLeft=3\r\nTop=2");
        QTest::addRow("UTF-8 byte-order mark, lone carriage return at the end")
            << QByteArray("\xEF\xBB\xBF[Form]\nTop=1\r");
    }
    void writeValuesAsOneWritePerValue() {
        QFETCH(QByteArray, before);
        // The values touch existing and new sections, and the J1-0 label has blanks at both ends,
        // so quoting and section creation are both exercised.
        const QList<TIniValue> values = {{"Form", "Top", "10"},
                                         {"Form", "Left", "-20"},
                                         {"Label", "J1-0", " KEY "},
                                         {"OUT PORT INI", "J1-0", "0"},
                                         {"Watch Timer", "mS", "5"}};
        const QString one = Path("one.ini");
        const QString each = Path("each.ini");
        // For the no-file row nothing is written, so both calls create their file.
        if (!before.isEmpty()) {
            QVERIFY(WriteBytes(one, before));
            QVERIFY(WriteBytes(each, before));
        }
        // The error text is preset, so the check below shows that a successful call leaves it
        // alone.
        QString error = "untouched";
        QCOMPARE(IniWriteValues(one, values, &error), 0);
        QCOMPARE(error, QString("untouched"));
        for (const TIniValue& v : values)
            QCOMPARE(IniWriteString(each, v.Section, v.Key, v.Value), 0);
        // The single call and the five separate writes must give identical bytes.
        QCOMPARE(ReadBytes(one), ReadBytes(each));
    }

    // The file is left as it was and the reason is told, for every way the file system can refuse.
    void writeValuesTellsWhy_data() {
        // The reason column is text the error must contain: a system error message, or, for the
        // link, the name of its target.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addRow("read-only file") << "read-only file"
                                        << "Permission denied";
        QTest::addRow("read-only folder") << "read-only folder"
                                          << "Permission denied";
        QTest::addRow("unreadable file") << "unreadable file"
                                         << "Permission denied";
        QTest::addRow("folder in its place") << "folder"
                                             << "Is a directory";
        QTest::addRow("link that leads nowhere") << "dangling link"
                                                 << "gone.ini";
    }
    void writeValuesTellsWhy() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Only the folder and dangling-link rows still fail when permission bits do not bind, so
        // the other rows skip under root.
        if (kind != "folder" && kind != "dangling link" && !PermissionsBindUs())
            QSKIP("running as root: permission bits do not stop root");
        const QString path = Path("USB_IO.ini");
        const QByteArray before("[Form]\nTop=1\n");
        if (kind == "folder")
            QVERIFY(QDir(FDir->path()).mkdir("USB_IO.ini"));
        else if (kind == "dangling link")
            QVERIFY(QFile::link(Path("gone.ini"), path));
        else
            QVERIFY(WriteBytes(path, before));
        if (kind == "read-only file")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        if (kind == "unreadable file")
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        if (kind == "read-only folder")
            QVERIFY(QFile::setPermissions(FDir->path(), QFile::ReadOwner | QFile::ExeOwner));
        // The listing taken now lets the check after the call show that no temporary file was
        // left.
        const QStringList entriesBefore = Entries(FDir->path());

        QString error;
        // IniWriteValues returns -1 on failure and fills the error text.
        QCOMPARE(IniWriteValues(path, {{"Form", "Top", "2"}, {"Form", "Left", "3"}}, &error), -1);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(Entries(FDir->path()), entriesBefore);
        if (kind == "dangling link") {
            // The link's target still does not exist, so nothing was created through the link.
            QVERIFY(!QFileInfo::exists(Path("gone.ini")));
        } else if (kind != "folder") {
            // The folder and file get their permissions back, so the unchanged bytes can be read
            // and the folder removed later.
            QFile::setPermissions(FDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(ReadBytes(path), before);
        }
    }

    // An empty reason means IniReadProblem must return an empty string.
    void readProblemNamesTheCause_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: no problem
        QTest::addRow("missing file") << "missing"
                                      << "";
        QTest::addRow("readable file") << "plain"
                                       << "";
        QTest::addRow("unreadable file") << "unreadable file"
                                         << "Permission denied";
        QTest::addRow("folder in its place") << "folder"
                                             << "Is a directory";
        QTest::addRow("link that leads nowhere") << "dangling link"
                                                 << "gone.ini";
    }
    // A missing file is not a problem; only a path that exists but cannot be read as a file is.
    void readProblemNamesTheCause() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == "unreadable file" && !PermissionsBindUs())
            QSKIP("running as root: permission bits do not stop root from reading");
        const QString path = Path("QzControlServer.ini");
        if (kind == "plain" || kind == "unreadable file")
            QVERIFY(WriteBytes(path, "[SERVER]\nPort=1\n"));
        if (kind == "unreadable file")
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        if (kind == "folder")
            QVERIFY(QDir(FDir->path()).mkdir("QzControlServer.ini"));
        if (kind == "dangling link")
            QVERIFY(QFile::link(Path("gone.ini"), path));
        const QString problem = IniReadProblem(path);
        if (reason.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.contains(reason), qPrintable(problem));
    }

    // A file the write creates gets owner read and write only. For a file owned by the process, Qt
    // reports the same bits as both Owner and User flags.
    void newFileIsOwnerOnly() {
        const QString path = Path("QzControlServer.ini");
        QCOMPARE(IniWriteString(path, "SERVER", "ID", "secret"), 0);
        QCOMPARE(ReadBytes(path), QByteArray("[SERVER]\nID=secret\n"));
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // An existing file that group and others may read keeps that mode after the write replaces its
    // content.
    void existingFileKeepsItsPermissions() {
        const QString path = Path("USB_IO.ini");
        QVERIFY(WriteBytes(path, "[Form]\nTop=1\n"));
        const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                                          QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path, shared));
        QCOMPARE(IniWriteInteger(path, "Form", "Top", 2), 0);
        QCOMPARE(QFile::permissions(path), shared);
    }

    void linkNeverFollowed() {
        // Another user swapped the settings file for a link to one of the user's own files: nothing is read
        // through it, and nothing is written through it.
        const QString victim = Path("bashrc");
        const QString link = Path("QzControlServer.ini");
        QVERIFY(WriteBytes(victim, "alias ls='ls -F'\n"));
        // The link's target is relative, so it resolves inside the temporary folder to the victim
        // file.
        QVERIFY(QFile::link("bashrc", link));
        QVERIFY2(IniReadProblem(link).contains("bashrc"), qPrintable(IniReadProblem(link)));
        QCOMPARE(IniReadString(link, "SERVER", "ID", "default"), QString("default"));
        // Writing through the link is refused with -1, just as the read above returned its
        // default.
        QCOMPARE(IniWriteInteger(link, "SERVER", "Port", 2), -1);
        // The link is still a link after the refused write.
        QVERIFY(QFileInfo(link).isSymLink());
        // Saved on its own, the file replaces the link itself.
        TIniFile ini(link);
        QVERIFY(ini.SetValue("SERVER", "Port", "2"));
        QVERIFY(ini.Save());
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(ReadBytes(link), QByteArray("[SERVER]\nPort=2\n"));
        // The victim's bytes are unchanged, so the save replaced the link entry rather than
        // writing through it.
        QCOMPARE(ReadBytes(victim), QByteArray("alias ls='ls -F'\n"));
    }

    // Non-regular files and files above TIniFile::MaxFileBytes are refused with a reason. The
    // Japanese texts are the loader's own refusal messages; for the link, the reason names its
    // target.
    void onlyRegularFilesOfBoundedSize_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: read
        QTest::addRow("FIFO: refused, without waiting for a writer") << "fifo"
                                                                     << "通常のファイルではありません";
        QTest::addRow("device") << "/dev/zero"
                                << "通常のファイルではありません";
        QTest::addRow("link to a device") << "link to /dev/zero"
                                          << "/dev/zero";
        QTest::addRow("1 MiB") << "1 MiB"
                               << "";
        QTest::addRow("a byte more") << "1 MiB + 1"
                                     << "大きすぎます";
    }
    void onlyRegularFilesOfBoundedSize() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path = Path("QzControlServer.ini");
        // mkfifo makes a FIFO of mode 0600, and the row passes only if Load returns without a
        // writer ever opening it. /dev/zero is used by its own path. The sized file is the 8 bytes
        // of "[S]\nK=1\n" plus MaxFileBytes - 8 semicolons, exactly MaxFileBytes, and the "+ 1"
        // row adds one semicolon to go one byte over.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "/dev/zero")
            path = kind;
        else if (kind == "link to /dev/zero")
            QVERIFY(QFile::link("/dev/zero", path));
        else
            QVERIFY(WriteBytes(path, "[S]\nK=1\n" +
                                         QByteArray(TIniFile::MaxFileBytes - 8 + (kind.endsWith("+ 1") ? 1 : 0), ';')));
        TIniFile ini(path);
        const TIniFile::TLoadResult loaded = ini.Load();
        if (reason.isEmpty()) {
            // A file of exactly MaxFileBytes loads, and its value is read.
            QCOMPARE(loaded, TIniFile::TLoadResult::Loaded);
            QCOMPARE(ini.Value("S", "K"), std::optional<QString>("1"));
            return;
        }
        QCOMPARE(loaded, TIniFile::TLoadResult::Unreadable);
        QVERIFY2(ini.ErrorString().contains(reason), qPrintable(ini.ErrorString()));
        // /dev/zero is not written to. For the other rows the write is refused, and a link stays a
        // link.
        if (kind != "/dev/zero") {
            QCOMPARE(IniWriteString(path, "S", "K", "2"), -1);
            QCOMPARE(QFileInfo(path).isSymLink(), kind.startsWith("link"));
        }
    }

    // The named column says whether the refusal must name the file or its folder; empty means the
    // file must be accepted.
    void untrustedFileOrFolderRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named"); // "file" or "folder": which one the reason names
        QTest::addRow("file others may write") << "file o+w"
                                               << "file";
        QTest::addRow("file the group may write") << "file g+w"
                                                  << "file";
        QTest::addRow("folder others may write") << "folder o+w"
                                                 << "folder";
        QTest::addRow("folder the group may write") << "folder g+w"
                                                    << "folder";
        QTest::addRow("file of another user") << "file uid 65534"
                                              << "file";
        QTest::addRow("folder of another user") << "folder uid 65534"
                                                << "folder";
        QTest::addRow("file readable by all stays trusted") << "file a+r"
                                                            << "";
    }
    void untrustedFileOrFolderRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        const QString folder = FDir->filePath("settings");
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + "/QzControlServer.ini";
        const QByteArray before("[SERVER]\nID=secret\n");
        QVERIFY(WriteBytes(path, before));
        // The file starts at mode 0600, so only the row's change can make it refused.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        const QString target = kind.startsWith("file") ? path : folder;
        const QByteArray targetName = QFile::encodeName(target);
        // Giving a path to another user needs root, so these rows skip otherwise.
        if (kind.endsWith("uid 65534")) {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QCOMPARE(::chown(targetName.constData(), 65534, 65534), 0);
        } else {
            struct stat st {};
            QCOMPARE(::stat(targetName.constData(), &st), 0);
            // The bits added are others' write, group write, or, for the a+r row, group and
            // others' read. Masking st_mode with 07777 keeps the existing permission bits and
            // drops the file-type bits.
            const mode_t add = kind.endsWith("o+w") ? S_IWOTH : kind.endsWith("g+w") ? S_IWGRP : S_IRGRP | S_IROTH;
            QCOMPARE(::chmod(targetName.constData(), (st.st_mode & 07777) | add), 0);
        }
        const QString problem = IniReadProblem(path);
        if (named.isEmpty()) {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(IniReadString(path, "SERVER", "ID", ""), QString("secret"));
            return;
        }
        // One reason, naming what is wrong.
        QVERIFY2(problem.startsWith(target + " "), qPrintable(problem));
        // A refused file reads as missing, and writes to it are refused.
        QCOMPARE(IniReadString(path, "SERVER", "ID", "default"), QString("default"));
        QCOMPARE(IniWriteString(path, "SERVER", "ID", ""), -1);
        // The folder's mode and owner are restored, so the file can be read back and the temporary
        // folder removed.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()), 0);
        QCOMPARE(ReadBytes(path), before);
    }

    // A file owned by root with no group or other write is accepted, though its owner is not the
    // effective user.
    void rootOwnedFileStaysTrusted() {
        // As installed beside the program: owned by root, written by nobody else.
        QString path;
        // When both candidates qualify, the last one is used.
        for (const QString& candidate : {QStringLiteral("/etc/hostname"), QStringLiteral("/etc/passwd")}) {
            const QFileInfo info(candidate);
            if (info.exists() && info.ownerId() == 0 && !(info.permissions() & (QFile::WriteGroup | QFile::WriteOther)))
                path = candidate;
        }
        if (path.isEmpty())
            QSKIP("no root-owned file to read here");
        QVERIFY2(IniReadProblem(path).isEmpty(), qPrintable(IniReadProblem(path)));
    }

    void asOrdinaryUser() {
        // Root reads and writes past permission bits, so the tests that depend on them run again as nobody.
        if (PermissionsBindUs())
            QSKIP("not root: the tests above ran with permissions in force");
        // setpriv runs this same binary with real and effective user and group 65534 and no
        // supplementary groups. It passes the names of the tests that depend on permissions, so
        // only those run.
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed: the permission cases were skipped as root");
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                            "writeValuesTellsWhy", "readProblemNamesTheCause", "refusedWriteLeavesFileAsItWas",
                            "unreadableFileReadsDefault", "untrustedFileOrFolderRefused", "linkNeverFollowed"});
        // Waits at most 60 seconds for the child to finish.
        QVERIFY(run.waitForFinished(60000));
        const QString output = QString::fromUtf8(run.readAll());
        // Merged output lets a failure message show everything the child printed.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
        // Only the cases that need root to set up may skip.
        QVERIFY2(output.count("SKIP") == 2, qPrintable(output));
    }

    // The rows cover refusals by the file system and names or values that would change the file's
    // structure. A line break would start a line of its own, such as ID=stolen, and an equals sign
    // in a key or a closing bracket in a section would be split differently on read.
    void refusedWriteLeavesFileAsItWas_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addRow("folder missing") << "missing folder"
                                        << "S"
                                        << "K"
                                        << "2";
        QTest::addRow("target is a folder") << "folder"
                                            << "S"
                                            << "K"
                                            << "2";
        QTest::addRow("read-only file") << "read-only file"
                                        << "S"
                                        << "K"
                                        << "2";
        QTest::addRow("read-only folder") << "read-only folder"
                                          << "S"
                                          << "K"
                                          << "2";
        QTest::addRow("unreadable file") << "unreadable file"
                                         << "S"
                                         << "K"
                                         << "2";
        QTest::addRow("line break in value") << "plain"
                                             << "S"
                                             << "K"
                                             << "2\r\nID=stolen";
        QTest::addRow("line break in key") << "plain"
                                           << "S"
                                           << "K\nID"
                                           << "2";
        QTest::addRow("line break in section") << "plain"
                                               << "S]\n[T"
                                               << "K"
                                               << "2";
        // fromLatin1 with an explicit length of 3 keeps the NUL inside the string instead of
        // ending it there.
        QTest::addRow("NUL in value") << "plain"
                                      << "S"
                                      << "K" << QString::fromLatin1("2\0003", 3);
        QTest::addRow("equals sign in key") << "plain"
                                            << "S"
                                            << "K=1"
                                            << "2";
        QTest::addRow("bracket closing section name") << "plain"
                                                      << "S]x"
                                                      << "K"
                                                      << "2";
        // Once trimmed on read, " [K]" would be taken as a section header.
        QTest::addRow("key that reads as a section") << "plain"
                                                     << "S"
                                                     << " [K]"
                                                     << "2";
        // Read back, a line's leading byte-order mark is dropped, so the key would never be found again.
        QTest::addRow("key beginning with a byte-order mark") << "plain"
                                                              << "S" << QStringLiteral("\uFEFFK") << "2";
    }
    void refusedWriteLeavesFileAsItWas() {
        QFETCH(QString, kind);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Only these rows depend on permission bits, so they skip under root.
        const bool needsPermissions = kind.startsWith("read-only") || kind == "unreadable file";
        if (needsPermissions && !PermissionsBindUs())
            QSKIP("running as root: permission bits do not stop root from writing or reading");

        QString folder = FDir->path();
        QString path = Path("settings.ini");
        // These are the bytes every refused write must leave in place.
        const QByteArray before("[S]\r\nK=1\r\n");
        if (kind == "missing folder") {
            folder = Path("gone");
            path = folder + "/settings.ini";
        } else if (kind == "folder") {
            QVERIFY(QDir(FDir->path()).mkdir("settings.ini"));
        } else {
            QVERIFY(WriteBytes(path, before));
        }
        if (kind == "read-only file")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
        if (kind == "unreadable file")
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner | QFile::WriteUser));
        if (kind == "read-only folder")
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        const QStringList entriesBefore = Entries(FDir->path());

        // Both the string writer and the integer writer must refuse. The integer writer is tried
        // only where the value is the plain 2 it would write.
        QCOMPARE(IniWriteString(path, section, key, value), -1);
        if (value == "2")
            QCOMPARE(IniWriteInteger(path, section, key, 2), -1);

        // No file or folder appeared in, or vanished from, the temporary folder.
        QCOMPARE(Entries(FDir->path()), entriesBefore);
        if (kind != "missing folder" && kind != "folder") {
            // Permissions are given back so the unchanged bytes can be read.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(ReadBytes(path), before);
        }
        // The folder in the file's place is still a folder.
        if (kind == "folder")
            QVERIFY(QFileInfo(path).isDir());
    }

    // A write that fails half-way (here: no room for the new file) leaves the old file whole.
    void failedWriteKeepsOldFile() {
        const QString path = Path("USB_IO.ini");
        const QByteArray before("[Form]\nTop=1\n");
        QVERIFY(WriteBytes(path, before));
        int result = 0;
        {
            // The limit equals the old file's 13 bytes, so a new file holding a 4000-character
            // value cannot be written. The limit lives in its own block, so it is lifted before
            // the checks.
            const TFileSizeLimit limit(static_cast<rlim_t>(before.size()));
            if (!limit.Active())
                QSKIP("the file size limit cannot be lowered here");
            result = IniWriteString(path, "Label", "J1-0", QString(4000, u'x'));
        }
        QCOMPARE(result, -1);
        QCOMPARE(ReadBytes(path), before);
        // Only the original file remains, so the partial new file was removed.
        QCOMPARE(Entries(FDir->path()), QStringList{"USB_IO.ini"});
    }

    void failedRenameRemovesTemporaryFile() {
        // The target became a folder after the file was read: the rename fails at the very end.
        const QString path = Path("settings.ini");
        TIniFile ini(path);
        // Load reports Missing when nothing is at the path, and the object can still take values
        // and save.
        QCOMPARE(ini.Load(), TIniFile::TLoadResult::Missing);
        QVERIFY(ini.SetValue("S", "K", "v"));
        // The folder is made after loading and before saving.
        QVERIFY(QDir(FDir->path()).mkdir("settings.ini"));
        QVERIFY(!ini.Save());
        // Only the folder remains, so the temporary file written for the save was removed after
        // the failed rename.
        QCOMPARE(Entries(FDir->path()), QStringList{"settings.ini"});
        QVERIFY(QFileInfo(path).isDir());
    }

    // A file the owner may only write reads as missing, and every lookup returns its default.
    void unreadableFileReadsDefault() {
        if (!PermissionsBindUs())
            QSKIP("running as root: permission bits do not stop root from reading");
        const QString path = Path("locked.ini");
        QVERIFY(WriteBytes(path, "[S]\nK=1\n"));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        QCOMPARE(IniReadInteger(path, "S", "K", 7), 7);
        QCOMPARE(IniReadString(path, "S", "K", "d"), QString("d"));
    }

    // A folder at the path reads as missing too.
    void folderReadsDefault() {
        QVERIFY(QDir(FDir->path()).mkdir("settings.ini"));
        QCOMPARE(IniReadInteger(Path("settings.ini"), "S", "K", 7), 7);
        QCOMPARE(IniReadString(Path("settings.ini"), "S", "K", "d"), QString("d"));
    }

    // Both files come from the test data folder: one in UTF-16LE and one in UTF-8, each with a
    // byte-order mark.
    void readsWindowsFiles_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addRow("UTF-16LE with byte-order mark") << "windows-utf16le-bom.ini";
        QTest::addRow("UTF-8 with byte-order mark") << "windows-utf8-bom.ini";
    }
    void readsWindowsFiles() {
        QFETCH(QString, fileName);
        const QString path = Path(fileName);
        QVERIFY(QFile::copy(TreePath(QZ_TEST_DATA_DIR) + "/util/" + fileName, path));
        // The copy gets owner read and write only, so it can be written and is not refused for
        // group or other write.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

        // The same checks run before and after a write, showing that the write keeps every other
        // value readable.
        const auto checkValues = [&path] {
            QCOMPARE(IniReadInteger(path, "Form", "Top", 0), 120);
            QCOMPARE(IniReadInteger(path, "form", "LEFT", 0), -40);
            QCOMPARE(IniReadString(path, "Label", "J1-0", "J1-0"), QString("送信"));
            QCOMPARE(IniReadString(path, "Label", "J1-1", "J1-1"), QString("  ＰＴＴ  "));
            QCOMPARE(IniReadInteger(path, "OUT PORT INI", "J1-0", 0), 1);
            QCOMPARE(IniReadInteger(path, "Watch Timer", "mS", 5), 10);
        };
        checkValues();
        // A failed read check would make the write checks meaningless, so the test stops there.
        if (QTest::currentTestFailed())
            return;

        // Written back as UTF-8, with the file's own line endings.
        QCOMPARE(IniWriteString(path, "CurrentDevice", "CurrentDevice", "USB-IO2.0"), 0);
        checkValues();
        QCOMPARE(IniReadString(path, "CurrentDevice", "CurrentDevice", ""), QString("USB-IO2.0"));
        const QByteArray bytes = ReadBytes(path);
        QVERIFY(bytes.contains("J1-0=\xE9\x80\x81\xE4\xBF\xA1\r\n")); // 送信 in UTF-8
        // The file ends with its old mS line unchanged, stored in hex, followed by the new section
        // in CRLF.
        QVERIFY(bytes.endsWith("mS=0x0A\r\n[CurrentDevice]\r\nCurrentDevice=USB-IO2.0\r\n"));
        // No NUL byte is left, so nothing of the UTF-16 encoding was written back.
        QVERIFY(!bytes.contains('\0'));
    }
};

// Builds a main with no GUI application. Test function names given on the command line select
// which slots run, which asOrdinaryUser relies on.
QTEST_GUILESS_MAIN(TestIniFiles)
#include "tst_IniFiles.moc"
