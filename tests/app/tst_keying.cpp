// SPDX-License-Identifier: MIT
// The handshake and key logic on its own, with a recording stand-in for the socket, log, board and timer.

#include "Keying.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

namespace {

// Records what the logic does; the timer behaves as the window's timer does (a changed interval
// restarts a running timer, enabling a running one keeps its period).
class RecordingEffects : public TKeyingEffects {
public:
    // Records the reply as "address:port text", the form the tests compare against. It returns
    // replyWorks so that a row can make every reply fail.
    bool Reply(const QString& peerIP, quint16 peerPort, const QString& text) override {
        replies << QStringLiteral("%1:%2 %3").arg(peerIP).arg(peerPort).arg(text);
        return replyWorks;
    }
    void Log(const QString& line) override { logs << line; }
    // Keeps every attempted write in order. While boardPresent is false, the write's index also
    // goes into lost and false is returned; that is how the keying sees a board that has gone.
    // Writes() later shows such writes in parentheses.
    bool WriteJ1(uint8_t value) override {
        writes.push_back(value);
        if (!boardPresent) {
            lost.push_back(writes.size() - 1);
        }
        return boardPresent;
    }
    // Models a timer that restarts when its interval changes: periodsStarted grows only when the
    // value differs while the timer runs. Setting the same interval again, as repeated key-downs
    // may do, leaves the period alone; the "repeats keep the period" row relies on this.
    void SetTimerInterval(int milliseconds) override {
        if (milliseconds != interval) {
            interval = milliseconds;
            if (enabled) {
                ++periodsStarted;
            }
        }
    }
    // Enabling a timer that already runs starts no new period; only a change from stopped to
    // running is counted.
    void EnableTimer() override {
        if (!enabled) {
            enabled = true;
            ++periodsStarted;
        }
    }
    // Stopping is not counted, so a later EnableTimer counts as a fresh period.
    void DisableTimer() override { enabled = false; }
    // Stores an absolute due time on the test clock. A second request replaces the first, so at
    // most one wake-up is pending, and Advance delivers it.
    void WakeAfter(int milliseconds) override { wakeAt = now + milliseconds; }

    bool replyWorks = true;
    bool boardPresent = true;
    // Starts at 0 and moves only through the scripts' "+ms" steps or by direct assignment in a
    // test.
    int64_t now = 0;               // the clock of the holds, in milliseconds
    // Empty when no wake-up is pending. Advance clears it before calling Wake, so a request made
    // inside Wake is still seen.
    std::optional<int64_t> wakeAt; // when the keying asked to be woken
    QStringList replies;
    QStringList logs;
    std::vector<uint8_t> writes; // every write tried
    // Holds indexes into writes, in ascending order because they are appended as the writes
    // happen.
    std::vector<size_t> lost;    // the indexes of those that did not reach a board
    int interval = 1000;
    bool enabled = false;
    // Counts the timer periods started, as modelled by SetTimerInterval and EnableTimer.
    int periodsStarted = 0;
};

// Uses the same address and port as PeerA, so the table rows and the script rows talk about one
// client.
const QString ClientIP = QStringLiteral("127.0.0.1");
constexpr quint16 ClientPort = 40001;

// Writes two uppercase hex digits per byte, joined by spaces: {0x01, 0xFE} gives "01 FE". No bytes
// gives an empty string, which the rows use for "nothing written".
QString Hex(const std::vector<uint8_t>& bytes) {
    QStringList parts;
    for (uint8_t b : bytes) {
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char(' '));
}

// The writes tried, those that did not reach a board in parentheses: "01 (00) 00".
QString Writes(const RecordingEffects& effects) {
    QStringList parts;
    for (size_t i = 0; i < effects.writes.size(); ++i) {
        const QString hex = QStringLiteral("%1").arg(effects.writes[i], 2, 16, QLatin1Char('0')).toUpper();
        // Searches lost linearly for each write; the scripts are short, so the quadratic cost does
        // not matter.
        const bool lost = std::find(effects.lost.begin(), effects.lost.end(), i) != effects.lost.end();
        parts << (lost ? u'(' + hex + u')' : hex);
    }
    return parts.join(QLatin1Char(' '));
}

// Two clients on addresses of their own, and a third and fourth on B's address.
const TPeer PeerA{QStringLiteral("127.0.0.1"), 40001};
// B, C and D share one address on different ports. A hold on the address covers all three, and C
// and D play B's client after its NAT gave it a new port.
const TPeer PeerB{QStringLiteral("127.0.0.2"), 40002};
const TPeer PeerC{QStringLiteral("127.0.0.2"), 40003};
const TPeer PeerD{QStringLiteral("127.0.0.2"), 40004};

// RunScript's "@" step numbers crowd members from 1 and uses the number as the last octet, so up
// to 255 members get distinct addresses.
QString CrowdAddress(int n) {
    return QStringLiteral("10.9.0.%1").arg(n);
}

// The lines that count folded wrong IDs, and the wrong IDs they count.
struct TFolded {
    // Counts the folded lines found.
    int Lines = 0;
    // Sums the wrong IDs those lines report.
    quint64 Count = 0;
};

TFolded Folded(const QStringList& logs) {
    // Builds the pattern from WrongIDsLine itself, with two unlikely numbers as markers, so the
    // match follows the line's wording in either language. Escaping first keeps the rest of the
    // text literal and leaves the digit markers untouched for the replacements.
    QString pattern = QRegularExpression::escape(TKeying::WrongIDsLine(123456789, 987654321));
    // The first number becomes the captured count of wrong IDs; the second may be any number of
    // addresses.
    pattern.replace(QLatin1String("123456789"), QLatin1String("(\\d+)"))
        .replace(QLatin1String("987654321"), QLatin1String("\\d+"));
    // The pattern is anchored at both ends, so only whole lines of this form count.
    const QRegularExpression line(QStringLiteral("^") + pattern + QStringLiteral("$"));
    TFolded folded;
    for (const QString& log : logs) {
        const QRegularExpressionMatch match = line.match(log);
        if (match.hasMatch()) {
            ++folded.Lines;
            // For example, a line made by WrongIDsLine(11, 4) adds 1 to Lines and 11 to Count.
            folded.Count += match.captured(1).toULongLong();
        }
    }
    return folded;
}

const TPeer& PeerNamed(QChar name) {
    // Any letter other than A, B or C maps to D, so a step with an unexpected letter goes to D
    // instead of failing.
    return name == u'A' ? PeerA : name == u'B' ? PeerB : name == u'C' ? PeerC : PeerD;
}

// A keying with the ID "abc" on the recorded effects' clock, which the test moves itself.
struct ClockedKeying {
    // A txTimeOut of 0 is the default; the checkTxTimeOut rows show that 0 means no time-out.
    explicit ClockedKeying(int txTimeOut = 0) {
        keying.ID = QStringLiteral("abc");
        keying.TxTimeOut = txTimeOut;
    }
    // Copying is deleted because the clock lambda captures this: a copy's keying would still read
    // the original's clock and report to the original's recorder.
    ClockedKeying(const ClockedKeying&) = delete;
    ClockedKeying& operator=(const ClockedKeying&) = delete;

    RecordingEffects effects;
    // Declared after effects because members are built in declaration order; TKeying takes effects
    // by reference and must find it already constructed.
    TKeying keying{effects, [this] { return effects.now; }};
};

// Runs a script of events, separated by blanks: "A:abc" a handshake text from client A, "B05" a one-byte
// datagram from client B ("*3" after either: three times), "@4:zz" the text from each of four addresses of a crowd
// (10.9.0.1 to 10.9.0.4) in turn ("*3" after it: three rounds), "!" the time-out's expiry, "-" the board lost,
// "+" a board taken into use again, "~" writes reaching the board again without a new board (a passing write
// failure), "X" the program's exit (the key's release), "Q" the program's exit (the counts of folded lines), "E" the
// session ended by the exit, "G" by the board's going, "Ixyz" the ID changed to xyz, "+1000" the clock 1000 ms on (a
// wake-up asked for meanwhile comes at its time).
void Advance(TKeying& keying, RecordingEffects& effects, int64_t ms) {
    // Delivers pending wake-ups in time order before the clock reaches its target. Each Wake sees
    // the clock at its due time, and a wake-up it asks for within the range is delivered by the
    // same loop. Example: now 0, wakeAt 1000, ms 2500. The clock goes to 1000 and Wake runs; if
    // Wake asks for 1000 more, the clock goes to 2000 and Wake runs again; the clock then ends at
    // 2500.
    const int64_t until = effects.now + ms;
    while (effects.wakeAt && *effects.wakeAt <= until) {
        // A due time that is already past does not turn the clock back.
        effects.now = std::max(effects.now, *effects.wakeAt);
        effects.wakeAt.reset();
        keying.Wake();
    }
    effects.now = until;
}

void RunScript(TKeying& keying, RecordingEffects& effects, const QString& script) {
    // Empty parts are skipped, so an empty script runs nothing, as the stopPeer row "nothing
    // received" expects.
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar what = step.at(0);
        // A "+" followed by digits moves the clock. It is checked before the bare "+" below, which
        // means the board came back.
        if (what == u'+' && step.size() > 1) {
            Advance(keying, effects, step.mid(1).toLongLong());
        } else if (what == u'!') {
            keying.TimerExpired();
        } else if (what == u'-') {
            // Only the recorder changes; the keying learns of the loss when later writes return
            // false.
            effects.boardPresent = false;
        } else if (what == u'+') {
            // The board is marked present before BoardReady runs, so any write the keying makes
            // from that call reaches the board.
            effects.boardPresent = true;
            keying.BoardReady();
        } else if (what == u'~') {
            // No BoardReady call here: writes succeed again, but the keying is not told, so only
            // its next write of its own finds the board back.
            effects.boardPresent = true;
        } else if (what == u'X') {
            keying.ReleaseKey();
        } else if (what == u'Q') {
            keying.WriteCounts();
        } else if (what == u'G') {
            keying.DropSession(TKeying::TSessionEnd::BoardGone);
        } else if (what == u'E') {
            keying.DropSession(TKeying::TSessionEnd::Exit);
        } else if (what == u'I') {
            keying.ChangeID(step.mid(1));
        } else if (what == u'@') {
            const qsizetype colon = step.indexOf(u':');
            const QStringList repeated = step.mid(colon + 1).split(u'*');
            const int rounds = repeated.size() > 1 ? repeated.at(1).toInt() : 1;
            for (int round = 0; round < rounds; ++round) {
                for (int n = 1; n <= step.mid(1, colon - 1).toInt(); ++n) {
                    keying.HandleDatagram(repeated.at(0).toUtf8(), CrowdAddress(n), 1);
                }
            }
        } else {
            // Any other step starts with a peer letter. A body starting with ':' is sent as UTF-8
            // text; anything else is sent as one byte parsed as hex, so "B05" sends 0x05. A body
            // that is not hex parses as 0 and sends a zero byte.
            const TPeer& peer = PeerNamed(what);
            const QStringList repeated = step.mid(1).split(u'*');
            const QString body = repeated.at(0);
            const QByteArray data = body.startsWith(u':') ? body.mid(1).toUtf8()
                                                          : QByteArray(1, static_cast<char>(body.toUInt(nullptr, 16)));
            // The count after '*' repeats the same datagram, so "A:zz*4" sends it four times.
            for (int n = repeated.size() > 1 ? repeated.at(1).toInt() : 1; n > 0; --n) {
                keying.HandleDatagram(data, peer.IP, peer.Port);
            }
        }
    }
}

} // namespace

