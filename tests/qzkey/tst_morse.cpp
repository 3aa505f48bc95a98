// SPDX-License-Identifier: MIT
#include "Morse.h"

#include <QTest>

using TElements = std::vector<TMorseElement>;
using TSends = std::vector<TKeySend>;
// Registering the vector types lets QTest keep them in data columns and hand them back through
// QFETCH.
Q_DECLARE_METATYPE(TElements)
Q_DECLARE_METATYPE(TSends)

namespace {
// Elements in dit units, scaled to microseconds at `dit`.
TElements Units(std::initializer_list<std::pair<int, int>> units, int64_t dit) {
    TElements elements;
    for (const auto& [down, up] : units) {
        // Each pair is a key-down and key-up time in dit units from the start of the text, so {2,
        // 5} at a 30'000 µs dit becomes {60'000, 150'000}.
        elements.push_back({down * dit, up * dit});
    }
    return elements;
}
} // namespace

class MorseTest : public QObject {
    Q_OBJECT

private slots:
    void ditLength_data();
    void ditLength();
    void elements_data();
    void elements();
    void paris();
    void unknownCharacter_data();
    void unknownCharacter();
    void schedule_data();
    void schedule();
};

// The expected lengths fit 1'200'000 / wpm microseconds, truncated to a whole number.
void MorseTest::ditLength_data() {
    QTest::addColumn<int>("wpm");
    QTest::addColumn<qint64>("micros");
    QTest::addRow("5 wpm") << 5 << qint64(240'000);
    QTest::addRow("20 wpm") << 20 << qint64(60'000);
    QTest::addRow("40 wpm") << 40 << qint64(30'000);
    // 1'200'000 / 13 is 92'307.69, and the rows expect the fraction dropped, giving 92'307.
    QTest::addRow("13 wpm, rounded down") << 13 << qint64(92'307);
}

void MorseTest::ditLength() {
    QFETCH(int, wpm);
    QFETCH(qint64, micros);
    QCOMPARE(DitMicroseconds(wpm), micros);
}

void MorseTest::elements_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TElements>("expected");
    // This matches the 40 passed to MorseElements in elements(), since 1'200'000 / 40 is 30'000.
    constexpr int64_t dit = 30'000; // 40 wpm

    QTest::addRow("dit") << "E" << Units({{0, 1}}, dit);
    QTest::addRow("dah") << "T" << Units({{0, 3}}, dit);
    // A dit ends at 1, then a one-unit gap, so the dah runs from 2 to 5.
    QTest::addRow("one unit between elements") << "A" << Units({{0, 1}, {2, 5}}, dit);
    // The second E starts three units after the first ends: 1 + 3 = 4.
    QTest::addRow("three units between characters") << "EE" << Units({{0, 1}, {4, 5}}, dit);
    // The space adds a seven-unit gap: 1 + 7 = 8.
    QTest::addRow("seven units between words") << "E E" << Units({{0, 1}, {8, 9}}, dit);
    // Leading blanks do not delay the first element from 0, and any run of spaces and tabs between
    // words gives one seven-unit gap.
    QTest::addRow("blanks around and between words count once") << "  E \t  E " << Units({{0, 1}, {8, 9}}, dit);
    QTest::addRow("lower case") << "n" << Units({{0, 3}, {4, 5}}, dit);
    QTest::addRow("digit") << "5" << Units({{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}, dit);
    // From the units: dah, dit, dit, dah, dit, each separated by a one-unit gap.
    QTest::addRow("punctuation") << "/" << Units({{0, 3}, {4, 5}, {6, 7}, {8, 11}, {12, 13}}, dit);
    // Text with only blanks still yields a value, checked by has_value in elements(), but it holds
    // no elements.
    QTest::addRow("nothing to send") << "   " << TElements{};
}

void MorseTest::elements() {
    QFETCH(QString, text);
    QFETCH(TElements, expected);
    const auto elements = MorseElements(text, 40);
    QVERIFY(elements.has_value());
    QCOMPARE(*elements, expected);
}

void MorseTest::paris() {
    // The standard word: 50 units with the word gap after it, so "PARIS PARIS" starts its second word at 50.
    const auto two = MorseElements(QStringLiteral("PARIS PARIS"), 12);
    QVERIFY(two.has_value());
    const int64_t dit = DitMicroseconds(12);
    QCOMPARE(two->size(), size_t(28));
    // The first PARIS has 14 elements (indices 0 to 13), and its last ends at 43; the word gap
    // then gives 43 + 7 = 50.
    QCOMPARE(two->at(13).UpUs, 43 * dit);
    QCOMPARE(two->at(14).DownUs, 50 * dit);
    // The second word repeats the first, 50 units later: 50 + 43 = 93.
    QCOMPARE(two->back().UpUs, 93 * dit);
    // 12 words a minute: one word every 5 s.
    QCOMPARE(50 * dit, int64_t(5'000'000));
}

void MorseTest::unknownCharacter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bad");
    // Only the first character with no Morse code is reported; the rest of "CQ #1" is acceptable.
    QTest::addRow("hash") << "CQ #1"
                          << "#";
    QTest::addRow("accented letter") << QStringLiteral("caf\u00e9") << QStringLiteral("\u00e9");
    QTest::addRow("kana") << QStringLiteral("\u30a2") << QStringLiteral("\u30a2");
}

void MorseTest::unknownCharacter() {
    QFETCH(QString, text);
    QFETCH(QString, bad);
    QChar found;
    // When MorseElements returns no value, it writes the offending character through the pointer.
    QVERIFY(!MorseElements(text, 20, &found).has_value());
    QCOMPARE(QString(found), bad);
}

void MorseTest::schedule_data() {
    QTest::addColumn<TElements>("elements");
    QTest::addColumn<qint64>("repeat");
    QTest::addColumn<int>("bits");
    QTest::addColumn<TSends>("expected");

    // While the key is down, a send with bit 0 set repeats every `repeat` µs (0, 100'000, 200'000,
    // 300'000), and the release at 350'000 clears bit 0.
    QTest::addRow("held key repeats until released")
        << TElements{{0, 350'000}} << qint64(100'000) << 0
        << TSends{{0, 1}, {100'000, 1}, {200'000, 1}, {300'000, 1}, {350'000, 0}};
    // A repeat that would fall at the release time (300'000) is not sent, so only the up send
    // remains there.
    QTest::addRow("no repeat on the release")
        << TElements{{0, 300'000}} << qint64(100'000) << 0 << TSends{{0, 1}, {100'000, 1}, {200'000, 1}, {300'000, 0}};
    QTest::addRow("element shorter than the repeat") << TElements{{0, 30'000}, {60'000, 150'000}} << qint64(100'000)
                                                     << 0 << TSends{{0, 1}, {30'000, 0}, {60'000, 1}, {150'000, 0}};
    QTest::addRow("repeats from each element's own start")
        << TElements{{0, 90'000}, {120'000, 210'000}} << qint64(40'000) << 0
        << TSends{{0, 1},       {40'000, 1},  {80'000, 1},  {90'000, 0},
                  {120'000, 1}, {160'000, 1}, {200'000, 1}, {210'000, 0}};
    // A repeat of zero means a five-second element yields just one down send and one up send.
    QTest::addRow("no repeats") << TElements{{0, 5'000'000}} << qint64(0) << 0 << TSends{{0, 1}, {5'000'000, 0}};
    // The other bits stay in every send, so 0x84 becomes 0x85 when down and 0x84 when up.
    QTest::addRow("other bits kept") << TElements{{0, 10}} << qint64(0) << 0x84 << TSends{{0, 0x85}, {10, 0x84}};
    QTest::addRow("bit 0 of the bits ignored")
        << TElements{{0, 10}} << qint64(0) << 0x03 << TSends{{0, 0x03}, {10, 0x02}};
    QTest::addRow("nothing") << TElements{} << qint64(100'000) << 0 << TSends{};
}

void MorseTest::schedule() {
    QFETCH(TElements, elements);
    QFETCH(qint64, repeat);
    QFETCH(int, bits);
    QFETCH(TSends, expected);
    // The column is int, so it is narrowed to the uint8_t that KeySchedule takes.
    QCOMPARE(KeySchedule(elements, repeat, static_cast<uint8_t>(bits)), expected);
}

QTEST_GUILESS_MAIN(MorseTest)
#include "tst_morse.moc"
