// SPDX-License-Identifier: MIT
#include "IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Utf16LeBom("\xFF\xFE");
const QByteArray Utf16BeBom("\xFE\xFF");

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView TrimBlanks(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The C library's text for an errno value. qt_error_string() takes a number on Windows for one of the system's own
// error codes, where EISDIR (21) reads "Not ready" and EACCES (13) "The data is invalid".
QString ErrnoText(int error) {
#ifdef _WIN32
    return QString::fromLocal8Bit(std::strerror(error));
#else
    return qt_error_string(error);
#endif
}

QByteArray PlatformNewLine() {
#ifdef _WIN32
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

bool ReplaceFile(const QString& from, const QString& to) {
#ifdef _WIN32
    return MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    // The rename itself must survive a power loss too; the file is already replaced if this fails.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

#ifndef _WIN32
// Why a settings file or its folder must not be trusted: another user (root aside) owns it, or others than its
// owner may write it, so someone else could have put a file or a link there. Empty when it is ours.
QString UntrustedReason(const QString& path, const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QCoreApplication::translate("IniFiles", "%1 は他のユーザー（uid %2）のものです")
            .arg(path)
            .arg(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QCoreApplication::translate("IniFiles", "%1 は所有者以外も書き込めます").arg(path);
    return {};
}

// The folder a settings file lies in, checked as the file is; empty when it is to be trusted or does not exist.
QString UntrustedFolder(const QString& fileName) {
    const QString folder = QFileInfo(fileName).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return {};
    return UntrustedReason(folder, st);
}
#endif

} // namespace

std::optional<int> ParseIniInteger(QStringView text) {
    // A leading 0x/0X needs no rule of its own: it is one of the hexadecimal prefixes below.
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return std::nullopt;

    constexpr qint64 Limit = qint64(1) << 31; // magnitude of INT_MIN
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > Limit)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

namespace {

bool EnclosedInQuotes(QStringView value) {
    return value.size() >= 2 && value.front() == value.back() && (value.front() == u'"' || value.front() == u'\'');
}

} // namespace

QString CleanIniValue(QStringView raw) {
    QStringView value = TrimBlanks(raw);
    if (EnclosedInQuotes(value))
        value = value.sliced(1, value.size() - 2);
    return value.left(TIniFile::MaxValueLength).toString();
}

QString QuoteIniValue(const QString& value) {
    // A device line without a product string begins with a blank; stored bare it would come back without it.
    if (value.isEmpty() || !(IsBlank(value.front()) || IsBlank(value.back()) || EnclosedInQuotes(value)))
        return value;
    return u'"' + value + u'"';
}

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName), FNewLine(PlatformNewLine()) {}

TIniFile::TLoadResult TIniFile::Load() {
    FLines.clear();
    FBom.clear();
    FNewLine = PlatformNewLine();
    FError.clear();
#ifdef _WIN32
    const QFileInfo info(FFileName);
    // Writing through a link that leads nowhere would create a file the user never had.
    if (info.isSymLink() && !info.exists()) {
        FError = QCoreApplication::translate("IniFiles", "リンク先 %1 がありません").arg(info.symLinkTarget());
        return TLoadResult::Unreadable;
    }
    if (!info.exists())
        return TLoadResult::Missing;
    if (info.isDir()) {
        FError = ErrnoText(EISDIR);
        return TLoadResult::Unreadable;
    }
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        FError = file.errorString();
        return TLoadResult::Unreadable;
    }
    const QByteArray data = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        FError = file.errorString();
        return TLoadResult::Unreadable;
    }
#else
    if (const QString why = UntrustedFolder(FFileName); !why.isEmpty()) {
        FError = why;
        return TLoadResult::Unreadable;
    }
    // No link is followed, and nothing but a regular file is read: a FIFO would block the open, a device
    // would never end.
    const int fd =
        ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return TLoadResult::Missing;
        if (error == ELOOP) {
            FError = QCoreApplication::translate("IniFiles", "%1 へのリンクです。リンクは使いません")
                         .arg(QFileInfo(FFileName).symLinkTarget());
            return TLoadResult::Unreadable;
        }
        FError = qt_error_string(error);
        return TLoadResult::Unreadable;
    }
    struct stat st {};
    QByteArray data;
    if (::fstat(fd, &st) != 0) {
        FError = qt_error_string();
    } else if (S_ISDIR(st.st_mode)) {
        FError = ErrnoText(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        FError = QCoreApplication::translate("IniFiles", "通常のファイルではありません");
    } else if (const QString why = UntrustedReason(FFileName, st); !why.isEmpty()) {
        FError = why;
    } else if (st.st_size > MaxFileBytes) {
        FError = QCoreApplication::translate("IniFiles", "大きすぎます（%1 バイトまで）").arg(MaxFileBytes);
    } else {
        // Read to the cap only: the file may grow while it is read.
        data.resize(MaxFileBytes + 1);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                FError = qt_error_string();
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        data.truncate(got);
    }
    ::close(fd);
    if (!FError.isEmpty())
        return TLoadResult::Unreadable;
#endif
    if (data.size() > MaxFileBytes) {
        FError = QCoreApplication::translate("IniFiles", "大きすぎます（%1 バイトまで）").arg(MaxFileBytes);
        return TLoadResult::Unreadable;
    }
    Parse(data);
    return TLoadResult::Loaded;
}