// Each slot with a _data partner runs once per row of that table; the other slots are single
// cases.
class TestKeying : public QObject {
    Q_OBJECT

private slots:
    void handshakeText_data();
    void handshakeText();
    void txTimerInterval_data();
    void txTimerInterval();
    void checkTxTimeOut_data();
    void checkTxTimeOut();
    void handshake_data();
    void handshake();
    void failedReplyEndsHandling_data();
    void failedReplyEndsHandling();
    void keySequence_data();
    void keySequence();
    void emptyKeyDatagramChangesNothing();
    void controlLoss_data();
    void controlLoss();
    void stopPeer_data();
    void stopPeer();
    void guessing_data();
    void guessing();
    void holdTableBounded();
    void crowdGuessesWithinBudget_data();
    void crowdGuessesWithinBudget();
    void budgetSparesOperator_data();
    void budgetSparesOperator();
    void droppedHandshakesCountedOncePerMinute();
    void wrongIDsFolded_data();
    void wrongIDsFolded();
    void operatorOutlastsHoldOfItsAddress();
    void sessionEnds_data();
    void sessionEnds();
    void natRebinding_data();
    void natRebinding();
    void sessionLog_data();
    void sessionLog();
    void idChange_data();
    void idChange();
};

// HandshakeText decodes the datagram as UTF-8 without trimming. It keeps NULs and byte-order marks
// and turns each malformed byte into U+FFFD. The rows for a sequence cut short at the end take
// their expected value from QString::fromUtf8, so they follow Qt's own handling.
void TestKeying::handshakeText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::addRow("empty") << QByteArray() << QString();
    QTest::addRow("ASCII one for one") << QByteArray("Ab1 ~") << QStringLiteral("Ab1 ~");
    QTest::addRow("NUL bytes stay") << QByteArray("a\0b\0", 4) << QString(QStringLiteral("a%1b%1").arg(QChar(0)));
    QTest::addRow("no trimming") << QByteArray(" id\r\n") << QStringLiteral(" id\r\n");
    QTest::addRow("UTF-8 Japanese") << QByteArray("\xE3\x82\xA2\xE3\x82\xA4") << QStringLiteral("アイ");
    QTest::addRow("stray continuation byte") << QByteArray("a\x80z") << QStringLiteral("a\uFFFDz");
    QTest::addRow("invalid lead byte") << QByteArray("\xFF") << QStringLiteral("\uFFFD");
    // A character outside the Basic Multilingual Plane becomes a surrogate pair, so the expected
    // size is 2.
    QTest::addRow("four-byte character") << QByteArray("\xF0\x9F\x93\xBB") << QStringLiteral("\U0001F4FB");
    QTest::addRow("leading byte-order mark stays") << QByteArray("\xEF\xBB\xBF"
                                                                 "abc")
                                                   << QStringLiteral("\uFEFFabc");
    QTest::addRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("\uFEFF");
    QTest::addRow("two byte-order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << QStringLiteral("\uFEFF\uFEFF");
    QTest::addRow("sequence cut short at the end") << QByteArray("a\xE3\x82") << QString::fromUtf8("a\xE3\x82");
    QTest::addRow("cut-short byte-order mark") << QByteArray("\xEF\xBB") << QString::fromUtf8("\xEF\xBB");
}

void TestKeying::handshakeText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString got = HandshakeText(bytes);
    // Sizes are compared first, so a lost NUL or a merged replacement character shows up as a
    // length difference.
    QCOMPARE(got.size(), text.size());
    QCOMPARE(got, text);
}

// TxTimerInterval turns seconds into milliseconds for the timer. It gives INT_MAX when the product
// would not fit or the input is negative. INT_MAX / 1000 is 2147483 s, or 2147483000 ms, which
// fits; one second more is 2147484000 ms, beyond INT_MAX (2147483647).
void TestKeying::txTimerInterval_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("milliseconds");

    QTest::addRow("default 5 s") << 5 << 5000;
    QTest::addRow("1 s") << 1 << 1000;
    QTest::addRow("largest that fits") << INT_MAX / 1000 << (INT_MAX / 1000) * 1000;
    QTest::addRow("too large") << INT_MAX / 1000 + 1 << INT_MAX;
    QTest::addRow("INT_MAX seconds") << INT_MAX << INT_MAX;
    QTest::addRow("negative") << -1 << INT_MAX;
    QTest::addRow("INT_MIN") << INT_MIN << INT_MAX;
}

void TestKeying::txTimerInterval() {
    QFETCH(int, seconds);
    QFETCH(int, milliseconds);
    QCOMPARE(TxTimerInterval(seconds), milliseconds);
}

// CheckTxTimeOut keeps 0 to 3600 seconds unchanged with an empty note. It caps anything above at
// 3600 and replaces negative values with the given default; both of those cases carry a note
// naming the value given.
void TestKeying::checkTxTimeOut_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("note");

    const QString capped = QStringLiteral("送信タイムアウト %1 秒は長すぎるため、3600 秒（1時間）にします");
    const QString negative = QStringLiteral("送信タイムアウト %1 秒は負の値のため、既定の 5 秒にします");
    QTest::addRow("zero: no time-out") << 0 << 0 << "";
    QTest::addRow("one second") << 1 << 1 << "";
    QTest::addRow("default") << 5 << 5 << "";
    QTest::addRow("one hour") << 3600 << 3600 << "";
    QTest::addRow("one second more") << 3601 << 3600 << capped.arg(3601);
    QTest::addRow("INT_MAX") << INT_MAX << 3600 << capped.arg(INT_MAX);
    QTest::addRow("minus one") << -1 << 5 << negative.arg(-1);
    QTest::addRow("INT_MIN") << INT_MIN << 5 << negative.arg(INT_MIN);
}

void TestKeying::checkTxTimeOut() {
    QFETCH(int, seconds);
    QFETCH(int, used);
    QFETCH(QString, note);
    // 5 is the default passed in, and the negative rows expect it back.
    const TTxTimeOutSetting checked = CheckTxTimeOut(seconds, 5);
    QCOMPARE(checked.Seconds, used);
    QCOMPARE(checked.Note, note);
}

