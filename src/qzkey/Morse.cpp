// SPDX-License-Identifier: MIT
#include "Morse.h"

#include <QHash>

namespace {

// Built once, on the first call, and shared by every later call. Keys are upper-case letters,
// digits and punctuation only, so lookups must upper-case first.
const QHash<QChar, QString>& MorseTable() {
    static const QHash<QChar, QString> table{
        {u'A', ".-"},     {u'B', "-..."},   {u'C', "-.-."},   {u'D', "-.."},     {u'E', "."},       {u'F', "..-."},
        {u'G', "--."},    {u'H', "...."},   {u'I', ".."},     {u'J', ".---"},    {u'K', "-.-"},     {u'L', ".-.."},
        {u'M', "--"},     {u'N', "-."},     {u'O', "---"},    {u'P', ".--."},    {u'Q', "--.-"},    {u'R', ".-."},
        {u'S', "..."},    {u'T', "-"},      {u'U', "..-"},    {u'V', "...-"},    {u'W', ".--"},     {u'X', "-..-"},
        {u'Y', "-.--"},   {u'Z', "--.."},   {u'0', "-----"},  {u'1', ".----"},   {u'2', "..---"},   {u'3', "...--"},
        {u'4', "....-"},  {u'5', "....."},  {u'6', "-...."},  {u'7', "--..."},   {u'8', "---.."},   {u'9', "----."},
        {u'.', ".-.-.-"}, {u',', "--..--"}, {u'?', "..--.."}, {u'\'', ".----."}, {u'!', "-.-.--"},  {u'/', "-..-."},
        {u'(', "-.--."},  {u')', "-.--.-"}, {u'&', ".-..."},  {u':', "---..."},  {u';', "-.-.-."},  {u'=', "-...-"},
        {u'+', ".-.-."},  {u'-', "-....-"}, {u'_', "..--.-"}, {u'"', ".-..-."},  {u'$', "...-..-"}, {u'@', ".--.-."},
    };
    return table;
}

} // namespace

// Integer division truncates: at 20 wpm, 1'200'000 / 20 gives 60000 us, and at 7 wpm it gives
// 171428. A wpm of zero or less gives 0 rather than dividing by zero.
int64_t DitMicroseconds(int wpm) {
    return wpm > 0 ? 1'200'000 / wpm : 0;
}

QString MorseOf(QChar c) {
    // Upper-casing lets 'e' and 'E' both find ".". Any character missing from the table gives
    // QHash's default, an empty string.
    return MorseTable().value(c.toUpper());
}

std::optional<std::vector<TMorseElement>> MorseElements(const QString& text, int wpm, QChar* badChar) {
    const int64_t dit = DitMicroseconds(wpm);
    std::vector<TMorseElement> elements;
    // Units of silence owed before the next element: none before the first.
    int64_t at = 0;
    // Starts at 0, so the first element lands at offset 0. A blank seen before any element leaves
    // it at 0, so leading blanks cost nothing.
    int64_t gap = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!elements.empty()) {
                // Each blank in a run sets the gap to the same 7, so a run counts once. A trailing
                // blank sets it but no element follows to use it.
                gap = 7;
            }
            continue;
        }
        const QString code = MorseOf(c);
        if (code.isEmpty()) {
            if (badChar) {
                *badChar = c;
            }
            return std::nullopt;
        }
        // A word gap of 7 already covers the 3-unit character gap, so only a smaller value is
        // raised.
        if (!elements.empty() && gap < 3) {
            gap = 3;
        }
        for (const QChar element : code) {
            // Example: "EE" at 20 wpm (dit 60000). The first E runs 0 to 60000. Then the gap is 3,
            // so at becomes 240000 and the second E runs 240000 to 300000.
            at += gap * dit;
            const int64_t length = element == u'-' ? 3 * dit : dit;
            elements.push_back({at, at + length});
            at += length;
            gap = 1;
        }
    }
    return elements;
}

std::vector<TKeySend> KeySchedule(const std::vector<TMorseElement>& elements, int64_t repeatUs, uint8_t bits) {
    // Bit 0 is the key state and `bits` fills the rest. With bits 0x06, down is 0x07 and up is
    // 0x06. A bit 0 already set in `bits` is cleared for up.
    const auto down = static_cast<uint8_t>(bits | 1u);
    const auto up = static_cast<uint8_t>(bits & ~1u);
    std::vector<TKeySend> sends;
    for (const TMorseElement& element : elements) {
        sends.push_back({element.DownUs, down});
        if (repeatUs > 0) {
            // Example: an element from 0 to 180000 with repeatUs 100000 gives down at 0, down at
            // 100000, and up at 180000. A repeat landing exactly on UpUs fails the < test and is
            // left out.
            for (int64_t at = element.DownUs + repeatUs; at < element.UpUs; at += repeatUs) {
                sends.push_back({at, down});
            }
        }
        sends.push_back({element.UpUs, up});
    }
    return sends;
}
