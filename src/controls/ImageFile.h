// SPDX-License-Identifier: MIT
#pragma once

// Image files for the button: the decoder is chosen by the file's extension, never by its content.

#include <QImage>
#include <QString>

enum class TImageFileKind { Jpeg, Png, Bmp, Other };

// The extension of the file name at the end of `path`: from its last "." on, dot included; empty when the
// name has no dot.
QString ExtractFileExt(const QString& path);

// ".JPG"/".JPEG", ".PNG" and ".BMP" in any letter case; anything else is Other.
TImageFileKind ImageFileKindOf(const QString& path);

// Decodes the file as `kind` into a device-independent bitmap. False with the reader's reason in `error`
// when the file cannot be opened or decoded; `image` is then left alone.
bool ReadImageFile(const QString& path, TImageFileKind kind, QImage* image, QString* error);
