// SPDX-License-Identifier: MIT
// Key edges of a Morse run as the client sent them and as the board saw them, against the ideal timing.
//
//   morse_edges SEND_LOG BOARD_LOG [BASELINE_SEND_LOG BASELINE_BOARD_LOG]
//   morse_edges --row NAME --delay-us D SEND_LOG BOARD_LOG
//
// SEND_LOG is qzkey's --send-log: one line per key datagram, "due_ns sent_ns byte_hex", where due_ns is the
// ideal Morse time of the datagram (the run's start plus its offset) on the monotonic clock. BOARD_LOG is hidemu's
// --log, whose "write NS LEN HEX ..." lines time-stamp each report the board took on the same clock; byte 3 of the
// report (00 20 01 J1) is J1. An edge is a change of bit 0. The k-th edge sent is matched to the k-th edge the
// board saw after the run began. Prints p50, p99 and max of the errors in microseconds. The baseline logs are those
// of the same run into a bare relay (morse_relay) in place of the program: what loopback, the wake-ups and the
// emulated board cost any server; the program's share is then also given over the relay's.
// With --row, one line "NAME p50 p99 max" of the board's errors less D microseconds (a playout delay that holds
// every edge back on purpose), for jitter_bench.sh's table.

#include "QzProtocol.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TEdge {
    int64_t DueNs = 0;
    int64_t SentNs = 0;
    int Level = 0;
};

struct TBoardWrite {
    int64_t AtNs = 0;
    int J1 = 0;
};

std::vector<TEdge> SentEdges(const char* path) {
    std::ifstream in(path);
    std::vector<TEdge> edges;
    int level = 0;
    int64_t due = 0;
    int64_t sent = 0;
    std::string byte;
    while (in >> due >> sent >> byte) {
        const int bit = QzProtocol::IsKeyDown(static_cast<uint8_t>(std::stoi(byte, nullptr, 16))) ? 1 : 0;
        if (bit != level) {
            edges.push_back({due, sent, bit});
            level = bit;
        }
    }
    return edges;
}

std::vector<TBoardWrite> BoardWrites(const char* path) {
    std::ifstream in(path);
    std::vector<TBoardWrite> writes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        std::string hex;
        int64_t at = 0;
        size_t length = 0;
        if (!(words >> kind >> at >> length >> hex) || kind != "write" || hex.size() < 8 ||
            hex.compare(0, 6, "002001") != 0) {
            continue;
        }
        writes.push_back({at, std::stoi(hex.substr(6, 2), nullptr, 16)});
    }
    return writes;
}

// Microseconds at the given quantile of `values` (nanoseconds), nearest rank.
double Quantile(std::vector<int64_t> values, double q) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return static_cast<double>(values[std::clamp<size_t>(rank, 1, values.size()) - 1]) / 1000.0;
}

void PrintRow(const char* name, const std::vector<int64_t>& values) {
    std::printf("%-40s %9.1f %9.1f %9.1f\n", name, Quantile(values, 0.5), Quantile(values, 0.99),
                Quantile(values, 1.0));
}

// The errors of one run; false (with a message) when its logs do not make one.
struct TRun {
    std::vector<int64_t> SendError;
    std::vector<int64_t> BoardError;
    std::vector<int64_t> Share;
};

bool ReadRun(const char* sendLog, const char* boardLog, TRun& run) {
    const std::vector<TEdge> sent = SentEdges(sendLog);
    const std::vector<TBoardWrite> writes = BoardWrites(boardLog);
    if (sent.empty()) {
        std::fprintf(stderr, "morse_edges: no key edges in %s\n", sendLog);
        return false;
    }
    // The board's edges from the moment the run's first datagram went out.
    std::vector<int64_t> boardEdges;
    int level = 0;
    for (const TBoardWrite& write : writes) {
        const int bit = QzProtocol::IsKeyDown(write.J1) ? 1 : 0;
        if (bit != level && write.AtNs >= sent.front().SentNs) {
            boardEdges.push_back(write.AtNs);
        }
        level = bit;
    }
    if (boardEdges.size() != sent.size()) {
        std::fprintf(stderr, "morse_edges: %zu edges sent but %zu seen at the board (%s)\n", sent.size(),
                     boardEdges.size(), boardLog);
        return false;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        run.SendError.push_back(sent[i].SentNs - sent[i].DueNs);
        run.BoardError.push_back(boardEdges[i] - sent[i].DueNs);
        run.Share.push_back(boardEdges[i] - sent[i].SentNs);
    }
    return true;
}