// One datagram arriving in a given handshake state. "confirmed" rows have ClientIP:ClientPort confirmed first.
void TestKeying::handshake_data() {
    // Each row sets the ID, whether a session exists first, and the source port and bytes of one
    // datagram.
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("confirmedBefore");
    QTest::addColumn<quint16>("sourcePort");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("reply"); // empty: no reply at all
    QTest::addColumn<bool>("confirmedAfter");
    QTest::addColumn<quint16>("confirmedPort"); // whose confirmation it is afterwards
    QTest::addColumn<QString>("j1");            // bytes written, hex

    // These are the keying client's own port and a second port on the same address, for rows that
    // tell the session's peer apart from another source.
    const quint16 me = ClientPort;
    const quint16 other = ClientPort + 1;
    // Built with an explicit length so that the trailing NUL is part of the datagram.
    const QByteArray nul("ab\0", 3);

    // Not confirmed: every datagram is a handshake, whatever its length.
    QTest::addRow("one byte, longer ID") << "abc" << false << me << QByteArray("a") << "NO" << false << quint16(0)
                                         << "";
    // Without a session, a one-byte "a" is compared with the ID like any handshake: the ID "abc"
    // refuses it in the row above, while the one-character ID "a" accepts it here.
    QTest::addRow("one byte, one-character ID") << "a" << false << me << QByteArray("a") << "OK" << true << me << "";
    QTest::addRow("match, odd first character")
        << "abc" << false << me << QByteArray("abc") << "OK" << true << me << "";
    QTest::addRow("case differs") << "abc" << false << me << QByteArray("abC") << "NO" << false << quint16(0) << "";
    // HandshakeText keeps the byte-order mark, so it makes the text differ from the ID.
    QTest::addRow("byte-order mark before the ID") << "abc" << false << me
                                                   << QByteArray("\xEF\xBB\xBF"
                                                                 "abc")
                                                   << "NO" << false << quint16(0) << "";
    QTest::addRow("prefix of ID") << "abc" << false << me << QByteArray("ab") << "NO" << false << quint16(0) << "";
    QTest::addRow("ID plus newline") << "abc" << false << me << QByteArray("abc\n") << "NO" << false << quint16(0)
                                     << "";
    // An empty ID matches an empty datagram; two rows below, it refuses a single byte.
    QTest::addRow("empty datagram, empty ID") << "" << false << me << QByteArray() << "OK" << true << me << "";
    QTest::addRow("empty datagram, ID set")
        << "abc" << false << me << QByteArray() << "NO" << false << quint16(0) << "";
    QTest::addRow("bytes, empty ID") << "" << false << me << QByteArray("x") << "NO" << false << quint16(0) << "";
    // A trailing NUL is not trimmed, so "ab" plus NUL differs from the ID "ab".
    QTest::addRow("trailing NUL differs") << "ab" << false << me << nul << "NO" << false << quint16(0) << "";
    QTest::addRow("NUL in ID matches") << QString(QStringLiteral("ab") + QChar(0)) << false << me << nul << "OK" << true
                                       << me << "";
    // The comparison is on decoded text, so an ID containing U+FFFD matches a datagram with a
    // malformed byte in that place.
    QTest::addRow("malformed byte matches U+FFFD")
        << QStringLiteral("x\uFFFD") << false << me << QByteArray("x\xFE") << "OK" << true << me << "";
    QTest::addRow("Japanese ID") << QStringLiteral("局") << false << me << QByteArray("\xE5\xB1\x80") << "OK" << true
                                 << me << "";

    // Confirmed peer: one byte is a key datagram, two or more a handshake.
    QTest::addRow("confirmed, key byte") << "abc" << true << me << QByteArray("\x81") << "" << true << me << "81";
    QTest::addRow("confirmed, ID again") << "abc" << true << me << QByteArray("abc") << "OK" << true << me << "";
    // Two bytes are a handshake even when they look like key bytes, and a wrong one from the
    // session's own peer ends the session.
    QTest::addRow("confirmed, two wrong bytes end it")
        << "abc" << true << me << QByteArray("\x01\x01") << "NO" << false << quint16(0) << "";

    // Any other source: a handshake of its own that cannot end the keying client's session.
    // From the keying client's address, one byte or none is its NAT's new port, not a guess.
    QTest::addRow("other port, key byte") << "abc" << true << other << QByteArray("\x01") << "NO" << true << me << "";
    QTest::addRow("other port, wrong ID") << "abc" << true << other << QByteArray("xyz") << "NO" << true << me << "";
    QTest::addRow("other port, empty") << "abc" << true << other << QByteArray() << "NO" << true << me << "";
    // The right ID from another port moves the session to that port.
    QTest::addRow("other port, ID takes over")
        << "abc" << true << other << QByteArray("abc") << "OK" << true << other << "";
}

void TestKeying::handshake() {
    QFETCH(QString, id);
    QFETCH(bool, confirmedBefore);
    QFETCH(quint16, sourcePort);
    QFETCH(QByteArray, datagram);
    QFETCH(QString, reply);
    QFETCH(bool, confirmedAfter);
    QFETCH(quint16, confirmedPort);
    QFETCH(QString, j1);

    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = id;
    keying.TxTimeOut = 5;
    // The session is confirmed through a real login. That login's reply and log lines are then
    // cleared, so only the datagram under test is checked.
    if (confirmedBefore) {
        keying.HandleDatagram(id.toUtf8(), ClientIP, ClientPort);
        QVERIFY(keying.ID_confirm);
        effects.replies.clear();
        effects.logs.clear();
    }

    keying.HandleDatagram(datagram, ClientIP, sourcePort);

    if (reply.isEmpty()) {
        QCOMPARE(effects.replies, QStringList());
        QCOMPARE(effects.logs, QStringList());
    } else {
        // The reply goes to the exact source; the peer line names the address only, the match line the
        // session's address and port, and a login again of the session's own peer makes no new session.
        QCOMPARE(effects.replies, QStringList{QStringLiteral("%1:%2 %3").arg(ClientIP).arg(sourcePort).arg(reply)});
        // A rebinding is a refused datagram of at most one byte from the session's address on
        // another port. In the "other port, key byte" row the session is confirmed, the port is
        // 40002, the datagram is one byte and the reply is NO, so only the rebind line is logged,
        // without the peer line.
        const bool rebinding = confirmedBefore && sourcePort != ClientPort && datagram.size() <= 1 && reply == u"NO";
        QStringList logs{QStringLiteral("接続先 127.0.0.1")};
        if (rebinding) {
            logs = QStringList{TKeying::RebindLine(ClientIP, sourcePort)};
        } else if (reply == u"NO") {
            // For a refusal, the mismatch line follows the peer line.
            logs << QStringLiteral("IDが違います");
            // The session's own wrong ID ends it, with its key count.
            if (confirmedBefore && sourcePort == ClientPort)
                logs << TKeying::WrongIDEndLine(TPeer{ClientIP, ClientPort})
                     << TKeying::SessionSummaryLine(TPeer{ClientIP, ClientPort}, 0, 0);
        } else if (!(confirmedBefore && sourcePort == ClientPort)) {
            // Another peer's login takes the session over.
            if (confirmedBefore)
                logs << TKeying::TakeOverLine(TPeer{ClientIP, ClientPort}, TPeer{ClientIP, sourcePort})
                     << TKeying::SessionSummaryLine(TPeer{ClientIP, ClientPort}, 0, 0);
            // For an acceptance, the match line names the port the login came from.
            logs << QStringLiteral("IDが一致しました（127.0.0.1:%1）").arg(sourcePort);
        }
        QCOMPARE(effects.logs, logs);
    }
    // confirmedPort is checked only when a session exists afterwards.
    QCOMPARE(keying.ID_confirm, confirmedAfter);
    if (confirmedAfter) {
        QCOMPARE(keying.ConfirmedPeer, (TPeer{ClientIP, confirmedPort}));
    }
    // A handshake never reaches the key step.
    QCOMPARE(Hex(effects.writes), j1);
    // When nothing was written, the key state stays at zero and the timer is never enabled.
    if (j1.isEmpty()) {
        QCOMPARE(keying.Key, 0);
        QCOMPARE(keying.BfKey, 0);
        QVERIFY(!effects.enabled);
    }
}

// The recorder's replies are made to fail after any confirmation, so each row shows what a failed
// reply leaves undone.
void TestKeying::failedReplyEndsHandling_data() {
    QTest::addColumn<bool>("confirmFirst");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<bool>("confirmedAfter");

    // A match is logged once its session is made, a mismatch after its reply; the state changes only after the
    // reply.
    QTest::addRow("match stays unconfirmed, and is not logged as one")
        << false << QByteArray("abc") << QStringList{QStringLiteral("接続先 127.0.0.1")} << false;
    // A wrong ID from the session's own peer whose reply fails neither ends the session nor logs
    // the mismatch.
    QTest::addRow("mismatch keeps confirmation")
        << true << QByteArray("zz") << QStringList{QStringLiteral("接続先 127.0.0.1")} << true;
}

void TestKeying::failedReplyEndsHandling() {
    QFETCH(bool, confirmFirst);
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, logs);
    QFETCH(bool, confirmedAfter);

    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = QStringLiteral("abc");
    if (confirmFirst) {
        keying.HandleDatagram("abc", ClientIP, ClientPort);
    }
    effects.logs.clear();
    // Set after the confirming login, so that login's reply still succeeds.
    effects.replyWorks = false;

    keying.HandleDatagram(datagram, ClientIP, ClientPort);

    QCOMPARE(effects.logs, logs);
    QCOMPARE(keying.ID_confirm, confirmedAfter);
    QVERIFY(effects.writes.empty());
}

