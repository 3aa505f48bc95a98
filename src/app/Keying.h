// SPDX-License-Identifier: MIT
#pragma once

#include "HandshakeHolds.h"
#include "LineFold.h"
#include "QzProtocol.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What the keying logic does to the world around it, in the order it decides.
class TKeyingEffects {
public:
    virtual ~TKeyingEffects() = default;
    // Sends `text` to the datagram's source; false when it could not be sent, which ends the handling.
    virtual bool Reply(const QString& peerIP, quint16 peerPort, const QString& text) = 0;
    virtual void Log(const QString& line) = 0;
    // Writes the byte to output port J1; false when it did not reach a board (none usable, or the write failed).
    virtual bool WriteJ1(uint8_t value) = 0;
    // A changed interval restarts a running timer; the same interval leaves it alone.
    virtual void SetTimerInterval(int milliseconds) = 0;
    // Starts a stopped timer with a fresh period; a running one keeps its period.
    virtual void EnableTimer() = 0;
    virtual void DisableTimer() = 0;
    // Asks for TKeying::Wake() once `milliseconds` have passed, replacing an earlier request.
    virtual void WakeAfter(int milliseconds) = 0;
};

// Where a datagram came from.
struct TPeer {
    QString IP;
    quint16 Port = 0;

    bool operator==(const TPeer&) const = default;
};

// An address as it goes before ":port" in a log line: an IPv6 one in brackets, "[2001:db8::1]:50004".
QString LineAddress(const QString& address);

// The text a handshake datagram is compared with: decoded as UTF-8 (malformed sequences become U+FFFD),
// converted to the host's narrow encoding (UTF-8 here) and decoded once more. NULs and a leading byte-order mark
// stay; nothing is trimmed.
QString HandshakeText(const QByteArray& data);

// A datagram is a key datagram only when it has at most one byte and comes from the confirmed peer;
// everything else is a handshake from its source.
bool IsKeyDatagram(bool confirmed, bool fromConfirmedPeer, qsizetype size);

// Interval of the transmit time-out timer for `txTimeOut` seconds (not 0). Values whose milliseconds do
// not fit a positive int, negative ones included, give the longest interval the timer takes (about 24.8 days).
int TxTimerInterval(int txTimeOut);

// The transmit time-out as the settings file gives it, made safe to use: 0 stays "no time-out", a negative
// value becomes `defaultSeconds`, anything above MaxTxTimeOut is capped. `Note` is the log line that says what
// was changed, empty when the value stands.
struct TTxTimeOutSetting {
    static constexpr int MaxTxTimeOut = QzProtocol::MaxTxTimeOut;

    int Seconds = 0;
    QString Note;
};
TTxTimeOutSetting CheckTxTimeOut(int seconds, int defaultSeconds);

// The ID handshake and the key step with the transmit time-out. Runs on one thread (the keying service's).
class TKeying {
public:
    // `clock` times the holds of addresses that guess the ID, the budget of wrong IDs, the folding of their lines
    // and the ends of sessions (the system's monotonic clock when empty).
    explicit TKeying(TKeyingEffects& effects, THandshakeHolds::TClock clock = {});
    TKeying(const TKeying&) = delete;
    TKeying& operator=(const TKeying&) = delete;

    // One received datagram: answers handshakes, writes key bytes to J1, arms or disarms the timer. A handshake
    // from an address on hold is ignored altogether.
    void HandleDatagram(const QByteArray& data, const QString& peerIP, quint16 peerPort);
    // The transmit time-out has expired: forces the key off and releases it at once.
    void TimerExpired();
    // The time asked for with WakeAfter has come: ends a session that has been quiet too long, releases a
    // key-down that has been silent too long, writes the line that counts dropped handshakes. Early or
    // repeated calls do no harm.
    void Wake();
    // Control is being lost (the program ends): the key line is released if the board may hold it down.
    void ReleaseKey();
    // J1 was written outside the keying (the board window's debug mode); `written` when the board took it. The
    // key line it may hold down is released like a client's.
    void NoteOutsideWrite(uint8_t value, bool written);
    // A board has been taken into use: it gets the release that could not be written before, if any.
    void BoardReady();
    // Why a session ended, for its log line.
    enum class TSessionEnd { BoardGone, Exit, IDChanged };
    // The session ends from outside (the board went, the program ends, the ID changed): the key is released as far
    // as it can be, the end and the session's key count are logged. Returns its peer, to be told "STOP" where the
    // caller does; none when no session was held.
    std::optional<TPeer> DropSession(TSessionEnd why = TSessionEnd::BoardGone);
    // The operator changed the ID: handshakes are compared with `id` from now on, and a session logged in with
    // the old one ends. One line says so, without the ID. Nothing happens when `id` is the ID already.
    void ChangeID(const QString& id);
    // The program ends: the counts of folded lines are written now, whether their second is over or not.
    void WriteCounts();
    // Where "STOP" goes at exit: the confirmed peer, else the last peer whose handshake matched, else the last
    // peer heard from; none when nothing was ever received.
    std::optional<TPeer> StopPeer() const;

