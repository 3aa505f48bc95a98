// SPDX-License-Identifier: MIT
#include "Picture.h"

bool TPicture::Assign(const TPersistent* Source, QString* error) {
    // Any TPicture, whatever its kind, is copied whole, kind included; other sources fall back to
    // the base's refusal.
    if (const auto* source = dynamic_cast<const TPicture*>(Source)) {
        *this = *source;
        return true;
    }
    return TPersistent::Assign(Source, error);
}

int TPicture::Width() const {
    switch (FKind) {
    case TGraphicKind::None:
        return 0;
    case TGraphicKind::Icon:
        return FIconSize.width();
    default:
        // Bitmap, Jpeg and Png take their size from the decoded pixels.
        return FImage.width();
    }
}

int TPicture::Height() const {
    switch (FKind) {
    case TGraphicKind::None:
        return 0;
    case TGraphicKind::Icon:
        return FIconSize.height();
    default:
        return FImage.height();
    }
}

// Resets every field, so after Clear no data of an earlier graphic remains.
void TPicture::Clear() {
    FKind = TGraphicKind::None;
    FImage = QImage();
    FIcon = QIcon();
    FIconSize = QSize();
}

void TPicture::SetBitmap(const QImage& pixels) {
    // Each setter clears first, so the picture never holds two graphics at once.
    Clear();
    FKind = TGraphicKind::Bitmap;
    FImage = pixels;
}

void TPicture::SetIcon(const QIcon& icon, QSize size) {
    Clear();
    FKind = TGraphicKind::Icon;
    FIcon = icon;
    FIconSize = size;
}

void TPicture::SetEncoded(TGraphicKind kind, const QImage& pixels) {
    Clear();
    FKind = kind;
    FImage = pixels;
}
