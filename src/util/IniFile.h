// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Integer text as settings files hold it: a value of more than two characters starting with 0x/0X is
// hexadecimal; otherwise optional leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X". nullopt for anything else, including values outside the
// signed 32-bit range.
std::optional<int> ParseIniInteger(QStringView text);

// A stored value as a reader gets it: surrounding blanks removed, then one pair of enclosing quotes,
// cut to TIniFile::MaxValueLength characters.
QString CleanIniValue(QStringView raw);

// A value as it is stored so that CleanIniValue gives it back: quoted when it begins or ends with a blank
// or is itself enclosed in a pair of quotes, unchanged otherwise.
QString QuoteIniValue(const QString& value);

// An INI file held as its lines, so that a change touches one line and writes every other byte back
// as it was found (line endings and byte-order mark included). Section and key names match without
// regard to letter case; the first matching key wins.
//
// Files are read as UTF-8 (with or without a byte-order mark) or as UTF-16 with a byte-order mark,
// and written as UTF-8.
class TIniFile {
public:
    enum class TLoadResult { Loaded, Missing, Unreadable };
    static constexpr int MaxValueLength = 2047;
    // Larger files are refused: settings never come near it, and a file that does is not ours.
    static constexpr qsizetype MaxFileBytes = 1024 * 1024;

    // Does not touch the file.
    explicit TIniFile(const QString& fileName);

    // Unreadable also for a folder, a link or anything but a regular file in the file's place, for a file
    // larger than MaxFileBytes, and for a file or folder that another user (root aside) owns or that others
    // than its owner may write; ErrorString() then says why. No link is followed and nothing blocks.
    TLoadResult Load();
    void Parse(const QByteArray& data);
    QByteArray Serialize() const;

    std::optional<QString> Value(const QString& section, const QString& key) const;
    // Replaces the key's line, or adds the key at the end of its section, or adds the section at the
    // end; the value is stored through QuoteIniValue. False, with nothing changed, for names or values that would not
    // read back as the same key (line breaks, NUL, "=" in a key, "]" in a section, a key starting with "[").
    bool SetValue(const QString& section, const QString& key, const QString& value);

    // Writes a temporary file beside the target and renames it over the target, so the file on disk is
    // always either the old or the new one. A new file is readable by its owner only; an existing one
    // keeps its permissions. A link in the target's place is replaced, never written through; a folder
    // that another user owns or others may write is refused. False when the file system refuses; the old file is then
    // untouched and ErrorString() says why.
    bool Save() const;

    // The reason of the last failed Load or Save, as the system words it.
    QString ErrorString() const { return FError; }

private:
    struct TLine {
        QByteArray Text; // UTF-8, or whatever bytes the file held
        QByteArray End;  // "\r\n", "\n" or empty for a last line without one
    };
    enum class TLineKind { Other, Section, Key };
    struct TLineInfo {
        TLineKind Kind = TLineKind::Other;
        QString Name;             // section or key name, trimmed
        qsizetype ValueStart = 0; // Key: offset of the value in the decoded line
        QString Decoded;
    };

    static TLineInfo Classify(const TLine& line);
    void SplitLines(const QByteArray& utf8);
    void EnsureLastLineEnded();
    void EndLine(TLine& line) const;

    QString FFileName;
    QList<TLine> FLines;
    QByteArray FBom;
    QByteArray FNewLine;
    mutable QString FError;
};