    // The ID a handshake must match.
    QString ID;
    // True while a peer's matching handshake is in force.
    bool ID_confirm = false;
    // Bit 0 of the key datagram being handled.
    int Key = 0;
    // Bit 0 of the previous key datagram: the state the key line is believed to be in.
    int BfKey = 0;
    // Transmit time-out in whole seconds; 0 switches it off.
    int TxTimeOut = 0;
    // While set, bit 0 of every key byte is cleared before it is written.
    bool ForceOff = false;
    // Seconds without a datagram from the session's peer after which the session ends and a held key is
    // released; 0 never ends it.
    int SessionIdle = DefaultSessionIdle;
    // Milliseconds without a datagram from the session's peer after which a key-down is released; 0 never.
    int SilenceMs = 0;
    static constexpr int DefaultSessionIdle = 300;

    // The peer whose handshake matched; meaningful while ID_confirm is true.
    TPeer ConfirmedPeer;
    // The last peer whose handshake matched, kept after its session has ended.
    std::optional<TPeer> LastMatchedPeer;
    // The source of the most recent datagram handled (not ignored).
    std::optional<TPeer> LastPeer;
    // The byte that last reached the board on J1; none before the first successful write.
    std::optional<uint8_t> LastWritten;
    // A release (bit 0 cleared) that could not reach the board; written once a board is usable again.
    std::optional<uint8_t> PendingRelease;

    // Log lines, in the language shown.
    static QString PeerLine(const QString& address);
    // Written once a matching handshake has made a session, naming its peer.
    static QString MatchLine(const TPeer& peer);
    static QString MismatchLine();
    // Written when the transmit time-out takes a held key up.
    static QString TimeOutLine();
    // Written when an address is first put on hold.
    static QString HoldLine(const QString& address);
    // Handshakes dropped for want of budget, counted once a minute.
    static QString DroppedLine(quint64 count);
    // The wrong IDs and the first holds of addresses that a second folded (TLineFold), counted.
    static QString WrongIDsLine(quint64 count, qsizetype addresses);
    static QString HoldsLine(quint64 count);
    static QString SessionIdleLine(const TPeer& peer, int seconds);
    // The ends of a session other than by idleness, one line each.
    static QString SessionEndLine(TSessionEnd why, const TPeer& peer);
    static QString WrongIDEndLine(const TPeer& peer);
    static QString TakeOverLine(const TPeer& from, const TPeer& to);
    // Written at the end of every session: how often and how long its key was down.
    static QString SessionSummaryLine(const TPeer& peer, int keyDowns, int64_t downMs);
    static QString IDChangedLine();
    static QString SilenceLine(const TPeer& peer, int milliseconds);
    static constexpr int64_t DroppedLineEveryMs = 60 * 1000;
    // Written once per new source port from which the confirmed peer's address sends what looks like key bytes.
    static QString RebindLine(const QString& address, quint16 port);

    // Addresses that gave wrong IDs, and their holds.
    THandshakeHolds Holds;
    // Wrong IDs from all sources together; beyond it, addresses that never logged in are not answered.
    TWrongIdBudget Budget;
    // Handshakes dropped since the last line that counted them.
    quint64 DroppedHandshakes = 0;
    // A flood of wrong IDs, and of the holds it brings, is told in counts a second; login, session and stop lines
    // never wait.
    TLineFold WrongIDLines;
    TLineFold HoldLines;

private:
    void Handshake(const QByteArray& data, const TPeer& peer);
    // The confirmed peer's address keying from another source port (its NAT gave it a new one): answered "NO"
    // as any wrong ID, but no guess. True when `data` from `peer` was that.
    bool Rebinding(const QByteArray& data, const TPeer& peer);
    void KeyStep(uint8_t value);
    // The session's peer has lost control: release the key and start the key state afresh; the session's key
    // count is logged.
    void EndSession(const TPeer& peer);
    // Follows the key line as it is commanded, for the session's key count.
    void NoteKeyLine(bool down);
    // The byte that takes the key line up on the board as it was last written or meant to be.
    std::optional<uint8_t> ReleaseByte() const;
    void Write(uint8_t value);
    // The operator's address: the session's peer's, or the last one whose handshake matched.
    bool IsOperatorAddress(const QString& address) const;
    bool LoggedInBefore(const QString& address) const;
    // Asks for a wake-up at the earliest time something is due, unless one comes sooner already.
    void Schedule(int64_t now);
    // Writes the counts of seconds of folded lines that are over (all of them, `now` or not).
    void WriteFolded(bool all = false);

    TKeyingEffects& FEffects;
    THandshakeHolds::TClock FClock;
    // Addresses that logged in, most recent last; a few are enough to keep the operator's own machines in.
    QStringList FLoggedIn;
    static constexpr int MaxLoggedIn = 16;
    // The last datagram from the session's peer.
    int64_t FLastFromPeer = 0;
    // When the line counting dropped handshakes is due; meaningful while DroppedHandshakes is not 0.
    int64_t FDroppedLineDue = 0;
    std::optional<int64_t> FWakeAt;
    // The session's rebound ports already logged.
    QSet<quint16> FRebindPorts;
    // The session's key-downs and the time its key was down, up to the last key-up; FDownSince while down.
    int FKeyDowns = 0;
    int64_t FDownMs = 0;
    std::optional<int64_t> FDownSince;
};
