// SPDX-License-Identifier: MIT
// Priorities of the log lines for the journal, and finding out that standard output is the journal.

#include "EventLevel.h"
#include "LogEcho.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Registers TEventLevel with Qt's meta-type system, which QTest::addColumn<TEventLevel> and QFETCH
// need in order to store the enum in a data row and read it back.
Q_DECLARE_METATYPE(TEventLevel)

class TstEventLevel : public QObject {
    Q_OBJECT

private slots:
    void level_data();
    void level();
    void prefix();
    void journalStream();
};

// Each row pairs one log line with the level EventLevel must give it. Most messages appear once in
// Japanese and once in English, so both wordings of a message are held to the same level.
void TstEventLevel::level_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<TEventLevel>("level");
    // A failed write to the board is an Error. The text after the colon comes from the system, so
    // the level has to come from the program's own wording before it.
    QTest::addRow("write failed") << QStringLiteral("USB-IO への書き込みに失敗しました: No such device")
                                  << TEventLevel::Error;
    // The permission failure names a rules file in parentheses; that extra text must not change
    // the level.
    QTest::addRow("no permission")
        << QStringLiteral("USBデバイスを開く権限がありません（udevルール 60-qzremoteserver.rules を導入してください）")
        << TEventLevel::Error;
    QTest::addRow("settings not saved") << QStringLiteral(
                                               "設定ファイル /x/QzControlServer.ini を保存できません（拒否）")
                                        << TEventLevel::Error;
    // A long line holding a device path, a user, a group and a command hint must still be read as
    // the permission failure.
    QTest::addRow("board node not permitted")
        << QStringLiteral("USB-IO /dev/hidraw3 を開く権限がありません: ユーザー qz をグループ plugdev に加えてください"
                          "（確認: ls -l /dev/hidraw3 と id）")
        << TEventLevel::Error;
    QTest::addRow("board node not opened")
        << QStringLiteral("USB-IO /dev/hidraw3 を開けません: I/O error") << TEventLevel::Error;
    // This is the success line for the same device node. It begins like the two error rows above
    // it, so a shared beginning alone must not decide the level.
    QTest::addRow("board node opened at last")
        << QStringLiteral("USB-IO /dev/hidraw3 を開けました") << TEventLevel::Info;
    // The English wording of the permission failure puts the device path near the end, not the
    // start, and is still an Error.
    QTest::addRow("board node not permitted, in English")
        << QStringLiteral("No permission to open USB-IO /dev/hidraw3: add user qz to the group plugdev "
                          "(check with: ls -l /dev/hidraw3 and id)")
        << TEventLevel::Error;
    // A failed STOP send is an Error. The last row has the same wording after a peer label, and
    // that row must stay Info.
    QTest::addRow("STOP not sent") << QStringLiteral("STOP を送信できませんでした: refused") << TEventLevel::Error;
    // When reading the settings fails, the defaults are used, so this is a Warning; failing to
    // save the settings is an Error.
    QTest::addRow("settings not read") << QStringLiteral(
                                              "設定ファイル /x/USB_IO.ini を読み込めません（拒否）。既定値を使います")
                                       << TEventLevel::Warning;
    // "Board unusable" here and "board usable" further down differ only in the verb ending, yet
    // they get different levels.
    QTest::addRow("board unusable") << QStringLiteral("USBデバイスを使用できません") << TEventLevel::Warning;
    QTest::addRow("server not ready") << QStringLiteral("USB-IO は準備できていません") << TEventLevel::Warning;
    QTest::addRow("anyone may connect") << QStringLiteral("IDが空です。誰でも接続できます") << TEventLevel::Warning;
    QTest::addRow("wrong ID") << QStringLiteral("IDが違います") << TEventLevel::Warning;
    // A line that reports a temporary hold after wrong IDs carries an IPv4 address and is a
    // Warning.
    QTest::addRow("hold") << QStringLiteral("192.0.2.1 からの接続を一時的に受け付けません（IDの誤りが続いたため）")
                          << TEventLevel::Warning;
    QTest::addRow("time-out capped") << QStringLiteral(
                                            "送信タイムアウト 86400 秒は長すぎるため、3600 秒（1時間）にします")
                                     << TEventLevel::Warning;
    // Lines about dropped output carry a count, and the number must not affect the level.
    QTest::addRow("lines lost") << QStringLiteral("出力が滞ったため 12 行を書き出せませんでした")
                                << TEventLevel::Warning;
    QTest::addRow("started") << QStringLiteral("起動しました") << TEventLevel::Info;
    // The start line may list addresses with colons and brackets, here including an IPv6 literal;
    // it stays Info.
    QTest::addRow("started, with addresses")
        << QStringLiteral("起動しました（ポート 50004: 192.0.2.1:50004, [2001:db8::1]:50004）") << TEventLevel::Info;
    // Failing to open the port is an Error, with system text after the colon.
    QTest::addRow("port not opened") << QStringLiteral("ポート 50004 を開けません: The bound address is already in use")
                                     << TEventLevel::Error;
    QTest::addRow("English: port not opened")
        << QStringLiteral("Cannot open port 50004: The bound address is already in use") << TEventLevel::Error;
    QTest::addRow("protocol 2 key") << QStringLiteral("プロトコル2の鍵を用意できません。プロトコル2は使えません")
                                    << TEventLevel::Warning;
    QTest::addRow("English: protocol 2 key")
        << QStringLiteral("Cannot prepare the protocol 2 key: protocol 2 is not answered") << TEventLevel::Warning;
    QTest::addRow("bind address refused")
        << QStringLiteral("Bind の値 lan0 はIPアドレスではないため、接続を受け付けません") << TEventLevel::Warning;
    QTest::addRow("English: bind address refused")
        << QStringLiteral("Bind lan0 is not an IP address: the server does not listen") << TEventLevel::Warning;
    QTest::addRow("protocol 2 guesses")
        << QStringLiteral("Protocol 2: wrong ID from [2001:db8::1]:40000 again and again; its logins are held")
        << TEventLevel::Warning;
    QTest::addRow("board usable") << QStringLiteral("USBデバイスを使用できます") << TEventLevel::Info;
    QTest::addRow("ID matched") << QStringLiteral("IDが一致しました（127.0.0.1:40000）") << TEventLevel::Info;
    QTest::addRow("settings refused") << QStringLiteral(
                                             "設定ファイル /x/QzControlServer.ini "
                                             "を読み込めないため、接続を受け付けません（通常のファイルではありません）")
                                      << TEventLevel::Warning;
    QTest::addRow("log flood") << QStringLiteral("ログが多すぎるため 40 行を書き出せませんでした")
                               << TEventLevel::Warning;
    QTest::addRow("handshakes dropped") << QStringLiteral(
                                               "IDの誤りが多いため、この1分間に 120 件の接続要求に応答しませんでした")
                                        << TEventLevel::Warning;
    // A session ended for idleness is Info, although the line reports an ending.
    QTest::addRow("session idle") << QStringLiteral("127.0.0.1:40000 から 300 秒間受信がないため、接続を終了しました")
                                  << TEventLevel::Info;
    QTest::addRow("silence release") << QStringLiteral(
                                            "127.0.0.1:40000 から 500 ミリ秒間受信がないため、キーを解除しました")
                                     << TEventLevel::Info;
    // The plain peer line is Info whatever address follows it.
    QTest::addRow("peer") << QStringLiteral("接続先 127.0.0.1") << TEventLevel::Info;
    QTest::addRow("writes work again") << QStringLiteral("USB-IO への書き込みが回復しました") << TEventLevel::Info;
    // The same lines in English.
    QTest::addRow("English: write failed")
        << QStringLiteral("Writing to the USB-IO failed: No such device") << TEventLevel::Error;
    QTest::addRow("English: no permission")
        << QStringLiteral("No permission to open the USB device (install the udev rule 70-qz-usb-io.rules)")
        << TEventLevel::Error;
    QTest::addRow("English: settings not saved")
        << QStringLiteral("Cannot save the settings file /x/QzControlServer.ini (denied)") << TEventLevel::Error;
    QTest::addRow("English: STOP not sent") << QStringLiteral("Could not send STOP: refused") << TEventLevel::Error;
    QTest::addRow("English: settings not read")
        << QStringLiteral("Cannot read the settings file /x/USB_IO.ini (denied); using the defaults")
        << TEventLevel::Warning;
    QTest::addRow("English: board unusable") << QStringLiteral("USB device is not usable") << TEventLevel::Warning;
    QTest::addRow("English: server not ready") << QStringLiteral("USB-IO is not ready") << TEventLevel::Warning;
    QTest::addRow("English: anyone may connect")
        << QStringLiteral("The ID is empty: anyone can connect") << TEventLevel::Warning;
    QTest::addRow("English: wrong ID") << QStringLiteral("Wrong ID") << TEventLevel::Warning;
    QTest::addRow("English: hold") << QStringLiteral("Ignoring 192.0.2.1 for a while (too many wrong IDs)")
                                   << TEventLevel::Warning;
    QTest::addRow("English: time-out capped")
        << QStringLiteral("Transmit time-out of 86400 s is too long; using 3600 s (1 hour)") << TEventLevel::Warning;
    QTest::addRow("English: lines lost") << QStringLiteral("12 lines could not be written: the output was blocked")
                                         << TEventLevel::Warning;
    QTest::addRow("English: lines left out")
        << QStringLiteral("30 lines left out: the display could not keep up") << TEventLevel::Warning;
    QTest::addRow("English: started") << QStringLiteral("Started") << TEventLevel::Info;
    QTest::addRow("English: board usable") << QStringLiteral("USB device is usable") << TEventLevel::Info;
    QTest::addRow("English: ID matched") << QStringLiteral("ID accepted (127.0.0.1:40000)") << TEventLevel::Info;
    QTest::addRow("English: settings refused")
        << QStringLiteral("Cannot read the settings file /x/QzControlServer.ini, so no connection is accepted "
                          "(not a regular file)")
        << TEventLevel::Warning;
    QTest::addRow("English: log flood") << QStringLiteral("40 lines could not be written: too many log lines")
                                        << TEventLevel::Warning;
    QTest::addRow("English: handshakes dropped")
        << QStringLiteral("Too many wrong IDs: 120 connection requests left unanswered in the last minute")
        << TEventLevel::Warning;
    QTest::addRow("English: session idle")
        << QStringLiteral("Nothing received from 127.0.0.1:40000 for 300 s: session ended") << TEventLevel::Info;
    QTest::addRow("English: silence release")
        << QStringLiteral("Nothing received from 127.0.0.1:40000 for 500 ms: key released") << TEventLevel::Info;
    QTest::addRow("English: peer") << QStringLiteral("Client 127.0.0.1") << TEventLevel::Info;
    // A port value out of range in the settings is a Warning, because a default port is used in
    // its place.
    QTest::addRow("port refused") << QStringLiteral("ポート「70000」は 1～65535 の数ではないため、50004 を使います")
                                  << TEventLevel::Warning;
    QTest::addRow("English: port refused")
        << QStringLiteral("Port '0' is not a number from 1 to 65535; using 50004 instead") << TEventLevel::Warning;
    // A session ended because the board went away is a Warning. The same ending at program exit,
    // two rows below, is Info, so the cause named in the line decides the level.
    QTest::addRow("session ended, board gone")
        << QStringLiteral("USB-IO が使用できなくなったため、127.0.0.1:40000 の接続を終了しました")
        << TEventLevel::Warning;
    QTest::addRow("English: session ended, board gone")
        << QStringLiteral("Ended the session of 127.0.0.1:40000: the USB-IO is no longer usable")
        << TEventLevel::Warning;
    QTest::addRow("session ended at exit")
        << QStringLiteral("終了するため、127.0.0.1:40000 の接続を終了しました") << TEventLevel::Info;
    QTest::addRow("English: session ended at exit")
        << QStringLiteral("Ended the session of 127.0.0.1:40000: the program is ending") << TEventLevel::Info;
    QTest::addRow("session's key count") << QStringLiteral("127.0.0.1:40000 の接続: キーダウン 3 回、合計 1.5 秒")
                                         << TEventLevel::Info;
    QTest::addRow("ID changed") << QStringLiteral("IDを変更しました") << TEventLevel::Info;
    // A peer's address cannot make a line look like a failure.
    QTest::addRow("peer named like a failure")
        << QStringLiteral("接続先 STOP を送信できませんでした") << TEventLevel::Info;
}

