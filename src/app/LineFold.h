// SPDX-License-Identifier: MIT
#pragma once

#include "HandshakeHolds.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// What one second of folded lines held.
struct TFoldSummary {
    quint64 Count = 0;
    qsizetype Addresses = 0;

    bool operator==(const TFoldSummary&) const = default;
};

// Folds a flood of like log lines into one count a second, so that a crowd of guessers cannot bury the lines that
// matter. A line in a quiet second is written on its own and starts a second; the lines after it in that second
// are counted with their source addresses and told in one summary once the second is over. A second with a summary
// is not quiet, so under a steady flood only the summaries are written, one a second.
class TLineFold {
public:
    static constexpr int64_t SecondMs = 1000;

    using TSummary = TFoldSummary;

    // Without a clock the system's monotonic clock is used.
    explicit TLineFold(THandshakeHolds::TClock clock = {});

    // One more line, from `address`: true when it is to be written now, false when it has been counted instead.
    // A `known` address (one of the operator's own) has its first line of each second written all the same.
    bool Take(const QString& address, bool known = false);
    // The summary of a second that is over, once; none when nothing was folded.
    std::optional<TSummary> Due();
    // Ends the second now (the program ends): the summary of all that was folded, if anything was.
    std::optional<TSummary> Close();
    // When the summary of the lines folded so far is due; none when nothing waits.
    std::optional<int64_t> DueAt() const;

private:
    // Closes the second if it is over, keeping its summary for Due.
    void Roll(int64_t now);

    THandshakeHolds::TClock FClock;
    // The end of the second that runs; none while quiet.
    std::optional<int64_t> FSecondEnd;
    quint64 FCount = 0;
    QSet<QString> FAddresses;
    // Addresses whose line this second was written.
    QSet<QString> FWritten;
    std::optional<TSummary> FReady;
};