// A script of key datagrams ("81" etc.) and expiries ("!") from the confirmed peer; what reaches J1 and the timer.
void TestKeying::keySequence_data() {
    // A script token is one key byte in hex or "!" for the timer's expiry. Bit 0 of a byte is the
    // key; the other bits are written through.
    QTest::addColumn<int>("txTimeOut");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("j1");
    QTest::addColumn<bool>("timerEnabled");
    QTest::addColumn<int>("periodsStarted");
    QTest::addColumn<bool>("forceOff");

    // A change of bit 0 to down enables the timer and starts one period.
    QTest::addRow("lone key-down arms") << 5 << "00 01"
                                        << "00 01" << true << 1 << false;
    QTest::addRow("lone key-down, then expiry releases") << 5 << "01 !"
                                                         << "01 00" << false << 1 << true;
    QTest::addRow("repeats keep the period") << 5 << "01 01 01 01 01"
                                             << "01 01 01 01 01" << true << 1 << false;
    QTest::addRow("each change to down starts a fresh period") << 5 << "01 00 01"
                                                               << "01 00 01" << true << 2 << false;
    QTest::addRow("repeated key-up does not arm") << 5 << "00 00 00"
                                                  << "00 00 00" << false << 0 << false;
    QTest::addRow("key-up disarms") << 5 << "01 01 00"
                                    << "01 01 00" << false << 1 << false;
    QTest::addRow("expiry releases at once") << 5 << "01 01 !"
                                             << "01 01 00" << false << 1 << true;
    // The expiry writes the last byte with only bit 0 cleared, so 0xFF becomes 0xFE.
    QTest::addRow("release keeps bits 1-7") << 5 << "FF FF !"
                                            << "FF FF FE" << false << 1 << true;
    // After an expiry, key-downs are written with bit 0 cleared (0xAB as 0xAA) until a key-up
    // arrives, yet the timer still starts a second period.
    QTest::addRow("forced off until key-up") << 5 << "AB AB ! AB AB"
                                             << "AB AB AA AA AA" << true << 2 << true;
    QTest::addRow("key-up ends forcing") << 5 << "81 81 ! 80 81"
                                         << "81 81 80 80 81" << true << 2 << false;
    // 0x54 has bit 0 clear, so it is a key-up: it is written unchanged, ends the forcing and
    // leaves the timer off.
    QTest::addRow("key-up bits pass while forced") << 5 << "C3 C3 ! 54"
                                                   << "C3 C3 C2 54" << false << 1 << false;
    // A key-down while forced off is written as 00, and a second expiry writes 00 again.
    QTest::addRow("expiry after expiry re-forces") << 5 << "01 01 ! 01 !"
                                                   << "01 01 00 00 00" << false << 2 << true;
    QTest::addRow("cycle starts again") << 5 << "01 01 ! 00 01 01"
                                        << "01 01 00 00 01 01" << true << 2 << false;
    // With TxTimeOut 0 the timer is never enabled, so no release is ever forced.
    QTest::addRow("TxTimeOut 0 never arms") << 0 << "01 01 01 01"
                                            << "01 01 01 01" << false << 0 << false;
    QTest::addRow("TxTimeOut 0, lone key-down stays") << 0 << "00 01"
                                                      << "00 01" << false << 0 << false;
    // An expiry with the key already up writes nothing, yet ForceOff is still set.
    QTest::addRow("expiry with key up writes nothing") << 5 << "00 !"
                                                       << "00" << false << 0 << true;
    QTest::addRow("expiry before any key byte") << 5 << "!"
                                                << "" << false << 0 << true;
}

void TestKeying::keySequence() {
    QFETCH(int, txTimeOut);
    QFETCH(QString, script);
    QFETCH(QString, j1);
    QFETCH(bool, timerEnabled);
    QFETCH(int, periodsStarted);
    QFETCH(bool, forceOff);

    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = QStringLiteral("id");
    keying.TxTimeOut = txTimeOut;
    // Logs in first; this login's OK is the only reply the final check allows.
    keying.HandleDatagram("id", ClientIP, ClientPort);

    for (const QString& step : script.split(QLatin1Char(' '))) {
        if (step == u"!") {
            // The timer fires only while enabled; an expiry is driven here directly where the row says so.
            keying.TimerExpired();
            continue;
        }
        // Tokens are hex bytes; a token that is not hex would send 0.
        const char byte = static_cast<char>(step.toUInt(nullptr, 16));
        keying.HandleDatagram(QByteArray(1, byte), ClientIP, ClientPort);
        // While the timer runs, its interval is the time-out in milliseconds: 5 s gives 5000.
        if (txTimeOut != 0 && effects.enabled) {
            QCOMPARE(effects.interval, txTimeOut * 1000);
        }
    }

    QCOMPARE(Hex(effects.writes), j1);
    QCOMPARE(effects.enabled, timerEnabled);
    QCOMPARE(effects.periodsStarted, periodsStarted);
    QCOMPARE(keying.ForceOff, forceOff);
    // Key datagrams are never answered.
    QCOMPARE(effects.replies.size(), 1);
}

// From the confirmed peer, a datagram with no bytes is neither a key byte nor a handshake. It
// writes nothing, gets no reply, and leaves the forced-off state, the key and the timer as they
// were.
void TestKeying::emptyKeyDatagramChangesNothing() {
    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = QStringLiteral("id");
    keying.TxTimeOut = 5;
    keying.HandleDatagram("id", ClientIP, ClientPort);
    keying.HandleDatagram("\x01", ClientIP, ClientPort);
    keying.HandleDatagram("\x01", ClientIP, ClientPort);
    keying.TimerExpired();
    // Read before the empty datagram, so any new period it started would show.
    const int starts = effects.periodsStarted;

    keying.HandleDatagram(QByteArray(), ClientIP, ClientPort);

    QCOMPARE(Hex(effects.writes), QStringLiteral("01 01 00"));
    QCOMPARE(keying.Key, 1);
    QCOMPARE(keying.BfKey, 1);
    QVERIFY(keying.ForceOff);
    QVERIFY(!effects.enabled);
    QCOMPARE(effects.periodsStarted, starts);
    QCOMPARE(effects.replies.size(), 1);
    QVERIFY(keying.ID_confirm);
}

// Every way the keying client loses control takes the key line up, on the board that holds it or on the
// board that comes back.
void TestKeying::controlLoss_data() {
    QTest::addColumn<QString>("script");
    // Writes that did not reach a board appear in parentheses, as Writes() prints them.
    QTest::addColumn<QString>("j1");
    QTest::addColumn<bool>("timerEnabled");
    QTest::addColumn<int>("bfKey");
    QTest::addColumn<QString>("confirmed"); // "A", "B" or "" for none

    // A wrong ID from the session's own peer writes the release with only bit 0 cleared, so 0x81
    // becomes 0x80.
    QTest::addRow("own wrong ID releases") << "A:abc A81 A:zz"
                                           << "81 80" << false << 0 << "";
    QTest::addRow("own wrong ID with the key up writes nothing") << "A:abc A01 A00 A:zz"
                                                                 << "01 00" << false << 0 << "";
    QTest::addRow("stranger's wrong ID keeps the key") << "A:abc A01 B:zz"
                                                       << "01" << true << 1 << "A";
    // A login from another address takes the session over and writes the release first.
    QTest::addRow("moved session releases") << "A:abc A01 A01 B:abc"
                                            << "01 01 00" << false << 0 << "B";
    QTest::addRow("same peer's ID again keeps the key") << "A:abc A01 A:abc"
                                                        << "01" << true << 1 << "A";
    // The 00 comes from the takeover. A's later byte is now a guess from another address and
    // writes nothing.
    QTest::addRow("old client's key-up after the move") << "A:abc A01 B:abc A00"
                                                        << "01 00" << false << 0 << "B";
    // The forced-off state of A's session does not hold back B's first key-down.
    QTest::addRow("new client's first key-down keys after an expiry") << "A:abc A01 ! B:abc B01"
                                                                      << "01 00 01" << true << 1 << "B";
    QTest::addRow("new client after a wrong ID keys afresh") << "A:abc A01 ! A:zz A:abc A01"
                                                             << "01 00 01" << true << 1 << "A";
    // The exit writes the release but leaves the timer, BfKey and the session as they were.
    QTest::addRow("exit releases") << "A:abc A81 X"
                                   << "81 80" << true << 1 << "A";
    QTest::addRow("exit with the key up writes nothing") << "A:abc A01 A00 X"
                                                         << "01 00" << false << 0 << "A";
    // Nothing more is written, because the last byte that reached the board is already the
    // released one.
    QTest::addRow("exit after the expiry writes nothing more") << "A:abc A01 ! X"
                                                               << "01 00" << false << 1 << "A";
    QTest::addRow("exit before any key byte writes nothing") << "A:abc X"
                                                             << "" << false << 0 << "A";
    QTest::addRow("exit after the session ended writes nothing more") << "A:abc A01 A:zz X"
                                                                      << "01 00" << false << 0 << "";
    // The expiry's release is lost while the board is away, and BoardReady writes it again to the
    // board that returns.
    QTest::addRow("release lost while away reaches the board that comes back") << "A:abc A01 - ! +"
                                                                               << "01 (00) 00" << false << 1 << "A";
    // 03 is lost, and the returning board gets it released as 02, with bits 1-7 kept.
    QTest::addRow("key-down lost while away: the board comes back released") << "A:abc A00 - A03 +"
                                                                             << "00 (03) 02" << true << 1 << "A";
    QTest::addRow("nothing lost: the board that comes back gets nothing") << "A:abc A01 A00 - +"
                                                                          << "01 00" << false << 0 << "A";
    // The first return writes 00. After 01 reaches the board nothing is outstanding, so the second
    // return writes nothing.
    QTest::addRow("a write that reaches the board settles the lost one") << "A:abc A01 - ! A00 + A01 +"
                                                                         << "01 (00) (00) 00 01" << true << 1 << "A";
    // The session ends while the board is away, so the lost 80 is written again when the board
    // returns, though no session remains.
    QTest::addRow("session ended while away: the board that comes back is released")
        << "A:abc A81 - A:zz +"
        << "81 (80) 80" << false << 0 << "";
    // "~" lets writes through without BoardReady. The exit tries the release again because the
    // last byte that reached the board was still 81.
    QTest::addRow("exit retries a release that failed") << "A:abc A81 - A:zz ~ X"
                                                        << "81 (80) 80" << false << 0 << "";
    // The release tried at exit is lost too and stays recorded as lost.
    QTest::addRow("exit while away tries the release") << "A:abc A01 - X"
                                                       << "01 (00)" << true << 1 << "A";
}

