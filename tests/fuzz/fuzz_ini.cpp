// SPDX-License-Identifier: MIT
// The INI reader and editor on arbitrary files and edits: parse, read, set one value, write, read back.
// Nothing may crash; an untouched file is written back byte for byte; an edit changes only its own line
// (and adds at most a section header and the key line); the value set reads back exactly.
//
// Input: three length bytes, then the section, the key and the value of the edit, then the file.

#include "FuzzCheck.h"
#include "IniFile.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace {

// Lines with their terminators, so that comparing them compares every byte.
QList<QByteArray> Lines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        lines.append(bytes.sliced(start, end - start));
        start = end;
    }
    return lines;
}

QByteArray WithoutEnd(const QByteArray& line) {
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

bool IsUtf16(const QByteArray& file) {
    return file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF");
}

bool IsTrimmed(const QString& name) {
    return name == name.trimmed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype at = 3;
    const auto take = [&](int n) {
        const QByteArray part = input.mid(at, n);
        at += part.size();
        return part;
    };
    const QString section = QString::fromUtf8(take(uint8_t(input[0]) % 16));
    const QString key = QString::fromUtf8(take(uint8_t(input[1]) % 16));
    const QString value = QString::fromUtf8(take(uint8_t(input[2])));
    const QByteArray file = input.mid(at);

    TIniFile ini(QStringLiteral("unused.ini"));
    ini.Parse(file);
    const QByteArray before = ini.Serialize();
    if (!IsUtf16(file))
        FUZZ_CHECK(before == file);
    (void)ini.Value(section, key);

    const bool set = ini.SetValue(section, key, value);
    const QByteArray after = ini.Serialize();
    if (!set) {
        FUZZ_CHECK(after == before);
        return 0;
    }

    // Everything but the edited line stays: a common head and tail of whole lines, and between them at most one
    // old line (the key's, or a last line that only got its line end) and at most two new ones.
    // The byte-order mark stays as it was, ahead of the lines.
    const QByteArray bom("\xEF\xBB\xBF");
    FUZZ_CHECK(before.startsWith(bom) == after.startsWith(bom));
    const qsizetype skip = before.startsWith(bom) ? bom.size() : 0;
    const QList<QByteArray> a = Lines(before.mid(skip));
    const QList<QByteArray> b = Lines(after.mid(skip));
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const QList<QByteArray> oldLines = a.mid(head, a.size() - head - tail);
    const QList<QByteArray> newLines = b.mid(head, b.size() - head - tail);
    FUZZ_CHECK(oldLines.size() <= 1 && newLines.size() <= 3);
    qsizetype firstNew = 0;
    if (oldLines.size() == 1 && !oldLines[0].endsWith('\n') && !newLines.isEmpty() &&
        newLines[0].startsWith(oldLines[0]) &&
        (newLines[0].sliced(oldLines[0].size()) == "\n" || newLines[0].sliced(oldLines[0].size()) == "\r\n"))
        firstNew = 1; // the old last line, now ended
    for (qsizetype i = firstNew; i < newLines.size(); ++i) {
        const QByteArray text = WithoutEnd(newLines[i]);
        FUZZ_CHECK(text.contains('=') || (text.startsWith('[') && text.endsWith(']')));
    }

    // Read back from what would be written.
    TIniFile reread(QStringLiteral("unused.ini"));
    reread.Parse(after);
    FUZZ_CHECK(reread.Serialize() == after);
    // Names are matched trimmed, so only trimmed names must find themselves.
    if (IsTrimmed(section) && IsTrimmed(key)) {
        const std::optional<QString> got = reread.Value(section, key);
        FUZZ_CHECK(got.has_value() && *got == value);
    }
    return 0;
}
