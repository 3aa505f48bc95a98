// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>

// A brake on guessing the ID, per source address (any port): after MaxMisses wrong IDs in a row the address's
// handshakes are ignored for a hold that starts at FirstHoldMs and doubles with each new hold up to
// LongestHoldMs. An address quiet for ForgetAfterMs is forgotten, and at most MaxAddresses are remembered (the
// least recently active whose hold is over dropped first), so spoofed sources cannot grow the table. A held
// address is never dropped before its hold ends: when every entry is held, new addresses share one overflow
// entry and are held together, so a crowd of sources cannot flush the holds.
class THandshakeHolds {
public:
    // Milliseconds on a clock that never goes back.
    using TClock = std::function<int64_t()>;

    static constexpr int MaxMisses = 5;
    static constexpr int64_t FirstHoldMs = 1000;
    static constexpr int64_t LongestHoldMs = 5 * 60 * 1000;
    static constexpr int64_t ForgetAfterMs = 10 * 60 * 1000;
    static constexpr int MaxAddresses = 1024;
    // Handshakes let through from the operator's own address after a hold of it starts, so that someone
    // guessing from that address (another port, or forged) cannot lock the operator out.
    static constexpr int OperatorPasses = 5;

    // What a wrong ID led to.
    enum class TMiss {
        Counted,     // one more in the run, no hold yet
        FirstHold,   // the address is put on hold for the first time since it was last forgotten
        AnotherHold, // a further, longer hold
    };

    // Without a clock the system's monotonic clock is used.
    explicit THandshakeHolds(TClock clock = {});

    // True while handshakes from `address` are to be ignored: a look-up, nothing more.
    bool IsHeld(const QString& address) const;
    // Whether a handshake from `address` is to be handled: not held, or held but `address` is the operator's
    // and has passes left in this hold (one is used up).
    bool Admit(const QString& address, bool operatorAddress);
    TMiss Miss(const QString& address);
    // A matching ID from `address` ends its run of wrong IDs.
    void Match(const QString& address);

    // Addresses remembered now (the overflow entry not counted).
    int Size() const { return static_cast<int>(FIndex.size()); }

private:
    struct TEntry {
        QString Address;
        int Misses = 0; // wrong IDs in a row since the last hold or match
        int Holds = 0;  // holds so far
        int Passes = 0; // operator handshakes let through during the current hold
        int64_t HeldUntil = 0;
        int64_t LastActive = 0;
    };
    // Least recently active first.
    using TEntries = std::list<TEntry>;

    void ForgetQuiet(int64_t now);
    // The entry that stands for `address`, made when there is none: its own, or the overflow entry when the
    // table is full of holds. Nullptr from a const look-up of an address without one.
    TEntry* Find(const QString& address, int64_t now);
    const TEntry* Find(const QString& address, int64_t now) const;
    // Drops the least recently active entry whose hold is over; false when every entry is held.
    bool DropOne(int64_t now);

    TClock FClock;
    TEntries FEntries;
    QHash<QString, TEntries::iterator> FIndex;
    // Shared by new addresses while the table is full of holds.
    TEntry FOverflow;
};

// A budget for wrong IDs from all sources together: a token bucket of Burst tokens, refilled at PerSecond.
// One address's run up to its first hold always fits in the burst.
class TWrongIdBudget {
public:
    static constexpr int Burst = 20;
    static constexpr int PerSecond = 5;

    explicit TWrongIdBudget(THandshakeHolds::TClock clock);

    // True while a token is left; nothing is used up.
    bool HasToken();
    // Uses up a token if one is left.
    void Spend();

private:
    void Refill();

    THandshakeHolds::TClock FClock;
    // In thousandths of a token, so that a refill of 5 per second loses nothing to rounding.
    int64_t FMilliTokens = int64_t{Burst} * 1000;
    int64_t FLastRefill;
};