void TestKeying::controlLoss() {
    QFETCH(QString, script);
    QFETCH(QString, j1);
    QFETCH(bool, timerEnabled);
    QFETCH(int, bfKey);
    QFETCH(QString, confirmed);

    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = QStringLiteral("abc");
    keying.TxTimeOut = 5;

    RunScript(keying, effects, script);

    QCOMPARE(Writes(effects), j1);
    QCOMPARE(effects.enabled, timerEnabled);
    QCOMPARE(keying.BfKey, bfKey);
    QCOMPARE(keying.ID_confirm, !confirmed.isEmpty());
    if (!confirmed.isEmpty()) {
        QCOMPARE(keying.ConfirmedPeer, PeerNamed(confirmed.at(0)));
    }
    // Keying's record of the board is the last write that reached it.
    std::optional<uint8_t> reached;
    // Walks the writes in order and keeps the last one not lost; the optional stays empty if no
    // write reached a board.
    for (size_t i = 0; i < effects.writes.size(); ++i) {
        if (std::find(effects.lost.begin(), effects.lost.end(), i) == effects.lost.end()) {
            reached = effects.writes[i];
        }
    }
    QCOMPARE(keying.LastWritten, reached);
}

// StopPeer prefers the session's peer, then the last peer that logged in, then the last peer that
// sent anything, and gives nothing when no datagram came.
void TestKeying::stopPeer_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("stopTo"); // "A", "B" or "" for nobody

    QTest::addRow("nothing received") << ""
                                      << "";
    QTest::addRow("nobody ever logged in: the last peer") << "A:xx B:yy"
                                                          << "B";
    QTest::addRow("confirmed peer, a stranger last") << "A:abc A01 B:zz"
                                                     << "A";
    QTest::addRow("session ended: the last peer that logged in") << "A:abc A:zz B:zz"
                                                                 << "A";
    // A01 from A's address after the move is a guess and does not change the answer.
    QTest::addRow("session moved") << "A:abc B:abc A01"
                                   << "B";
}

void TestKeying::stopPeer() {
    QFETCH(QString, script);
    QFETCH(QString, stopTo);

    RecordingEffects effects;
    TKeying keying(effects);
    keying.ID = QStringLiteral("abc");
    RunScript(keying, effects, script);

    const std::optional<TPeer> peer = keying.StopPeer();
    QCOMPARE(peer.has_value(), !stopTo.isEmpty());
    if (peer) {
        QCOMPARE(*peer, PeerNamed(stopTo.at(0)));
    }
}

// Wrong IDs from one address, and what the address gets afterwards.
void TestKeying::guessing_data() {
    // Each script sends wrong IDs from B's address and sometimes logins. The columns count all
    // replies, OK and NO alike, and the hold lines naming B's address.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("holdLines");
    QTest::addColumn<QString>("confirmed"); // "A", "B", "C" or "" for none
    QTest::addColumn<QString>("j1");

    // Four wrong IDs are answered; the fifth is answered too, starts the hold and logs one hold
    // line.
    QTest::addRow("the fifth wrong ID is answered and starts the hold") << "B:zz*4 B:zz" << 5 << 1 << ""
                                                                        << "";
    QTest::addRow("after five, the address is ignored") << "B:zz*5 B:zz*3" << 5 << 1 << ""
                                                        << "";
    QTest::addRow("held: even the right ID is ignored") << "B:zz*5 B:abc" << 5 << 1 << ""
                                                        << "";
    // 999 ms into the one-second hold the right ID is still ignored; in the next row, 1000 ms ends
    // the hold.
    QTest::addRow("held for one second") << "B:zz*5 +999 B:abc" << 5 << 1 << ""
                                         << "";
    QTest::addRow("after the hold the right ID works") << "B:zz*5 +1000 B:abc" << 6 << 1 << "B"
                                                       << "";
    // Holds are per address, so C, on B's address, is held too.
    QTest::addRow("every port of the address is held") << "B:zz*5 C:abc" << 5 << 1 << ""
                                                       << "";
    QTest::addRow("another address is not held") << "B:zz*5 A:abc" << 6 << 1 << "A"
                                                 << "";
    // C keys on through the hold of its own address: the hold stops handshakes, not the session's
    // key bytes.
    QTest::addRow("the confirmed peer keys on through a hold of its address")
        << "C:abc C01 B:zz*5 C00 C01" << 6 << 1 << "C"
        << "01 00 01";
    // After the first hold, five more wrong IDs start a two-second hold. At 1999 ms the address is
    // still held, at 2000 ms it is free, giving 11 replies; the second hold logs no hold line.
    QTest::addRow("the next hold is two seconds and not logged again")
        << "B:zz*5 +1000 B:zz*5 +1999 B:abc +1 B:zz" << 11 << 1 << ""
        << "";
    // B's login clears its run, so the four wrong IDs after it reach no hold. A's login then takes
    // the session over. In the next row, B's login leaves the doubling in place: its next hold is
    // again two seconds.
    QTest::addRow("a match ends the run") << "B:zz*4 B:abc B:zz*4 A:abc" << 10 << 0 << "A"
                                          << "";
    // A logs in between so that B is no longer the operator's address, whose handshakes a hold lets through.
    QTest::addRow("a match keeps the back-off") << "B:zz*5 +1000 B:abc A:abc B:zz*5 +1999 B:abc" << 12 << 1 << "A"
                                                << "";
    // 600000 ms, ten minutes, without a wrong ID forgets the address, so eight wrong IDs in two
    // runs of four start no hold.
    QTest::addRow("ten quiet minutes forget the address") << "B:zz*4 +600000 B:zz*4" << 8 << 0 << ""
                                                          << "";
    // A forgotten address starts again with a one-second hold, and that hold is logged once more,
    // giving two hold lines.
    QTest::addRow("a forgotten address starts again at one second")
        << "B:zz*5 +1000 B:zz*5 +600000 B:zz*5 +1000 B:abc" << 16 << 2 << "B"
        << "";
    // One millisecond short of ten minutes the run goes on: the fifth wrong ID starts the hold and
    // the sixth is ignored, for five replies.
    QTest::addRow("a little less is not quiet enough") << "B:zz*4 +599999 B:zz*2" << 5 << 1 << ""
                                                       << "";
}

void TestKeying::guessing() {
    QFETCH(QString, script);
    QFETCH(int, replies);
    QFETCH(int, holdLines);
    QFETCH(QString, confirmed);
    QFETCH(QString, j1);

    ClockedKeying rig(5);
    auto& effects = rig.effects;
    auto& keying = rig.keying;

    RunScript(keying, effects, script);
    // The count of the last second's folded wrong IDs comes out.
    Advance(keying, effects, TLineFold::SecondMs);

    // Before this check, the clock was moved one second so that the count of wrong IDs folded in
    // the last second is logged.
    QCOMPARE(effects.replies.size(), replies);
    QCOMPARE(effects.logs.count(TKeying::HoldLine(PeerB.IP)), holdLines);
    // A held datagram leaves no line behind and is counted nowhere: each answered handshake has its two lines or is
    // counted in a line of its second, a hold has one more, and a session's end two (why, and the session's key
    // count; these sessions never key).
    const TFolded folded = Folded(effects.logs);
    const int wrong = int(effects.replies.filter(QStringLiteral(" NO")).size());
    QCOMPARE(int(effects.logs.count(TKeying::MismatchLine())) + int(folded.Count), wrong);
    // The sessions ended in these scripts never keyed, so their summary lines carry 0 key-downs
    // and 0 ms.
    const int ended = int(effects.logs.count(TKeying::SessionSummaryLine(PeerA, 0, 0)) +
                          effects.logs.count(TKeying::SessionSummaryLine(PeerB, 0, 0)));
    // Each answered handshake that is not folded has two lines. For example, five wrong IDs in one
    // second, four of them folded into one count line, plus one hold line: 2 × (5 − 4) + 1 + 1 = 4
    // lines.
    QCOMPARE(effects.logs.size(), 2 * (replies - int(folded.Count)) + folded.Lines + holdLines + 2 * ended);
    QCOMPARE(keying.ID_confirm, !confirmed.isEmpty());
    if (!confirmed.isEmpty()) {
        QCOMPARE(keying.ConfirmedPeer, PeerNamed(confirmed.at(0)));
    }
    QCOMPARE(Hex(effects.writes), j1);
}

// The confirmed client's address sending key bytes from another source port: its NAT gave it a new one.
void TestKeying::natRebinding_data() {
    // The NO count includes every refused handshake. The rebind lines are counted for C and D, B's
    // address on new ports.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("noReplies");
    QTest::addColumn<int>("rebindLines");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("j1");

    // Ten key bytes come from C, B's address on a new port. Each gets NO and one rebind line is
    // logged; they count as no guesses, so B's address is not held and B keeps the session. Only
    // B's own key byte is written.
    QTest::addRow("repeats from a new port: NO each, one line, no hold")
        << "abc"
        << "B:abc B01 C01*10" << 10 << 1 << false << "B"
        << "01";
    // C and D are each logged once, on their first datagram; there are seven NOs in all.
    QTest::addRow("one line per new port, none again for a port seen")
        << "abc"
        << "B:abc C01*3 D00*3 C01" << 7 << 2 << false << "B"
        << "";
    // The client logs in from its new port: the takeover releases the key, then C's key byte is
    // written.
    QTest::addRow("the client logs in again from its new port and keys on")
        << "abc"
        << "B:abc B01 C01 C:abc C01" << 1 << 1 << false << "C"
        << "01 00 01";
    // "C:x" sends one byte, but it equals the one-character ID, so it is a login, not a rebind.
    QTest::addRow("a one-character ID from a new port is a login") << "x"
                                                                   << "B:x C:x" << 0 << 0 << false << "C"
                                                                   << "";
    // Two or more bytes from the session's address on another port are guesses like any others.
    // Five of them hold the address while B keeps the session.
    QTest::addRow("a longer wrong ID from the address is still a guess") << "abc"
                                                                         << "B:abc C:zz*5" << 5 << 0 << true << "B"
                                                                         << "";
    QTest::addRow("without a session a one-byte datagram is a guess") << "abc"
                                                                      << "C01*5" << 5 << 0 << true << ""
                                                                      << "";
    // A's one-byte guesses count against A's address. The held column looks at B's address, which
    // stays free.
    QTest::addRow("another address sending one byte is a guess") << "abc"
                                                                 << "B:abc A01*5" << 5 << 0 << false << "B"
                                                                 << "";
}

