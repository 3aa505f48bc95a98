// SPDX-License-Identifier: MIT
#include "ImageFile.h"

#include <QFile>
#include <QImageReader>

namespace {

// Letter case is ignored for ASCII letters only.
bool SameTextAscii(const QString& a, const char* b) {
    // Compared in UTF-16 units; lengths that differ can never match.
    const QString other = QString::fromLatin1(b);
    if (a.size() != other.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = other.at(i).unicode();
        // Only a..z is folded to upper case, so other letters must match exactly.
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - u'a' + u'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

QString ExtractFileExt(const QString& path) {
    // With no '/', nameStart is 0, so the whole path is the name.
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    // Covers both "no dot at all" (-1) and a dot only in a directory part: "a.b/c" has nameStart 4
    // and dot 1, so the result is empty.
    if (dot < nameStart)
        return QString();
    return path.mid(dot);
}

TImageFileKind ImageFileKindOf(const QString& path) {
    const QString ext = ExtractFileExt(path);
    // Example: "dir/photo.Jpeg" gives ".Jpeg", which matches ".JPEG", so the kind is Jpeg.
    if (SameTextAscii(ext, ".JPG") || SameTextAscii(ext, ".JPEG"))
        return TImageFileKind::Jpeg;
    if (SameTextAscii(ext, ".PNG"))
        return TImageFileKind::Png;
    if (SameTextAscii(ext, ".BMP"))
        return TImageFileKind::Bmp;
    return TImageFileKind::Other;
}

bool ReadImageFile(const QString& path, TImageFileKind kind, QImage* image, QString* error) {
    QByteArray format;
    // Every kind is handled; Other fails before the file is opened.
    switch (kind) {
    case TImageFileKind::Jpeg:
        format = "jpeg";
        break;
    case TImageFileKind::Png:
        format = "png";
        break;
    case TImageFileKind::Bmp:
        format = "bmp";
        break;
    case TImageFileKind::Other:
        if (error)
            *error = QStringLiteral("%1: not a JPEG, PNG or BMP file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // The reader decodes only the format picked from the kind.
    QImageReader reader(&file, format);
    // A file named .jpg that holds PNG data is a decoding failure, as with a dedicated decoder.
    reader.setAutoDetectImageFormat(false);
    QImage decoded;
    if (!reader.read(&decoded)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, reader.errorString());
        return false;
    }
    *image = decoded;
    return true;
}
