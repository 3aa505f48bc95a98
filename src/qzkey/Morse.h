// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One key-down stretch of a Morse text, as offsets in microseconds from the start of the text.
struct TMorseElement {
    int64_t DownUs = 0;
    int64_t UpUs = 0;

    bool operator==(const TMorseElement&) const = default;
};

// Length of one dit at `wpm` words per minute with the "PARIS" word of 50 dits: 1.2 s / wpm.
int64_t DitMicroseconds(int wpm);

// The dits and dahs of one character ('.' and '-'), or an empty string for a character Morse code lacks.
// Letters of either case, digits and the usual punctuation are known.
QString MorseOf(QChar c);

// The key-down stretches of `text`: a dit is one unit down, a dah three; one unit up between the elements of a
// character, three between characters, seven between words (any run of blanks is one word gap). The first
// element starts at 0. Empty when `text` holds a character Morse code lacks; `badChar` then names it.
std::optional<std::vector<TMorseElement>> MorseElements(const QString& text, int wpm, QChar* badChar = nullptr);

// One datagram of a keying run: the key byte and when it is due, in microseconds from the run's start.
struct TKeySend {
    int64_t AtUs = 0;
    uint8_t Byte = 0;

    bool operator==(const TKeySend&) const = default;
};

// The datagrams that key `elements`: a key-down byte at each element's start, repeated every `repeatUs` while
// the element lasts (so the server sees a held key), and a key-up byte at its end. `bits` supplies bits 1 to 7
// of every byte. A repeat that would fall on or after the element's end is left out.
std::vector<TKeySend> KeySchedule(const std::vector<TMorseElement>& elements, int64_t repeatUs, uint8_t bits = 0);
