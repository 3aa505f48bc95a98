// Key edges of a Morse run as the client sent them and as the board saw them, against the ideal timing.
//
//   morse_edges SEND_LOG BOARD_LOG
//
// SEND_LOG is qzkey's --send-log: one line per key datagram, "due_ns sent_ns byte_hex", where due_ns is the
// ideal Morse time of the datagram (the run's start plus its offset) on the monotonic clock. BOARD_LOG is hidemu's
// --log, whose "write NS LEN HEX ..." lines time-stamp each report the board took on the same clock; byte 3 of the
// report (00 20 01 J1) is J1. An edge is a change of bit 0. The k-th edge sent is matched to the k-th edge the
// board saw after the run began. Prints p50, p99 and max of the errors in microseconds.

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
        const int bit = std::stoi(byte, nullptr, 16) & 1;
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: morse_edges SEND_LOG BOARD_LOG\n");
        return 2;
    }
    const std::vector<TEdge> sent = SentEdges(argv[1]);
    const std::vector<TBoardWrite> writes = BoardWrites(argv[2]);
    if (sent.empty()) {
        std::fprintf(stderr, "morse_edges: no key edges in %s\n", argv[1]);
        return 1;
    }
    // The board's edges from the moment the run's first datagram went out.
    std::vector<int64_t> boardEdges;
    int level = 0;
    for (const TBoardWrite& write : writes) {
        const int bit = write.J1 & 1;
        if (bit != level && write.AtNs >= sent.front().SentNs) {
            boardEdges.push_back(write.AtNs);
        }
        level = bit;
    }
    if (boardEdges.size() != sent.size()) {
        std::fprintf(stderr, "morse_edges: %zu edges sent but %zu seen at the board\n", sent.size(), boardEdges.size());
        return 1;
    }

    std::vector<int64_t> sendError;
    std::vector<int64_t> boardError;
    std::vector<int64_t> programShare;
    for (size_t i = 0; i < sent.size(); ++i) {
        sendError.push_back(sent[i].SentNs - sent[i].DueNs);
        boardError.push_back(boardEdges[i] - sent[i].DueNs);
        programShare.push_back(boardEdges[i] - sent[i].SentNs);
    }
    std::printf("%zu key edges\n", sent.size());
    std::printf("%-40s %9s %9s %9s\n", "error against the ideal timing (us)", "p50", "p99", "max");
    PrintRow("qzkey send time", sendError);
    PrintRow("board write time", boardError);
    PrintRow("program's share (board - send)", programShare);
    const double p99 = Quantile(boardError, 0.99);
    const double share = Quantile(programShare, 0.99);
    std::printf("goal: board p99 <= 1500 us: %s; program's share p99 <= 200 us: %s\n", p99 <= 1500 ? "met" : "MISSED",
                share <= 200 ? "met" : "MISSED");
    return 0;
}
