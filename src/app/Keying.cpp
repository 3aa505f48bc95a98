// SPDX-License-Identifier: MIT
#include "Keying.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

QString TKeying::PeerLine(const QString& address) {
    return QCoreApplication::translate("TKeying", "接続先 %1").arg(address);
}

QString LineAddress(const QString& address) {
    return address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
}

QString TKeying::MatchLine(const TPeer& peer) {
    return QCoreApplication::translate("TKeying", "IDが一致しました（%1:%2）").arg(LineAddress(peer.IP)).arg(peer.Port);
}

QString TKeying::MismatchLine() {
    return QCoreApplication::translate("TKeying", "IDが違います");
}

namespace {

const QString ReplyMatch = QString::fromLatin1(QzProtocol::ReplyOk);
const QString ReplyMismatch = QString::fromLatin1(QzProtocol::ReplyNo);

} // namespace

QString HandshakeText(const QByteArray& data) {
    // The narrow encoding of this platform is UTF-8, and a decoded text (malformed input already U+FFFD)
    // comes back unchanged from a round trip through it, so one decoding gives the same text. A leading
    // byte-order mark is text like any other: dropping it would let BOM + ID match the ID. Stateless, so that
    // a sequence cut short at the end becomes U+FFFD rather than waiting for more.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(data);
}

bool IsKeyDatagram(bool confirmed, bool fromConfirmedPeer, qsizetype size) {
    return confirmed && fromConfirmedPeer && size <= 1;
}

