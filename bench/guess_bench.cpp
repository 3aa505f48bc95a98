// SPDX-License-Identifier: MIT
// How fast a crowd of source addresses can guess the ID: wrong IDs round robin from many addresses at a
// sender's full rate, through the handshake logic on a simulated clock, so the figure is the logic's own and
// not the machine's. See bench/README.md.

#include "Keying.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

namespace {

class CountingEffects : public TKeyingEffects {
public:
    bool Reply(const QString&, quint16, const QString& text) override {
        answered += text == QLatin1String("NO") ? 1 : 0;
        return true;
    }
    void Log(const QString&) override {}
    bool WriteJ1(uint8_t) override { return true; }
    void SetTimerInterval(int) override {}
    void EnableTimer() override {}
    void DisableTimer() override {}
    void WakeAfter(int) override {}

    int64_t answered = 0;
};

// Wrong IDs answered per second when `addresses` sources send `perSecond` in all for `seconds`; with `guesser`
// set, every other datagram comes from one address of its own and only its answers count.
double Rate(int addresses, int perSecond, int seconds, bool guesser) {
    CountingEffects effects;
    int64_t nowUs = 0;
    TKeying keying(effects, [&nowUs] { return nowUs / 1000; });
    keying.ID = QStringLiteral("JR1ZZZ-7");
    const QByteArray wrong("JR1ZZZ-0");
    QStringList sources;
    for (int n = 0; n < addresses; ++n) {
        sources << QStringLiteral("10.%1.%2.1").arg(n / 256).arg(n % 256);
    }
    const QString own = QStringLiteral("192.0.2.7");
    int64_t guesserAnswers = 0;
    const int64_t total = int64_t{perSecond} * seconds;
    for (int64_t i = 0; i < total; ++i) {
        nowUs = i * 1'000'000 / perSecond;
        if (guesser && i % 2 == 0) {
            const int64_t before = effects.answered;
            keying.HandleDatagram(wrong, own, 40000);
            guesserAnswers += effects.answered - before;
        } else {
            keying.HandleDatagram(wrong, sources.at(static_cast<int>(i % addresses)), 40000);
        }
    }
    return static_cast<double>(guesser ? guesserAnswers : effects.answered) / seconds;
}

} // namespace

int main() {
    constexpr int PerSecond = 20'000;
    constexpr int Seconds = 60;
    std::printf("wrong IDs sent at %d/s for %d s (simulated clock)\n", PerSecond, Seconds);
    std::printf("1,100 addresses:            %10.1f answered/s\n", Rate(1100, PerSecond, Seconds, false));
    std::printf("2,048 addresses:            %10.1f answered/s\n", Rate(2048, PerSecond, Seconds, false));
    std::printf("one address among 2,047:    %10.1f answered/s to it\n", Rate(2047, PerSecond, Seconds, true));
    return 0;
}
