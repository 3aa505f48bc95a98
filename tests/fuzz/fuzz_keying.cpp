// SPDX-License-Identifier: MIT
// TKeying's datagram handling behind fake effects, fed sequences of datagrams from a few sources, time-out
// expiries, the board going away and coming back, the clock moving on and the program ending. Invariants:
// only the confirmed peer's key datagrams write a key-down to J1, and only with their own bits; nothing else
// ever sets the key; with a time-out set, a key that is down on the board has the timer running; after a
// time-out expiry the key is up and stays up until the client lets go; after a session ends or moves, and at
// exit, the key is up; a board that comes back gets the release it missed.
//
// Input: the first byte picks the time-out; then operations of one byte each, some with operands:
//   0b000ppnnn + n bytes : a datagram of n bytes from peer p
//   0b001pp000           : a handshake with the right ID from peer p
//   0b010pp000 + 1 byte  : a one-byte datagram from peer p
//   0b0110xxxx           : the time-out timer fires, if it runs
//   0b0111tttt           : the clock moves on by 2^t x 100 ms (holds of guessing addresses run out)
//   0b1xxxx00r           : replies fail from now on (r = 1) or work again (r = 0)
//   0b1xxxx010           : the board goes away (a board that keeps power keeps its outputs)
//   0b1xxxx100           : the board comes back and is taken into use
//   0b1xxxx110           : the program ends
#include "FuzzCheck.h"
#include "Keying.h"
#include "QzProtocol.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

const QString TheID = QStringLiteral("ok");

struct Peer {
    QString ip;
    quint16 port;
};
// Two ports of one address, and two other addresses.
const std::array<Peer, 4> Peers{{{"127.0.0.1", 40000}, {"127.0.0.1", 40001}, {"127.0.0.2", 40000}, {"10.0.0.7", 5}}};

class FakeEffects : public TKeyingEffects {
public:
    bool Reply(const QString&, quint16, const QString&) override { return repliesWork; }
    void Log(const QString&) override {}
    bool WriteJ1(uint8_t value) override {
        writes.push_back(value);
        if (!boardPresent)
            return false;
        j1 = value;
        return true;
    }
    void SetTimerInterval(int) override {}
    void EnableTimer() override { timerRunning = true; }
    void DisableTimer() override { timerRunning = false; }
    void WakeAfter(int milliseconds) override { wakeAfter = milliseconds; }

    std::optional<int> wakeAfter; // asked for since the clock last moved
    bool repliesWork = true;
    bool boardPresent = true;
    bool timerRunning = false;
    std::vector<uint8_t> writes;
    std::optional<uint8_t> j1; // what the board holds
};

bool KeyDown(const FakeEffects& effects) {
    return effects.j1 && QzProtocol::IsKeyDown(*effects.j1);
}

// Writes made since `from` only release: none sets bit 0.
bool OnlyReleases(const FakeEffects& effects, size_t from) {
    for (size_t i = from; i < effects.writes.size(); ++i) {
        if (QzProtocol::IsKeyDown(effects.writes[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    FakeEffects effects;
    int64_t nowMs = 0;
    TKeying keying(effects, [&nowMs] { return nowMs; });
    keying.ID = TheID;
    keying.TxTimeOut = std::array<int, 3>{5, 0, 1}[data[0] % 3];
    keying.SessionIdle = std::array<int, 3>{300, 0, 1}[data[0] / 3 % 3];
    keying.SilenceMs = std::array<int, 3>{0, 500, 100}[data[0] / 9 % 3];

    bool forcedOff = false; // the time-out has expired and the client has not let go since
    bool released = false;  // the session ended or moved, and no key datagram came since
    const auto checkKeyLine = [&] {
        if (!effects.boardPresent)
            return;
        if (forcedOff || released)
            FUZZ_CHECK(!KeyDown(effects));
        if (KeyDown(effects) && keying.TxTimeOut != 0)
            FUZZ_CHECK(effects.timerRunning);
    };

    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        const size_t writesBefore = effects.writes.size();
        if (op & 0x80) {
            switch ((op >> 1) & 3) {
            case 0:
                effects.repliesWork = (op & 1) == 0;
                break;
            case 1:
                effects.boardPresent = false;
                break;
            case 2:
                effects.boardPresent = true;
                keying.BoardReady();
                FUZZ_CHECK(OnlyReleases(effects, writesBefore));
                break;
            default:
                keying.ReleaseKey();
                FUZZ_CHECK(OnlyReleases(effects, writesBefore));
                FUZZ_CHECK(!effects.boardPresent || !KeyDown(effects));
                return 0;
            }
            checkKeyLine();
            continue;
        }
        if ((op >> 4) == 7) {
            nowMs += int64_t(100) << (op & 0xF);
            // Woken late, as a busy loop would: the session's end and the silence release only ever release.
            if (effects.wakeAfter) {
                effects.wakeAfter.reset();
                const bool confirmedBefore = keying.ID_confirm;
                keying.Wake();
                FUZZ_CHECK(OnlyReleases(effects, writesBefore));
                if (confirmedBefore && !keying.ID_confirm) {
                    released = true;
                    forcedOff = false;
                }
            }
            checkKeyLine();
            continue;
        }
        if ((op >> 4) == 6) {
            if (effects.timerRunning) {
                keying.TimerExpired();
                FUZZ_CHECK(OnlyReleases(effects, writesBefore));
                forcedOff = true;
            }
            checkKeyLine();
            continue;
        }

        const Peer& peer = Peers[(op >> 3) & 3];
        QByteArray datagram;
        switch (op >> 5) {
        case 0: {
            const size_t n = std::min<size_t>(op & 7, size - at);
            datagram = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n));
            at += n;
            break;
        }
        case 1:
            datagram = TheID.toUtf8();
            break;
        default:
            if (at < size)
                datagram = QByteArray(1, char(data[at++]));
            break;
        }

        const bool fromConfirmed = keying.ID_confirm && keying.ConfirmedPeer == TPeer{peer.ip, peer.port};
        const bool confirmedBefore = keying.ID_confirm;
        const TPeer peerBefore = keying.ConfirmedPeer;
        keying.HandleDatagram(datagram, peer.ip, peer.port);
        const bool isKey = fromConfirmed && datagram.size() == 1;

        if (isKey) {
            for (size_t i = writesBefore; i < effects.writes.size(); ++i) {
                // The client's own byte, bit 0 at most cleared.
                const uint8_t written = effects.writes[i];
                FUZZ_CHECK(QzProtocol::KeyUp(written) == QzProtocol::KeyUp(uint8_t(datagram[0])));
                FUZZ_CHECK(!QzProtocol::IsKeyDown(written) || QzProtocol::IsKeyDown(uint8_t(datagram[0])));
            }
            released = false;
            if (!QzProtocol::IsKeyDown(uint8_t(datagram[0])))
                forcedOff = false;
        } else {
            // Nobody else ever keys: anything written for them can only release.
            FUZZ_CHECK(OnlyReleases(effects, writesBefore));
        }
        if (confirmedBefore && (!keying.ID_confirm || !(keying.ConfirmedPeer == peerBefore))) {
            released = true; // the key state starts afresh for whoever comes next
            forcedOff = false;
        }
        checkKeyLine();
    }
    return 0;
}