void TIniFile::Parse(const QByteArray& data) {
    FLines.clear();
    FBom.clear();
    FNewLine = PlatformNewLine();
    if (data.startsWith(Utf8Bom)) {
        FBom = Utf8Bom;
        SplitLines(data.sliced(Utf8Bom.size()));
    } else if (data.startsWith(Utf16LeBom) || data.startsWith(Utf16BeBom)) {
        // Converted once; the file is written back as UTF-8 without a byte-order mark.
        QStringDecoder decoder(data.startsWith(Utf16LeBom) ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text = decoder.decode(data.sliced(2));
        SplitLines(text.toUtf8());
    } else {
        SplitLines(data);
    }
    for (const TLine& line : std::as_const(FLines)) {
        if (!line.End.isEmpty()) {
            FNewLine = line.End;
            break;
        }
    }
}

void TIniFile::SplitLines(const QByteArray& bytes) {
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            FLines.append({bytes.sliced(start), {}});
            break;
        }
        const bool crlf = lf > start && bytes[lf - 1] == '\r';
        const qsizetype textEnd = crlf ? lf - 1 : lf;
        FLines.append(
            {bytes.sliced(start, textEnd - start), crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n")});
        start = lf + 1;
    }
}

QByteArray TIniFile::Serialize() const {
    QByteArray out = FBom;
    for (const TLine& line : FLines)
        out += line.Text + line.End;
    return out;
}

TIniFile::TLineInfo TIniFile::Classify(const TLine& line) {
    TLineInfo info;
    info.Decoded = QString::fromUtf8(line.Text);
    const QStringView trimmed = TrimBlanks(info.Decoded);
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        info.Kind = TLineKind::Section;
        info.Name = TrimBlanks(trimmed.sliced(1, (close < 0 ? trimmed.size() : close) - 1)).toString();
        return info;
    }
    const qsizetype eq = info.Decoded.indexOf(u'=');
    if (eq >= 0) {
        info.Kind = TLineKind::Key;
        info.Name = TrimBlanks(QStringView(info.Decoded).left(eq)).toString();
        info.ValueStart = eq + 1;
    }
    return info;
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const {
    bool inSection = false;
    for (const TLine& line : FLines) {
        const TLineInfo info = Classify(line);
        if (info.Kind == TLineKind::Section)
            inSection = info.Name.compare(section, Qt::CaseInsensitive) == 0;
        else if (inSection && info.Kind == TLineKind::Key && info.Name.compare(key, Qt::CaseInsensitive) == 0)
            return CleanIniValue(QStringView(info.Decoded).sliced(info.ValueStart));
    }
    return std::nullopt;
}

void TIniFile::EnsureLastLineEnded() {
    if (!FLines.isEmpty())
        EndLine(FLines.last());
}

void TIniFile::EndLine(TLine& line) const {
    if (!line.End.isEmpty())
        return;
    // A lone carriage return at the end of the file belongs to the last value; a bare line feed after it
    // would turn it into a CR LF line end.
    line.End = line.Text.endsWith('\r') ? QByteArrayLiteral("\r\n") : FNewLine;
}

bool TIniFile::SetValue(const QString& section, const QString& key, const QString& value) {
    const auto breaksLine = [](const QString& s) {
        return s.contains(u'\n') || s.contains(u'\r') || s.contains(QChar(u'\0'));
    };
    // Refused too: keys that would read back as something else. A line's leading byte-order mark is dropped
    // when it is read, so such a key would never be found again.
    if (breaksLine(section) || breaksLine(key) || breaksLine(value) || key.contains(u'=') || section.contains(u']') ||
        TrimBlanks(key).startsWith(u'[') || key.startsWith(QChar(0xFEFF)))
        return false;

    qsizetype sectionHeader = -1; // first matching section
    qsizetype insertAfter = -1;   // its last non-blank line
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        const TLineInfo info = Classify(FLines[i]);
        if (info.Kind == TLineKind::Section) {
            inSection = info.Name.compare(section, Qt::CaseInsensitive) == 0;
            inFirstSection = inSection && sectionHeader < 0;
            if (inFirstSection)
                sectionHeader = insertAfter = i;
            continue;
        }
        if (!inSection)
            continue;
        if (info.Kind == TLineKind::Key && info.Name.compare(key, Qt::CaseInsensitive) == 0) {
            FLines[i].Text = (info.Name + u'=' + QuoteIniValue(value)).toUtf8();
            return true;
        }
        if (inFirstSection && !TrimBlanks(info.Decoded).isEmpty())
            insertAfter = i;
    }

    const TLine keyLine{(key + u'=' + QuoteIniValue(value)).toUtf8(), FNewLine};
    if (sectionHeader >= 0) {
        EndLine(FLines[insertAfter]);
        FLines.insert(insertAfter + 1, keyLine);
        return true;
    }
    EnsureLastLineEnded();
    FLines.append({(u'[' + section + u']').toUtf8(), FNewLine});
    FLines.append(keyLine);
    return true;
}

