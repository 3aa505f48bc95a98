// SPDX-License-Identifier: MIT
// Protocol 2's parser and server session logic fed datagrams that nobody holding the ID made. Invariants: every
// decoder either refuses a datagram or gives one that encodes back to the same bytes; no session ever opens;
// nothing is ever written to the board; only a hello is ever answered, and never with more bytes than it had.
//
// Input: chunks, each a length byte (the low 7 bits; bit 7 picks the second source) and that many bytes; a
// length byte of 0x7F moves the clock on by a minute instead, so that the cookie keys rotate.
#include "FuzzCheck.h"
#include "SessionServer.h"

#include <cstdint>
#include <cstring>

using namespace qz2;

namespace {

class TEffects : public TServerEffects {
public:
    int64_t Now = 5'000'000'000;
    size_t Writes = 0;
    size_t LastRequest = 0;
    int64_t NowUs() const override { return Now; }
    void Reply(const TPeer&, const TBytes& datagram) override { FUZZ_CHECK(datagram.size() <= LastRequest); }
    void ScheduleWrite(int64_t, uint8_t) override { ++Writes; }
    void CancelWrites() override {}
    TBoardState Board() const override { return {true, 0, false}; }
    void Log(const QString&) override {}
};

template <class T, class TEncode>
void RoundTrip(std::span<const uint8_t> bytes, T decoded, TEncode encode) {
    if (decoded) {
        const TBytes again = encode(*decoded);
        FUZZ_CHECK(again.size() == bytes.size() && std::memcmp(again.data(), bytes.data(), again.size()) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TEffects effects;
    TServerConfig config;
    config.LoginKey.fill(0x5A);
    effects.Writes = 0;
    TSessionServer server(config, effects);
    TPeer peers[2];
    peers[0].Address[15] = 1;
    peers[1].Address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7};
    peers[1].Port = 4000;

    size_t at = 0;
    while (at < size) {
        const uint8_t head = data[at++];
        if ((head & 0x7F) == 0x7F) {
            effects.Now += 60'000'000;
            server.Tick();
            continue;
        }
        const size_t length = std::min<size_t>(head & 0x7F, size - at);
        std::span<const uint8_t> datagram(data + at, length);
        at += length;

        RoundTrip(datagram, DecodeHello(datagram), [](const THello& h) { return EncodeHello(h); });
        RoundTrip(datagram, DecodeChallenge(datagram), [](const TChallenge& c) { return EncodeChallenge(c); });
        if (const auto d = DecodeSession(datagram)) {
            FUZZ_CHECK(d->Signed.size() + sizeof(TDatagramMac) == datagram.size());
            FUZZ_CHECK(d->Edges.size() <= MaxEdges);
        }
        effects.LastRequest = datagram.size();
        server.Handle(datagram, peers[head >> 7]);
        effects.Now += 1000;
        FUZZ_CHECK(!server.HasSession());
        FUZZ_CHECK(effects.Writes == 0);
    }
    return 0;
}
