#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>

// A brake on guessing the ID, per source address (any port): after MaxMisses wrong IDs in a row the address's
// handshakes are ignored for a hold that starts at FirstHoldMs and doubles with each new hold up to
// LongestHoldMs. An address quiet for ForgetAfterMs is forgotten, and at most MaxAddresses are remembered (the
// least recently active dropped first), so spoofed sources cannot grow the table.
class THandshakeHolds {
public:
    // Milliseconds on a clock that never goes back.
    using TClock = std::function<int64_t()>;

    static constexpr int MaxMisses = 5;
    static constexpr int64_t FirstHoldMs = 1000;
    static constexpr int64_t LongestHoldMs = 5 * 60 * 1000;
    static constexpr int64_t ForgetAfterMs = 10 * 60 * 1000;
    static constexpr int MaxAddresses = 1024;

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
    TMiss Miss(const QString& address);
    // A matching ID from `address` ends its run of wrong IDs.
    void Match(const QString& address);

    // Addresses remembered now.
    int Size() const { return static_cast<int>(FIndex.size()); }

private:
    struct TEntry {
        QString Address;
        int Misses = 0; // wrong IDs in a row since the last hold or match
        int Holds = 0;  // holds so far
        int64_t HeldUntil = 0;
        int64_t LastActive = 0;
    };
    // Least recently active first.
    using TEntries = std::list<TEntry>;

    void ForgetQuiet(int64_t now);

    TClock FClock;
    TEntries FEntries;
    QHash<QString, TEntries::iterator> FIndex;
};