void TestKeying::natRebinding() {
    QFETCH(QString, id);
    QFETCH(QString, script);
    QFETCH(int, noReplies);
    QFETCH(int, rebindLines);
    QFETCH(bool, held);
    QFETCH(QString, confirmed);
    QFETCH(QString, j1);

    RecordingEffects effects;
    // Clocked by the recorder like ClockedKeying, with no TxTimeOut set here.
    TKeying keying(effects, [&effects] { return effects.now; });
    keying.ID = id;
    RunScript(keying, effects, script);

    QCOMPARE(effects.replies.filter(QStringLiteral(" NO")).size(), noReplies);
    int lines = 0;
    // Counts the rebind lines for both new ports of B's address.
    for (const TPeer& peer : {PeerC, PeerD})
        lines += effects.logs.count(TKeying::RebindLine(peer.IP, peer.Port));
    QCOMPARE(lines, rebindLines);
    QCOMPARE(keying.Holds.IsHeld(PeerB.IP), held);
    QCOMPARE(keying.ID_confirm, !confirmed.isEmpty());
    if (!confirmed.isEmpty()) {
        QCOMPARE(keying.ConfirmedPeer, PeerNamed(confirmed.at(0)));
    }
    QCOMPARE(Hex(effects.writes), j1);
}

// The guesser's four misses are the oldest entry once the table fills. Dropping that entry resets
// the run, so the guesser's next wrong ID is answered and starts no hold.
void TestKeying::holdTableBounded() {
    ClockedKeying rig;
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    const QString guesser = QStringLiteral("10.0.0.1");
    for (int i = 0; i < THandshakeHolds::MaxMisses - 1; ++i) {
        keying.HandleDatagram("zz", guesser, 1);
    }
    // As many other addresses as the table holds, one wrong ID each, at the pace the budget of wrong IDs allows:
    // the guesser's run is the oldest, dropped.
    for (int i = 0; i < THandshakeHolds::MaxAddresses; ++i) {
        // Sending one wrong ID per token interval keeps the budget from dropping any, so each one
        // reaches the hold table.
        effects.now += 1000 / TWrongIdBudget::PerSecond;
        keying.HandleDatagram("zz", QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), 1);
    }
    QCOMPARE(keying.Holds.Size(), THandshakeHolds::MaxAddresses);
    effects.replies.clear();
    effects.logs.clear();

    effects.now += 1000 / TWrongIdBudget::PerSecond;
    // This would be the fifth miss, but the run was forgotten, so it counts as the first.
    keying.HandleDatagram("zz", guesser, 1);
    QCOMPARE(effects.replies.size(), 1);
    QCOMPARE(keying.Holds.Size(), THandshakeHolds::MaxAddresses);
    QVERIFY(!keying.Holds.IsHeld(guesser));
    QVERIFY(!effects.logs.contains(TKeying::HoldLine(guesser)));
}

void TestKeying::crowdGuessesWithinBudget_data() {
    QTest::addColumn<int>("addresses");
    QTest::addRow("1,100 addresses, more than the hold table keeps") << 1100;
    QTest::addRow("2,048 addresses") << 2048;
}

// The flood is 20 wrong IDs per millisecond for 10000 ms, 200000 datagrams. The replies must fall
// between the refill over 10 s and that refill plus one burst.
void TestKeying::crowdGuessesWithinBudget() {
    QFETCH(int, addresses);
    ClockedKeying rig;
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    // Wrong IDs round robin at 20,000 per second for 10 s: no address is back often enough for its own hold
    // to matter, so only the budget over all sources stands between the crowd and the ID.
    constexpr int Seconds = 10;
    constexpr int PerMs = 20;
    QStringList crowd;
    // Addresses 10.a.b.1, with a = n / 256 and b = n % 256, are distinct for every n used here.
    for (int n = 0; n < addresses; ++n)
        crowd << QStringLiteral("10.%1.%2.1").arg(n / 256).arg(n % 256);
    int sent = 0;
    for (int64_t ms = 0; ms < Seconds * 1000; ++ms) {
        effects.now = ms;
        for (int i = 0; i < PerMs; ++i, ++sent) {
            keying.HandleDatagram("zz", crowd.at(sent % addresses), 1);
        }
    }
    const int answered = static_cast<int>(effects.replies.size());
    QVERIFY2(answered <= TWrongIdBudget::Burst + TWrongIdBudget::PerSecond * Seconds,
             qPrintable(QStringLiteral("%1 of %2 answered").arg(answered).arg(sent)));
    QVERIFY(answered >= TWrongIdBudget::PerSecond * Seconds);
    // The rest were dropped and counted, but for those of addresses that ran into a hold of their own.
    QVERIFY(keying.DroppedHandshakes + static_cast<quint64>(answered) <= static_cast<quint64>(sent));
    // Datagrams from addresses on their own hold are neither answered nor counted as dropped, so
    // the two totals together stay at or below sent; at least 99% must still be dropped and
    // counted.
    QVERIFY(keying.DroppedHandshakes >= static_cast<quint64>(sent) * 99 / 100);
    // Those who never logged in are not answered even with the right ID once the budget is spent.
    keying.HandleDatagram("abc", QStringLiteral("10.200.0.1"), 1);
    // The clock is still at the last millisecond, so no token has come back for this address.
    QCOMPARE(effects.replies.size(), answered);
    QVERIFY(!keying.ID_confirm);
}

// In these steps, "D" means A's address on port 40009, which the test sends itself; it is not
// PeerD.
void TestKeying::budgetSparesOperator_data() {
    QTest::addColumn<QString>("script"); // after A has logged in and the crowd has spent the budget
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("confirmed");

    QTest::addRow("the session's peer logs in again") << "A:abc" << true << "A";
    QTest::addRow("from the operator's address, another port") << "D:abc" << true << "D";
    // A wrong ID from A's address on another port is answered and does not end A's session.
    QTest::addRow("the operator's wrong ID is answered too") << "D:zz" << true << "A";
    // A's own wrong ID ends the session. A's address, the last one to log in, is still answered
    // from another port.
    QTest::addRow("the last address that logged in, session over") << "A:zz D:abc" << true << "D";
    QTest::addRow("an address that never logged in") << "B:abc" << false << "A";
    // 200 ms without spending refills the budget enough for a stranger to be answered and take
    // over.
    QTest::addRow("budget back after a while") << "+200 B:abc" << true << "B";
}

void TestKeying::budgetSparesOperator() {
    QFETCH(QString, script);
    QFETCH(bool, answered);
    QFETCH(QString, confirmed);
    ClockedKeying rig;
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    RunScript(keying, effects, QStringLiteral("A:abc"));
    // A hundred addresses at time 0 spend the burst, and the rest of their wrong IDs are dropped.
    for (int n = 0; n < 100; ++n) {
        keying.HandleDatagram("zz", QStringLiteral("10.0.%1.1").arg(n), 1);
    }
    QVERIFY(keying.DroppedHandshakes > 0);
    const qsizetype before = effects.replies.size();
    const TPeer other{PeerA.IP, 40009};
    for (const QString& step : script.split(u' ')) {
        if (step.startsWith(u'D')) {
            // mid(2) skips "D:" and leaves the text to send.
            keying.HandleDatagram(step.mid(2).toUtf8(), other.IP, other.Port);
        } else {
            RunScript(keying, effects, step);
        }
    }
    // The reply to A:zz is not counted, because it comes from the session's own peer before the
    // step being tested.
    QCOMPARE(effects.replies.size() > before + (script.startsWith(QLatin1String("A:zz")) ? 1 : 0), answered);
    QCOMPARE(keying.ID_confirm, true);
    const TPeer expected = confirmed == u'D' ? other : PeerNamed(confirmed.at(0));
    QCOMPARE(keying.ConfirmedPeer, expected);
}

void TestKeying::droppedHandshakesCountedOncePerMinute() {
    ClockedKeying rig;
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    // Each call walks the same addresses from 0, so an address gets at most two wrong IDs over
    // both calls and none reaches a hold.
    const auto crowd = [&](int count) {
        for (int n = 0; n < count; ++n) {
            keying.HandleDatagram("zz", QStringLiteral("10.1.%1.%2").arg(n / 256).arg(n % 256), 1);
        }
    };
    // At time 0 the burst is spent and 30 more wrong IDs are dropped; nothing is logged yet.
    crowd(TWrongIdBudget::Burst + 30);
    QCOMPARE(keying.DroppedHandshakes, quint64{30});
    QCOMPARE(effects.logs.filter(QStringLiteral("件の接続要求")).size(), 0);
    // Half a minute on the flood goes on; the budget has refilled meanwhile (150 tokens' worth, capped at 20).
    Advance(keying, effects, 30000);
    crowd(TWrongIdBudget::Burst + 70);
    // The count is due one minute after the first drop. At 59999 ms there is no line; at 60000 ms
    // the 30 + 70 = 100 dropped handshakes are logged and the counter returns to 0.
    Advance(keying, effects, 29999);
    QCOMPARE(effects.logs.filter(QStringLiteral("件の接続要求")).size(), 0);
    Advance(keying, effects, 1);
    QCOMPARE(effects.logs.filter(QStringLiteral("件の接続要求")), QStringList{TKeying::DroppedLine(100)});
    QCOMPARE(keying.DroppedHandshakes, quint64{0});
    // Quiet: no more lines.
    Advance(keying, effects, 600000);
    // With the counter at 0, no further line follows in ten quiet minutes.
    QCOMPARE(effects.logs.filter(QStringLiteral("件の接続要求")).size(), 1);
}