// Fetches the row's line and expected level, then compares the expected level with EventLevel's
// answer for that line.
void TstEventLevel::level() {
    QFETCH(QString, line);
    QFETCH(TEventLevel, level);
    QCOMPARE(EventLevel(line), level);
}

// The values are syslog severity numbers in angle brackets, which the systemd journal reads at the
// start of each line on a stream: 3 error, 4 warning, 6 informational.
void TstEventLevel::prefix() {
    QCOMPARE(JournalPrefix(TEventLevel::Error), QByteArray("<3>"));
    QCOMPARE(JournalPrefix(TEventLevel::Warning), QByteArray("<4>"));
    QCOMPARE(JournalPrefix(TEventLevel::Info), QByteArray("<6>"));
}

// IsJournalStream takes a descriptor and a "device:inode" text in decimal, the form systemd puts
// in JOURNAL_STREAM. It must answer yes only when that text names the descriptor's own file.
void TstEventLevel::journalStream() {
    int fds[2] = {-1, -1};
    // A pipe gives a real open descriptor with its own device and inode numbers, and needs no
    // journal to exist.
    QCOMPARE(::pipe(fds), 0);
    struct stat st {};
    QCOMPARE(::fstat(fds[1], &st), 0);
    // dev_t and ino_t differ in width across platforms, so both are widened to qulonglong before
    // being written as decimal.
    const QByteArray own = QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    QVERIFY(IsJournalStream(fds[1], own));
    // Another stream, garbage, nothing: no priorities.
    QVERIFY(!IsJournalStream(fds[1], QByteArray::number(qulonglong(st.st_dev)) + ':' +
                                         QByteArray::number(qulonglong(st.st_ino) + 1)));
    // An inode part that is not a number must be refused, not read as a partial number.
    QVERIFY(!IsJournalStream(fds[1], "8:x"));
    // An empty value, as when the variable is unset, must give no priorities.
    QVERIFY(!IsJournalStream(fds[1], QByteArray()));
    // An invalid descriptor must be refused even when the text matches.
    QVERIFY(!IsJournalStream(-1, own));
    ::close(fds[0]);
    ::close(fds[1]);
}

// Builds main around a QCoreApplication, since nothing in these tests needs a GUI.
QTEST_GUILESS_MAIN(TstEventLevel)
#include "tst_eventlevel.moc"