int TxTimerInterval(int txTimeOut) {
    const int64_t ms = int64_t{txTimeOut} * 1000;
    if (ms <= 0 || ms > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(ms);
}

TTxTimeOutSetting CheckTxTimeOut(int seconds, int defaultSeconds) {
    if (seconds < 0) {
        return {defaultSeconds,
                QCoreApplication::translate("TKeying", "送信タイムアウト %1 秒は負の値のため、既定の %2 秒にします")
                    .arg(seconds)
                    .arg(defaultSeconds)};
    }
    if (seconds > TTxTimeOutSetting::MaxTxTimeOut) {
        return {TTxTimeOutSetting::MaxTxTimeOut,
                QCoreApplication::translate("TKeying", "送信タイムアウト %1 秒は長すぎるため、%2 秒（1時間）にします")
                    .arg(seconds)
                    .arg(TTxTimeOutSetting::MaxTxTimeOut)};
    }
    return {seconds, QString()};
}

QString TKeying::HoldLine(const QString& address) {
    return QCoreApplication::translate("TKeying", "%1 からの接続を一時的に受け付けません（IDの誤りが続いたため）")
        .arg(address);
}

QString TKeying::DroppedLine(quint64 count) {
    return QCoreApplication::translate("TKeying", "IDの誤りが多いため、この1分間に %1 件の接続要求に応答しませんでした")
        .arg(count);
}

QString TKeying::WrongIDsLine(quint64 count, qsizetype addresses) {
    return QCoreApplication::translate("TKeying",
                                       "この1秒間にほかに %1 件のIDの誤りがありました（%2 か所のアドレスから）")
        .arg(count)
        .arg(addresses);
}

QString TKeying::HoldsLine(quint64 count) {
    return QCoreApplication::translate("TKeying",
                                       "この1秒間にほかに %1 か所のアドレスからの接続を一時的に受け付けなくなりました")
        .arg(count);
}

QString TKeying::SessionIdleLine(const TPeer& peer, int seconds) {
    return QCoreApplication::translate("TKeying", "%1:%2 から %3 秒間受信がないため、接続を終了しました")
        .arg(LineAddress(peer.IP))
        .arg(peer.Port)
        .arg(seconds);
}

QString TKeying::SilenceLine(const TPeer& peer, int milliseconds) {
    return QCoreApplication::translate("TKeying", "%1:%2 から %3 ミリ秒間受信がないため、キーを解除しました")
        .arg(LineAddress(peer.IP))
        .arg(peer.Port)
        .arg(milliseconds);
}

QString TKeying::SessionEndLine(TSessionEnd why, const TPeer& peer) {
    switch (why) {
    case TSessionEnd::BoardGone:
        return QCoreApplication::translate("TKeying", "USB-IO が使用できなくなったため、%1:%2 の接続を終了しました")
            .arg(LineAddress(peer.IP))
            .arg(peer.Port);
    case TSessionEnd::Exit:
        return QCoreApplication::translate("TKeying", "終了するため、%1:%2 の接続を終了しました")
            .arg(LineAddress(peer.IP))
            .arg(peer.Port);
    case TSessionEnd::IDChanged:
        break;
    }
    return QCoreApplication::translate("TKeying", "IDが変更されたため、%1:%2 の接続を終了しました")
        .arg(LineAddress(peer.IP))
        .arg(peer.Port);
}

QString TKeying::WrongIDEndLine(const TPeer& peer) {
    return QCoreApplication::translate("TKeying", "IDが違うため、%1:%2 の接続を終了しました")
        .arg(LineAddress(peer.IP))
        .arg(peer.Port);
}

QString TKeying::TakeOverLine(const TPeer& from, const TPeer& to) {
    return QCoreApplication::translate("TKeying", "%1:%2 が %3:%4 の接続を引き継ぎました")
        .arg(LineAddress(to.IP))
        .arg(to.Port)
        .arg(LineAddress(from.IP))
        .arg(from.Port);
}

QString TKeying::SessionSummaryLine(const TPeer& peer, int keyDowns, int64_t downMs) {
    return QCoreApplication::translate("TKeying", "%1:%2 の接続: キーダウン %3 回、合計 %4 秒")
        .arg(LineAddress(peer.IP))
        .arg(peer.Port)
        .arg(keyDowns)
        .arg(QString::number(double(downMs) / 1000.0, 'f', 1));
}

QString TKeying::IDChangedLine() {
    return QCoreApplication::translate("TKeying", "IDを変更しました");
}

QString TKeying::TimeOutLine() {
    return QCoreApplication::translate("TKeying", "送信タイムアウトでキーを離しました");
}

QString TKeying::RebindLine(const QString& address, quint16 port) {
    return QCoreApplication::translate(
               "TKeying", "%1 が別のポート %2 から送信しています（NAT の付け替え、ID の誤りには数えません）")
        .arg(address)
        .arg(port);
}

TKeying::TKeying(TKeyingEffects& effects, THandshakeHolds::TClock clock)
    : Holds(clock), Budget(clock), WrongIDLines(clock), HoldLines(clock), FEffects(effects), FClock(std::move(clock)) {
    if (!FClock) {
        FClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

bool TKeying::IsOperatorAddress(const QString& address) const {
    return (ID_confirm && ConfirmedPeer.IP == address) || (LastMatchedPeer && LastMatchedPeer->IP == address);
}

bool TKeying::LoggedInBefore(const QString& address) const {
    return FLoggedIn.contains(address);
}

void TKeying::HandleDatagram(const QByteArray& data, const QString& peerIP, quint16 peerPort) {
    // The socket layer gives an IPv4 client of the dual-stack socket as a.b.c.d, never as ::ffff:a.b.c.d: one
    // peer, one key in the hold table, whichever way it came.
    const TPeer peer{peerIP, peerPort};
    const bool fromPeer = ID_confirm && peer == ConfirmedPeer;
    const bool key = IsKeyDatagram(ID_confirm, fromPeer, data.size());
    if (fromPeer) {
        FLastFromPeer = FClock();
    }
    // The count of a second that is over comes before anything of a later one.
    WriteFolded();
    if (!key) {
        const bool operatorAddress = IsOperatorAddress(peer.IP);
        // A guesser on hold learns nothing and costs no more than this look-up.
        if (!Holds.Admit(peer.IP, operatorAddress)) {
            return;
        }
        // Past the budget only addresses known to have logged in are answered: a crowd of sources cannot
        // guess faster than the budget, and the operator is not kept out by it.
        if (!operatorAddress && !LoggedInBefore(peer.IP) && !Budget.HasToken()) {
            if (DroppedHandshakes++ == 0) {
                FDroppedLineDue = FClock() + DroppedLineEveryMs;
                Schedule(FClock());
            }
            return;
        }
    }
    if (!key && Rebinding(data, peer)) {
        return;
    }
    LastPeer = peer;
    if (!key) {
        Handshake(data, peer);
        // A login never keys the transmitter, whatever the ID's first character.
        return;
    }
    // An empty datagram carries no key byte.
    if (data.isEmpty()) {
        return;
    }
    KeyStep(static_cast<uint8_t>(data.at(0)));
}

bool TKeying::Rebinding(const QByteArray& data, const TPeer& peer) {
    if (!ID_confirm || data.size() > 1 || peer.IP != ConfirmedPeer.IP || peer.Port == ConfirmedPeer.Port) {
        return false;
    }
    // A one-character ID sent from a new port is a login like any other.
    if (HandshakeText(data) == ID) {
        return false;
    }
    FEffects.Reply(peer.IP, peer.Port, ReplyMismatch);
    if (!FRebindPorts.contains(peer.Port)) {
        FRebindPorts.insert(peer.Port);
        FEffects.Log(RebindLine(peer.IP, peer.Port));
    }
    return true;
}

void TKeying::Handshake(const QByteArray& data, const TPeer& peer) {
    const QString text = HandshakeText(data);
    if (text == ID) {
        FEffects.Log(PeerLine(peer.IP));
        Holds.Match(peer.IP);
        if (!FEffects.Reply(peer.IP, peer.Port, ReplyMatch)) {
            return;
        }
        // Only a match that makes a session is logged as one: the session's own peer logging in again keeps it.
        const bool again = ID_confirm && peer == ConfirmedPeer;
        // Control moves to another client: the one that was keying loses it.
        if (ID_confirm && !again) {
            const TPeer from = ConfirmedPeer;
            FEffects.Log(TakeOverLine(from, peer));
            EndSession(from);
        }
        if (!again) {
            FEffects.Log(MatchLine(peer));
            FRebindPorts.clear();
        }
        ID_confirm = true;
        ConfirmedPeer = peer;
        LastMatchedPeer = peer;
        FLoggedIn.removeOne(peer.IP);
        FLoggedIn.append(peer.IP);
        if (FLoggedIn.size() > MaxLoggedIn) {
            FLoggedIn.removeFirst();
        }
        const int64_t now = FClock();
        FLastFromPeer = now;
        Schedule(now);
        return;
    }
    const bool operatorAddress = IsOperatorAddress(peer.IP);
    // Counted whether or not the answer gets out.
    if (!operatorAddress) {
        Budget.Spend();
    }
    const bool firstHold = Holds.Miss(peer.IP) == THandshakeHolds::TMiss::FirstHold;
    const bool endsSession = ID_confirm && peer == ConfirmedPeer;
    // A mistyped ID shows at once with its address; a flood of them is counted once a second. The operator's own
    // machines get a line each second, and the end of a session is never left to a count.
    const bool known = operatorAddress || LoggedInBefore(peer.IP);
    const bool ownLines = endsSession || WrongIDLines.Take(peer.IP, known);
    if (ownLines) {
        FEffects.Log(PeerLine(peer.IP));
    }
    if (FEffects.Reply(peer.IP, peer.Port, ReplyMismatch)) {
        if (ownLines) {
            FEffects.Log(MismatchLine());
        }
        // A stranger's wrong ID must not end the session of the client that is keying.
        if (endsSession) {
            ID_confirm = false;
            ConfirmedPeer = {};
            FEffects.Log(WrongIDEndLine(peer));
            EndSession(peer);
        }
    }
    if (firstHold && HoldLines.Take(peer.IP, known)) {
        FEffects.Log(HoldLine(peer.IP));
    }
    Schedule(FClock());
}

void TKeying::KeyStep(uint8_t value) {
    Key = QzProtocol::IsKeyDown(value) ? 1 : 0;
    if (Key != BfKey) {
        ForceOff = false;
        FEffects.DisableTimer();
        BfKey = Key;
    }
    // A change to down starts a fresh period (the timer was just stopped), so a client that sends only changes,
    // or whose link died after its key-down, is timed out too; a repeat leaves the running period alone.
    if (TxTimeOut != 0) {
        FEffects.SetTimerInterval(TxTimerInterval(TxTimeOut));
        if (Key == 1) {
            FEffects.EnableTimer();
        }
    } else {
        FEffects.DisableTimer();
    }
    if (ForceOff) {
        value = QzProtocol::KeyUp(value);
    }
    Write(value);
    if (Key == 1 && SilenceMs > 0) {
        Schedule(FClock());
    }
}

void TKeying::Wake() {
    FWakeAt.reset();
    const int64_t now = FClock();
    if (ID_confirm && SilenceMs > 0 && BfKey == 1 && !ForceOff && now - FLastFromPeer >= SilenceMs) {
        // As at the time-out: the key line goes up now and stays up until the client sends key-up.
        FEffects.DisableTimer();
        ForceOff = true;
        if (const std::optional<uint8_t> release = ReleaseByte()) {
            Write(*release);
        }
        FEffects.Log(SilenceLine(ConfirmedPeer, SilenceMs));
    }
    if (ID_confirm && SessionIdle > 0 && now - FLastFromPeer >= int64_t{SessionIdle} * 1000) {
        const TPeer peer = ConfirmedPeer;
        ID_confirm = false;
        ConfirmedPeer = {};
        FEffects.Log(SessionIdleLine(peer, SessionIdle));
        EndSession(peer);
    }
    if (DroppedHandshakes > 0 && now >= FDroppedLineDue) {
        FEffects.Log(DroppedLine(DroppedHandshakes));
        DroppedHandshakes = 0;
    }
    WriteFolded();
    Schedule(now);
}

void TKeying::WriteFolded(bool all) {
    if (const std::optional<TLineFold::TSummary> wrong = all ? WrongIDLines.Close() : WrongIDLines.Due()) {
        FEffects.Log(WrongIDsLine(wrong->Count, wrong->Addresses));
    }
    if (const std::optional<TLineFold::TSummary> holds = all ? HoldLines.Close() : HoldLines.Due()) {
        FEffects.Log(HoldsLine(holds->Count));
    }
}

void TKeying::WriteCounts() {
    WriteFolded(true);
}

void TKeying::Schedule(int64_t now) {
    std::optional<int64_t> due;
    const auto consider = [&due](int64_t at) { due = due ? std::min(*due, at) : at; };
    if (ID_confirm && SessionIdle > 0) {
        consider(FLastFromPeer + int64_t{SessionIdle} * 1000);
    }
    if (ID_confirm && SilenceMs > 0 && BfKey == 1 && !ForceOff) {
        consider(FLastFromPeer + SilenceMs);
    }
    if (DroppedHandshakes > 0) {
        consider(FDroppedLineDue);
    }
    for (const TLineFold* fold : {&WrongIDLines, &HoldLines}) {
        if (const std::optional<int64_t> at = fold->DueAt()) {
            consider(*at);
        }
    }
    // Deadlines only move later as datagrams come, so a wake-up already asked for that is no later stays;
    // coming early, it asks again.
    if (!due || (FWakeAt && *FWakeAt <= *due)) {
        return;
    }
    FWakeAt = *due;
    const int64_t wait = std::clamp<int64_t>(*due - now, 0, INT_MAX);
    FEffects.WakeAfter(static_cast<int>(wait));
}

void TKeying::TimerExpired() {
    FEffects.DisableTimer();
    // Repeats of the key-down re-arm the timer; only the first expiry takes the key up.
    const bool alreadyOff = ForceOff;
    ForceOff = true;
    // A client whose link died mid-transmission must not leave the transmitter keyed.
    if (BfKey == 1) {
        if (const std::optional<uint8_t> release = ReleaseByte()) {
            Write(*release);
        }
        if (!alreadyOff) {
            FEffects.Log(TimeOutLine());
        }
    }
}

void TKeying::ReleaseKey() {
    if (PendingRelease || (LastWritten && QzProtocol::IsKeyDown(*LastWritten))) {
        Write(*ReleaseByte());
    }
}

void TKeying::NoteOutsideWrite(uint8_t value, bool written) {
    if (written) {
        LastWritten = value;
        PendingRelease.reset();
    } else {
        PendingRelease = QzProtocol::KeyUp(value);
    }
}

void TKeying::BoardReady() {
    if (PendingRelease) {
        Write(*PendingRelease);
    }
}

std::optional<TPeer> TKeying::DropSession(TSessionEnd why) {
    if (!ID_confirm) {
        return std::nullopt;
    }
    const TPeer peer = ConfirmedPeer;
    ID_confirm = false;
    ConfirmedPeer = {};
    FEffects.Log(SessionEndLine(why, peer));
    EndSession(peer);
    return peer;
}

void TKeying::ChangeID(const QString& id) {
    if (id == ID) {
        return;
    }
    ID = id;
    FEffects.Log(IDChangedLine());
    // Logging in with the old ID proves nothing any more: its addresses are strangers again.
    DropSession(TSessionEnd::IDChanged);
    LastMatchedPeer.reset();
    FLoggedIn.clear();
}

std::optional<TPeer> TKeying::StopPeer() const {
    if (ID_confirm) {
        return ConfirmedPeer;
    }
    if (LastMatchedPeer) {
        return LastMatchedPeer;
    }
    return LastPeer;
}

void TKeying::EndSession(const TPeer& peer) {
    ReleaseKey();
    // A release that could not be commanded (nothing was ever written) still ends the session's key-down.
    NoteKeyLine(false);
    FEffects.Log(SessionSummaryLine(peer, FKeyDowns, FDownMs));
    FKeyDowns = 0;
    FDownMs = 0;
    // The next client's first key-down is a change, keyed and timed like any other.
    Key = 0;
    BfKey = 0;
    ForceOff = false;
    FEffects.DisableTimer();
}

std::optional<uint8_t> TKeying::ReleaseByte() const {
    if (PendingRelease) {
        return PendingRelease;
    }
    if (LastWritten) {
        return QzProtocol::KeyUp(*LastWritten);
    }
    return std::nullopt;
}

void TKeying::NoteKeyLine(bool down) {
    if (down && !FDownSince) {
        FDownSince = FClock();
        if (ID_confirm) {
            ++FKeyDowns;
        }
    } else if (!down && FDownSince) {
        FDownMs += std::max<int64_t>(0, FClock() - *FDownSince);
        FDownSince.reset();
    }
}

void TKeying::Write(uint8_t value) {
    // Counted as commanded: a write the board did not take is retried with the key up.
    NoteKeyLine(QzProtocol::IsKeyDown(value));
    if (FEffects.WriteJ1(value)) {
        LastWritten = value;
        PendingRelease.reset();
        return;
    }
    // The board may be away or may still hold an earlier key-down: whatever comes back gets the key line up.
    PendingRelease = QzProtocol::KeyUp(value);
}