// Wrong IDs and holds under a flood: the first in a quiet second has its lines, the rest one count a second, and
// nothing else waits for it. The whole log, in order.
void TestKeying::wrongIDsFolded_data() {
    // Runs each script on the recorder's clock with a five-second time-out and compares the whole
    // log, in order.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");

    using K = TKeying;
    const QString peerA = K::PeerLine(PeerA.IP);
    const QString peerB = K::PeerLine(PeerB.IP);
    const QString crowd1 = K::PeerLine(CrowdAddress(1));
    const QString wrong = K::MismatchLine();
    QTest::addRow("one wrong ID: its lines at once") << "B:zz +5000" << QStringList{peerB, wrong};
    QTest::addRow("a second apart: each its own") << "B:zz +1000 A:zz +1000" << QStringList{peerB, wrong, peerA, wrong};
    // At time 0, twelve wrong IDs come from four addresses: the first has its lines, and the other
    // eleven are counted over all four addresses. The three at 1000 ms fall in a second that
    // follows a folded one, so they are counted too. The second after that is quiet, so B's wrong
    // ID at 3000 ms has its own lines.
    QTest::addRow("a flood: the first, then one count a second")
        << "@4:zz*3 +1000 @3:zz +1000 +1000 B:zz"
        << QStringList{crowd1, wrong, K::WrongIDsLine(11, 4), K::WrongIDsLine(3, 3), peerB, wrong};
    // The count line is written by the wake-up the keying asked for, one second later.
    QTest::addRow("the count comes by the timer, with nothing after it")
        << "@3:zz +1000" << QStringList{crowd1, wrong, K::WrongIDsLine(2, 2)};
    QTest::addRow("not before its second is over") << "@3:zz +999" << QStringList{crowd1, wrong};
    // Q writes the pending count at 200 ms, and the wake-up at 1000 ms then has nothing left to
    // write.
    QTest::addRow("at the end the count is written at once, and only once")
        << "@3:zz +200 Q +1000" << QStringList{crowd1, wrong, K::WrongIDsLine(2, 2)};
    QTest::addRow("one address again and again") << "B:zz*4 +1000" << QStringList{peerB, wrong, K::WrongIDsLine(3, 1)};
    // A's peer line and match line are written at once during the flood. The nine folded wrong IDs
    // are the seven after the first and the two sent later.
    QTest::addRow("a login during a flood is told at once")
        << "@4:zz*2 A:abc @2:zz +1000" << QStringList{crowd1, wrong, peerA, K::MatchLine(PeerA), K::WrongIDsLine(9, 4)};
    // The crowd's first three addresses, then addresses 1 and 2 again, give four folded wrong IDs
    // from three addresses. The session's end line and its summary (1 key-down, 200 ms) are
    // written as they happen.
    QTest::addRow("a session's end during a flood is told at once")
        << "A:abc @3:zz A01 +200 G @2:zz +1000"
        << QStringList{peerA,
                       K::MatchLine(PeerA),
                       crowd1,
                       wrong,
                       K::SessionEndLine(K::TSessionEnd::BoardGone, PeerA),
                       K::SessionSummaryLine(PeerA, 1, 200),
                       K::WrongIDsLine(4, 3)};
    // B logs in, A takes over: both addresses are the operator's, and each has its first line of a second.
    QTest::addRow("the operator's machines have their line each second")
        << "B:abc A:abc @4:zz C:zz D:zz +1000"
        << QStringList{peerB,
                       K::MatchLine(PeerB),
                       peerA,
                       K::TakeOverLine(PeerB, PeerA),
                       K::SessionSummaryLine(PeerB, 0, 0),
                       K::MatchLine(PeerA),
                       crowd1,
                       wrong,
                       K::PeerLine(PeerC.IP),
                       wrong,
                       K::WrongIDsLine(4, 4)};
    // The session's own wrong ID is written in full, although the same second already had its
    // first wrong ID.
    QTest::addRow("a wrong ID that ends the session is never folded")
        << "A:zz A:abc A:zz +1000" << QStringList{peerA,
                                                  wrong,
                                                  peerA,
                                                  K::MatchLine(PeerA),
                                                  peerA,
                                                  wrong,
                                                  K::WrongIDEndLine(PeerA),
                                                  K::SessionSummaryLine(PeerA, 0, 0)};
    // Twenty wrong IDs spend the budget's burst exactly; the fifth round puts each address on hold.
    QTest::addRow("holds are folded too")
        << "@4:zz*5 +1000"
        << QStringList{crowd1, wrong, K::HoldLine(CrowdAddress(1)), K::WrongIDsLine(19, 4), K::HoldsLine(3)};
    // The quiet second from 1000 to 2000 ms lets B's wrong ID at 2000 ms have its lines again.
    QTest::addRow("a quiet second between: the next has its lines")
        << "B:zz*2 +1000 +1000 B:zz +1000" << QStringList{peerB, wrong, K::WrongIDsLine(1, 1), peerB, wrong};
    // The wrong ID at 1000 ms follows a second that had folding, so it is counted, not written.
    QTest::addRow("a flood on into the next second is still counted")
        << "B:zz*2 +1000 B:zz +1000" << QStringList{peerB, wrong, K::WrongIDsLine(1, 1), K::WrongIDsLine(1, 1)};
}

void TestKeying::wrongIDsFolded() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);

    ClockedKeying rig(5);
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    RunScript(keying, effects, script);

    QCOMPARE(effects.logs, lines);
}

// A's own wrong ID counts as the address's first miss, so four guesses from another port bring the
// address to a hold, and all four are answered.
void TestKeying::operatorOutlastsHoldOfItsAddress() {
    ClockedKeying rig;
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    // A logs in and out again; someone on A's address (another port, or forged) guesses five times a second.
    RunScript(keying, effects, QStringLiteral("A:abc A:zz"));
    const TPeer guesser{PeerA.IP, 40009};
    int answeredGuesses = 0;
    for (int n = 0; n < 4; ++n) {
        const qsizetype before = effects.replies.size();
        keying.HandleDatagram("zz", guesser.IP, guesser.Port);
        answeredGuesses += effects.replies.size() > before ? 1 : 0;
    }
    QVERIFY(keying.Holds.IsHeld(PeerA.IP));
    // Held now, yet the operator's right ID still gets through.
    RunScript(keying, effects, QStringLiteral("+100 A:abc"));
    // 100 ms into the hold, A's right ID still gets through on one of the operator passes.
    QVERIFY(keying.ID_confirm);
    QCOMPARE(keying.ConfirmedPeer, PeerA);
    QCOMPARE(effects.replies.last(), QStringLiteral("127.0.0.1:40001 OK"));
    // The passes are few: a guesser on the address gets at most five more answers during the hold.
    for (int n = 0; n < 20; ++n) {
        const qsizetype before = effects.replies.size();
        keying.HandleDatagram("zz", guesser.IP, guesser.Port);
        answeredGuesses += effects.replies.size() > before ? 1 : 0;
    }
    // The login used one pass, so the guesser gets OperatorPasses − 1 answers out of the twenty.
    QCOMPARE(answeredGuesses, 4 + THandshakeHolds::OperatorPasses - 1);
}

void TestKeying::sessionEnds_data() {
    // SessionIdle is in seconds and SilenceMs in milliseconds. The rig has no time-out, so only
    // these two settings end a session or release the key.
    QTest::addColumn<int>("sessionIdle");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("j1");
    QTest::addColumn<QString>("line"); // "idle", "silence" or "" for none

    // 300000 ms is exactly 300 s, so the wake-up ends the session and writes the release.
    QTest::addRow("quiet for SessionIdle seconds: session over, key released")
        << 300 << 0 << "A:abc A01 +300000" << false << "01 00"
        << "idle";
    QTest::addRow("a little less is not quiet enough") << 300 << 0 << "A:abc A01 +299999" << true << "01"
                                                       << "";
    QTest::addRow("each datagram starts the wait afresh")
        << 300 << 0 << "A:abc A01 +200000 A01 +200000 A00 +200000" << true << "01 01 00"
        << "";
    QTest::addRow("a handshake from the peer counts too") << 300 << 0 << "A:abc +200000 A:abc +200000" << true << ""
                                                          << "";
    // B's and C's datagrams at 200000 ms do not reset A's wait, so the session ends at 300000 ms.
    QTest::addRow("others' datagrams do not") << 300 << 0 << "A:abc A01 +200000 B:zz C01 +100000" << false << "01 00"
                                              << "idle";
    QTest::addRow("0 never ends it") << 0 << 0 << "A:abc A01 +86400000" << true << "01"
                                     << "";
    // After the end, A's byte is a handshake again, so nothing is written.
    QTest::addRow("after the end a key byte is a handshake") << 300 << 0 << "A:abc +300000 A01" << false << ""
                                                             << "idle";
    QTest::addRow("silence releases a key-down") << 0 << 500 << "A:abc A01 +500" << true << "01 00"
                                                 << "silence";
    QTest::addRow("silence: a little less is not enough") << 0 << 500 << "A:abc A01 +499" << true << "01"
                                                          << "";
    QTest::addRow("silence: repeats keep the key down")
        << 0 << 500 << "A:abc A01 +400 A01 +400 A01 +400" << true << "01 01 01"
        << "";
    // After a silence release, key-downs are written with bit 0 cleared until a key-up; after
    // that, 01 goes through again.
    QTest::addRow("silence: key-down held back until key-up")
        << 0 << 500 << "A:abc A01 +500 A01 A00 A01" << true << "01 00 00 00 01"
        << "silence";
    // Silence after a key-up writes nothing and logs no line.
    QTest::addRow("silence: a key-up is left alone") << 0 << 500 << "A:abc A01 A00 +10000" << true << "01 00"
                                                     << "";
    QTest::addRow("silence off by default") << 0 << 0 << "A:abc A01 +86400000" << true << "01"
                                            << "";
}