// Through a jitter relay, protocol 1's datagrams overtake one another and the board may see other edges than were
// sent: each sent edge is matched to the board's first edge of the same level at or after its ideal time (nothing
// reaches the board before it is sent), within a second; those without one are counted.
int PrintJitterRow(const char* name, int64_t delayNs, const char* sendLog, const char* boardLog) {
    const std::vector<TEdge> sent = SentEdges(sendLog);
    const std::vector<TBoardWrite> writes = BoardWrites(boardLog);
    if (sent.empty()) {
        std::fprintf(stderr, "morse_edges: no key edges in %s\n", sendLog);
        return 1;
    }
    std::vector<std::pair<int64_t, int>> board;
    int level = 0;
    for (const TBoardWrite& write : writes) {
        const int bit = write.J1 & 1;
        if (bit != level && write.AtNs >= sent.front().SentNs) {
            board.emplace_back(write.AtNs, bit);
        }
        level = bit;
    }
    std::vector<int64_t> errors;
    size_t unmatched = 0;
    for (const TEdge& edge : sent) {
        const auto found = std::find_if(board.begin(), board.end(), [&](const auto& b) {
            return b.first >= edge.DueNs + delayNs - 1'000'000 && b.second == edge.Level;
        });
        if (found == board.end() || found->first > edge.DueNs + delayNs + 1'000'000'000) {
            ++unmatched;
            continue;
        }
        const int64_t error = found->first - edge.DueNs - delayNs;
        errors.push_back(error < 0 ? -error : error);
    }
    if (errors.empty()) {
        std::fprintf(stderr, "morse_edges: no edge of %s reached the board\n", sendLog);
        return 1;
    }
    std::printf("%s %.1f %.1f %.1f %zu %zu %zu\n", name, Quantile(errors, 0.5), Quantile(errors, 0.99),
                Quantile(errors, 1.0), sent.size(), unmatched, board.size());
    return 0;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--row" && std::string(argv[3]) == "--delay-us") {
        return PrintJitterRow(argv[2], std::stoll(argv[4]) * 1000, argv[5], argv[6]);
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: morse_edges SEND_LOG BOARD_LOG [BASELINE_SEND_LOG BASELINE_BOARD_LOG]\n");
        return 2;
    }
    TRun run;
    TRun baseline;
    if (!ReadRun(argv[1], argv[2], run) || (argc == 5 && !ReadRun(argv[3], argv[4], baseline))) {
        return 1;
    }
    std::printf("%zu key edges\n", run.Share.size());
    std::printf("%-40s %9s %9s %9s\n", "error against the ideal timing (us)", "p50", "p99", "max");
    PrintRow("qzkey send time", run.SendError);
    PrintRow("board write time", run.BoardError);
    PrintRow("program's share (board - send)", run.Share);
    const double boardP99 = Quantile(run.BoardError, 0.99);
    const double shareP99 = Quantile(run.Share, 0.99);
    std::printf("goal: board p99 <= 1500 us: %s; program's share p99 <= 200 us: %s\n", Verdict(boardP99 <= 1500),
                Verdict(shareP99 <= 200));
    if (argc == 5) {
        PrintRow("bare relay's share (board - send)", baseline.Share);
        const double overP50 = Quantile(run.Share, 0.5) - Quantile(baseline.Share, 0.5);
        const double overP99 = shareP99 - Quantile(baseline.Share, 0.99);
        std::printf("%-40s %9.1f %9.1f\n", "program's share over the bare relay's", overP50, overP99);
        std::printf("program's share over the bare relay's, p99 <= 200 us: %s\n", Verdict(overP99 <= 200));
    }
    return 0;
}