bool TIniFile::Save() const {
    FError.clear();
    const QFileInfo target(FFileName);
#ifndef _WIN32
    if (const QString why = UntrustedFolder(FFileName); !why.isEmpty()) {
        FError = why;
        return false;
    }
#endif
    // A link is replaced by the file, never written through: it may lead anywhere another user chose.
    const bool exists = target.exists() && !target.isSymLink();
    if (exists && target.isDir()) {
        FError = ErrnoText(EISDIR);
        return false;
    }
    // The rename would replace a read-only file; the file system refuses writing it, so do we.
    if (exists && !target.isWritable()) {
        FError = ErrnoText(EACCES);
        return false;
    }

    QString tempName;
    {
        QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() + QLatin1String(".XXXXXX"));
        if (!temp.open()) {
            FError = temp.errorString();
            return false;
        }
        const QByteArray bytes = Serialize();
        if (temp.write(bytes) != bytes.size() || !temp.flush()) {
            FError = temp.errorString();
            return false;
        }
#ifndef _WIN32
        if (::fsync(temp.handle()) != 0) {
            FError = qt_error_string();
            return false;
        }
#endif
        if (exists && !temp.setPermissions(target.permissions())) {
            FError = temp.errorString();
            return false;
        }
        temp.close();
        if (temp.error() != QFileDevice::NoError) {
            FError = temp.errorString();
            return false;
        }
        temp.setAutoRemove(false);
        tempName = temp.fileName();
    }
    // Only now: on Windows a closed QTemporaryFile keeps its handle until it goes, and the move would meet a
    // sharing violation.
    if (!ReplaceFile(tempName, target.absoluteFilePath())) {
        FError = qt_error_string();
        QFile::remove(tempName);
        return false;
    }
    return true;
}