void TestKeying::sessionEnds() {
    QFETCH(int, sessionIdle);
    QFETCH(int, silenceMs);
    QFETCH(QString, script);
    QFETCH(bool, confirmed);
    QFETCH(QString, j1);
    QFETCH(QString, line);

    ClockedKeying rig(0);
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    // Set after construction and before the script runs; the rows give 0 to turn either setting
    // off.
    keying.SessionIdle = sessionIdle;
    keying.SilenceMs = silenceMs;
    RunScript(keying, effects, script);

    QCOMPARE(keying.ID_confirm, confirmed);
    QCOMPARE(Hex(effects.writes), j1);
    // Each line must be present exactly when the row's line column names it.
    QCOMPARE(effects.logs.contains(TKeying::SessionIdleLine(PeerA, sessionIdle)), line == QLatin1String("idle"));
    QCOMPARE(effects.logs.contains(TKeying::SilenceLine(PeerA, silenceMs)), line == QLatin1String("silence"));
}

// What the log says of sessions: their start, their end and why, and one count of the key per session. The lines
// naming each handshake's source are left out.
void TestKeying::sessionLog_data() {
    // Runs each script with a five-second time-out. Only the expiry tokens fire the timer, since
    // the recorder never fires it by itself.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");

    using K = TKeying;
    const QString match = K::MatchLine(PeerA);
    // Key-downs are counted by edges. The downs from 0 to 1500 ms and from 1700 to 2000 ms give 2
    // key-downs lasting 1500 + 300 = 1800 ms; the repeat at 1000 ms adds nothing.
    QTest::addRow("key-downs counted by edges, repeats not")
        << "A:abc A01 +1000 A01 +500 A00 +200 A01 +300 A00 +100 E"
        << QStringList{match, K::SessionEndLine(K::TSessionEnd::Exit, PeerA), K::SessionSummaryLine(PeerA, 2, 1800)};
    // 02 sets only bit 1, so no key-down is counted.
    QTest::addRow("bits 1 to 7 alone are no key-down")
        << "A:abc A02 +1000 A00 E"
        << QStringList{match, K::SessionEndLine(K::TSessionEnd::Exit, PeerA), K::SessionSummaryLine(PeerA, 0, 0)};
    // The expiry at 2000 ms ends the down time. The key-down at 7000 ms is written forced off and
    // is not counted, which leaves 1 key-down and 2000 ms.
    QTest::addRow("the time-out ends the down time")
        << "A:abc A01 +2000 ! +5000 A01 +1000 A00 E"
        << QStringList{match, K::TimeOutLine(), K::SessionEndLine(K::TSessionEnd::Exit, PeerA),
                       K::SessionSummaryLine(PeerA, 1, 2000)};
    // G at 700 ms ends the session with the key down, and the down time is counted up to the
    // release: 700 ms.
    QTest::addRow("a key down at the end counts up to its release")
        << "A:abc A01 +700 G"
        << QStringList{match, K::SessionEndLine(K::TSessionEnd::BoardGone, PeerA),
                       K::SessionSummaryLine(PeerA, 1, 700)};
    // A's summary is written at the takeover and B's at exit, with 50 ms down.
    QTest::addRow("taken over") << "A:abc A01 +1000 B:abc B01 +50 B00 E"
                                << QStringList{match,
                                               K::TakeOverLine(PeerA, PeerB),
                                               K::SessionSummaryLine(PeerA, 1, 1000),
                                               K::MatchLine(PeerB),
                                               K::SessionEndLine(K::TSessionEnd::Exit, PeerB),
                                               K::SessionSummaryLine(PeerB, 1, 50)};
    QTest::addRow("own wrong ID") << "A:abc A01 +100 A:zz"
                                  << QStringList{match, K::MismatchLine(), K::WrongIDEndLine(PeerA),
                                                 K::SessionSummaryLine(PeerA, 1, 100)};
    QTest::addRow("a stranger's wrong ID ends nothing") << "A:abc B:zz" << QStringList{match, K::MismatchLine()};
    // The down time ended with the key-up at 250 ms; 300 s later the idle end comes with that
    // summary.
    QTest::addRow("idle") << "A:abc A01 +250 A00 +300000"
                          << QStringList{match, K::SessionIdleLine(PeerA, 300), K::SessionSummaryLine(PeerA, 1, 250)};
    QTest::addRow("ID changed") << "A:abc A01 +100 Ixyz"
                                << QStringList{match, K::IDChangedLine(),
                                               K::SessionEndLine(K::TSessionEnd::IDChanged, PeerA),
                                               K::SessionSummaryLine(PeerA, 1, 100)};
    QTest::addRow("ID changed without a session") << "Ixyz" << QStringList{K::IDChangedLine()};
    QTest::addRow("the same ID again changes nothing") << "A:abc Iabc" << QStringList{match};
    // With no session, the exit and the board's going log nothing.
    QTest::addRow("no session, nothing to end") << "A:zz E G" << QStringList{K::MismatchLine()};
    QTest::addRow("each session counts afresh") << "A:abc A01 +100 A00 A:zz A:abc A01 +200 A00 E"
                                                << QStringList{match,
                                                               K::MismatchLine(),
                                                               K::WrongIDEndLine(PeerA),
                                                               K::SessionSummaryLine(PeerA, 1, 100),
                                                               match,
                                                               K::SessionEndLine(K::TSessionEnd::Exit, PeerA),
                                                               K::SessionSummaryLine(PeerA, 1, 200)};
}

void TestKeying::sessionLog() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);

    ClockedKeying rig(5);
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    RunScript(keying, effects, script);

    QStringList logged;
    for (const QString& line : std::as_const(effects.logs)) {
        // A peer line is recognised by the text PeerLine gives with no address, taken as the start
        // that all peer lines share.
        if (!line.startsWith(TKeying::PeerLine(QString()))) {
            logged << line;
        }
    }
    QCOMPARE(logged, lines);
    // No line shows the IDs, old or new.
    for (const QString& line : std::as_const(effects.logs)) {
        // Neither "abc" nor "xyz" may appear in any logged line.
        QVERIFY2(!line.contains(QLatin1String("abc")) && !line.contains(QLatin1String("xyz")), qPrintable(line));
    }
}

// A changed ID: what the old session and the addresses that knew the old ID get afterwards.
void TestKeying::idChange_data() {
    // Each script changes the ID with an "I" step and checks the writes, the last reply and the
    // session that remains.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("j1");
    QTest::addColumn<QString>("lastReplies");
    QTest::addColumn<bool>("confirmed");

    // After the change, A is no longer confirmed: the key is released, and A's next one-byte
    // datagram is refused as a handshake.
    QTest::addRow("the session's key goes up; its key bytes are handshakes now") << "A:abc A01 Ixyz A01"
                                                                                 << "01 00"
                                                                                 << "127.0.0.1:40001 NO" << false;
    QTest::addRow("the old ID is refused") << "A:abc Ixyz A:abc"
                                           << ""
                                           << "127.0.0.1:40001 NO" << false;
    QTest::addRow("the new ID logs in and keys") << "A:abc A01 Ixyz A:xyz A01"
                                                 << "01 00 01"
                                                 << "127.0.0.1:40001 OK" << true;
    // The release lost while the board is away is written again when it returns. The last reply is
    // still the first login's OK.
    QTest::addRow("a release lost while away reaches the board that comes back") << "A:abc A01 - Ixyz +"
                                                                                 << "01 (00) 00"
                                                                                 << "127.0.0.1:40001 OK" << false;
}

void TestKeying::idChange() {
    QFETCH(QString, script);
    QFETCH(QString, j1);
    QFETCH(QString, lastReplies);
    QFETCH(bool, confirmed);

    ClockedKeying rig(5);
    auto& effects = rig.effects;
    auto& keying = rig.keying;
    RunScript(keying, effects, script);

    QCOMPARE(Writes(effects), j1);
    QCOMPARE(effects.replies.last(), lastReplies);
    QCOMPARE(keying.ID_confirm, confirmed);
    // BfKey is 1 and the timer runs only where the new session keyed.
    QCOMPARE(keying.BfKey, confirmed ? 1 : 0);
    QCOMPARE(effects.enabled, confirmed);
}

// Builds main around a QCoreApplication, since the keying is tested without a GUI.
QTEST_GUILESS_MAIN(TestKeying)
#include "tst_keying.moc"
