// SPDX-License-Identifier: MIT
#pragma once

// A picture holds at most one graphic: a bitmap, an icon, or an encoded JPEG or PNG image.

#include "Persistent.h"

#include <QIcon>
#include <QImage>
#include <QSize>

#include <cstdint>

enum class TGraphicKind : uint8_t { None, Bitmap, Icon, Jpeg, Png };

class TPicture : public TPersistent {
public:
    TPicture() = default;

    const char* ClassName() const override { return "TPicture"; }
    bool Assign(const TPersistent* Source, QString* error = nullptr) override;

    TGraphicKind Kind() const { return FKind; }
    bool HasGraphic() const { return FKind != TGraphicKind::None; }

    // Pixels of a bitmap, JPEG or PNG graphic (a bitmap may be empty, 0 x 0).
    const QImage& Image() const { return FImage; }
    const QIcon& Icon() const { return FIcon; }
    // Size of the graphic in pixels; an icon is drawn at the size it was given.
    int Width() const;
    int Height() const;

    void Clear();
    void SetBitmap(const QImage& pixels);
    void SetIcon(const QIcon& icon, QSize size = QSize(32, 32));
    // An encoded graphic; `kind` is Jpeg or Png.
    void SetEncoded(TGraphicKind kind, const QImage& pixels);

private:
    TGraphicKind FKind = TGraphicKind::None;
    QImage FImage;
    QIcon FIcon;
    QSize FIconSize;
};
