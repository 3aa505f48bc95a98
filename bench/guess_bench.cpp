// SPDX-License-Identifier: MIT
// How fast a crowd of source addresses can guess the ID: wrong IDs round robin from many addresses at a
// sender's full rate, through the handshake logic on a simulated clock, so the figure is the logic's own and
// not the machine's. See bench/README.md.

#include "Keying.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

class CountingEffects : public TKeyingEffects {
public:
    bool Reply(const QString&, quint16, const QString& text) override {
        answered += text == QLatin1String("NO") ? 1 : 0;
        return true;
    }
    void Log(const QString&) override { ++lines; }
    bool WriteJ1(uint8_t) override { return true; }
    void SetTimerInterval(int) override {}
    void EnableTimer() override {}
    void DisableTimer() override {}
    void WakeAfter(int milliseconds) override { wakeAtUs = nowUs + int64_t{milliseconds} * 1000; }

    int64_t nowUs = 0;
    std::optional<int64_t> wakeAtUs;
    int64_t answered = 0;
    int64_t lines = 0;
};

struct TFigures {
    double Answered = 0; // wrong IDs answered per second
    double Lines = 0;    // log lines written per second
};

// What `addresses` sources sending `perSecond` wrong IDs in all for `seconds` get; with `guesser` set, every other
// datagram comes from one address of its own and only its answers count.
TFigures Rate(int addresses, int perSecond, int seconds, bool guesser) {
    CountingEffects effects;
    TKeying keying(effects, [&effects] { return effects.nowUs / 1000; });
    keying.ID = QStringLiteral("JR1ZZZ-7");
    const QByteArray wrong("JR1ZZZ-0");
    QStringList sources;
    for (int n = 0; n < addresses; ++n) {
        sources << QStringLiteral("10.%1.%2.1").arg(n / 256).arg(n % 256);
    }
    const QString own = QStringLiteral("192.0.2.7");
    // The wake-ups asked for come at their time, as the server's timer brings them.
    const auto advance = [&](int64_t us) {
        while (effects.wakeAtUs && *effects.wakeAtUs <= us) {
            effects.nowUs = *effects.wakeAtUs;
            effects.wakeAtUs.reset();
            keying.Wake();
        }
        effects.nowUs = us;
    };
    int64_t guesserAnswers = 0;
    const int64_t total = int64_t{perSecond} * seconds;
    for (int64_t i = 0; i < total; ++i) {
        advance(i * 1'000'000 / perSecond);
        if (guesser && i % 2 == 0) {
            const int64_t before = effects.answered;
            keying.HandleDatagram(wrong, own, 40000);
            guesserAnswers += effects.answered - before;
        } else {
            keying.HandleDatagram(wrong, sources.at(static_cast<int>(i % addresses)), 40000);
        }
    }
    // The lines the flood's last second still owes.
    advance(int64_t{seconds} * 1'000'000 + 999'999);
    return {static_cast<double>(guesser ? guesserAnswers : effects.answered) / seconds,
            static_cast<double>(effects.lines) / seconds};
}

void Print(const char* what, const TFigures& figures, const char* to) {
    std::printf("%-27s %10.1f answered/s%s %8.2f log lines/s\n", what, figures.Answered, to, figures.Lines);
}

} // namespace

int main() {
    constexpr int PerSecond = 20'000;
    constexpr int Seconds = 60;
    std::printf("wrong IDs sent at %d/s for %d s (simulated clock)\n", PerSecond, Seconds);
    Print("1,100 addresses:", Rate(1100, PerSecond, Seconds, false), "      ");
    Print("2,048 addresses:", Rate(2048, PerSecond, Seconds, false), "      ");
    Print("one address among 2,047:", Rate(2047, PerSecond, Seconds, true), " to it");
    return 0;
}
