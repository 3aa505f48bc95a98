// SPDX-License-Identifier: MIT
#include "yxButton.h"

#include "DrawHelpers.h"
#include "ImageFile.h"

#include "yxButtonAccessible.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

// ---------------------------------------------------------------------------------------------------------
// TyxBtnCaption

TyxBtnCaption::TyxBtnCaption(TyxButton* yxBtn) : FyxBtn(yxBtn) {}

TyxBtnCaption::~TyxBtnCaption() = default;

bool TyxBtnCaption::Assign(const TPersistent* Source, QString* error) {
    if (const auto* source = dynamic_cast<const TyxBtnCaption*>(Source)) {
        FAlignment = source->FAlignment;
        FCaption = source->FCaption;
        FLeft = source->FLeft;
        FRight = source->FRight;
        Changed();
        return true;
    }
    return TPersistent::Assign(Source, error);
}

void TyxBtnCaption::SetCaption(const QString& Value) {
    if (FCaption == Value)
        return;
    FCaption = Value;
    Changed();
}

void TyxBtnCaption::SetAlignment(TyxBtnAlignment Value) {
    if (FAlignment == Value)
        return;
    FAlignment = Value;
    Changed();
}

void TyxBtnCaption::SetLeft(int Value) {
    if (FLeft == Value)
        return;
    FLeft = Value;
    Changed();
}

void TyxBtnCaption::SetRight(int Value) {
    if (FRight == Value)
        return;
    FRight = Value;
    Changed();
}

void TyxBtnCaption::Changed() {
    if (FyxBtn)
        FyxBtn->Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// TyxBtnImage

TyxBtnImage::TyxBtnImage(TyxButton* yxBtn) : FyxBtn(yxBtn), FPicture(std::make_unique<TPicture>()) {}

TyxBtnImage::~TyxBtnImage() = default;

bool TyxBtnImage::Assign(const TPersistent* Source, QString* error) {
    if (const auto* source = dynamic_cast<const TyxBtnImage*>(Source)) {
        // Each image keeps its own picture; only the graphic is copied.
        if (source != this)
            *FPicture = *source->FPicture;
        FTransParent = source->FTransParent;
        FVertCenter = source->FVertCenter;
        FHorzCenter = source->FHorzCenter;
        FStretch = source->FStretch;
        FTop = source->FTop;
        FLeft = source->FLeft;
        FVisible = source->FVisible;
        return true;
    }
    return TPersistent::Assign(Source, error);
}

void TyxBtnImage::SetPicture(const TPicture& Value) {
    if (&Value == FPicture.get())
        return;
    *FPicture = Value;
    // Painting draws only bitmaps and icons, so nothing else is kept.
    if (FPicture->Kind() == TGraphicKind::Bitmap || FPicture->Kind() == TGraphicKind::Icon)
        Changed();
    else
        FPicture->Clear();
}

void TyxBtnImage::SetLeft(int Value) {
    if (FLeft == Value)
        return;
    FLeft = Value;
    FHorzCenter = false;
    Changed();
}

void TyxBtnImage::SetTop(int Value) {
    if (FTop == Value)
        return;
    FTop = Value;
    FVertCenter = false;
    Changed();
}

void TyxBtnImage::SetVisible(bool Value) {
    if (FVisible == Value)
        return;
    FVisible = Value;
    Changed();
}

void TyxBtnImage::SetTransParent(bool Value) {
    if (FTransParent == Value)
        return;
    FTransParent = Value;
    Changed();
}

// Switching these off needs no repaint of its own: painting switches centring back on through here.
void TyxBtnImage::SetVertCenter(bool Value) {
    if (FVertCenter == Value)
        return;
    FVertCenter = Value;
    if (Value)
        Changed();
}

void TyxBtnImage::SetHorzCenter(bool Value) {
    if (FHorzCenter == Value)
        return;
    FHorzCenter = Value;
    if (Value)
        Changed();
}

void TyxBtnImage::SetStretch(bool Value) {
    if (FStretch == Value)
        return;
    FStretch = Value;
    if (Value)
        Changed();
}

void TyxBtnImage::Changed() {
    if (FyxBtn)
        FyxBtn->Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// TyxButton: construction and destruction

TyxButton::TyxButton(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    resize(75, 26);
    SetTabStop(true);
    FCaptionA = std::make_unique<TyxBtnCaption>(this);
    FCaptionB = std::make_unique<TyxBtnCaption>(this);
    FImage = std::make_unique<TyxBtnImage>(this);
    FPsColor = FColor;
    // A copy taken now: later changes of Font do not reach the pushed look.
    FPsFont = Font();
    // OnMouseMove fires on hover too, not only while a mouse button is held.
    setMouseTracking(true);
    InstallButtonAccessibility();
    ColorToPalette();
    // The base constructor has parented the button already, before any of this existed.
    if (parentWidget())
        ParentChanged();
}

TyxButton::~TyxButton() {
    FCaptionA.reset();
    FCaptionB.reset();
    FImage.reset();
    BtnRgn.reset();
}

// ---------------------------------------------------------------------------------------------------------
// TyxButton: repaint requests

void TyxButton::Refresh() {
    // A setter called from inside this button's paint would nest paints; the next cycle serves it instead,
    // and that paint finds the values already in place.
    if (FInPaint)
        update();
    else
        repaint();
}

void TyxButton::Invalidate() {
    update();
}

void TyxButton::PaintDirect() {
    Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// TyxButton: control values

bool TyxButton::TabStop() const {
    return focusPolicy() == Qt::TabFocus;
}

// A press never moves the focus by itself (the input handlers decide, by HasFocus), so a tab stop is
// Tab focus only; SetFocus from code works either way.
void TyxButton::SetTabStop(bool Value) {
    setFocusPolicy(Value ? Qt::TabFocus : Qt::NoFocus);
}

void TyxButton::SetColor(TColor Value) {
    if (FColor == Value)
        return;
    FColor = Value;
    FParentColor = false;
    ColorToPalette();
    Invalidate();
    NotifyChildrenColorChanged();
}

void TyxButton::SetParentColor(bool Value) {
    if (FParentColor == Value)
        return;
    FParentColor = Value;
    // Turned off, the colour in effect is already the button's; the palette takes it at the next change.
    if (Value)
        ColorToPalette();
    if (parentWidget())
        ParentColorChanged();
}

void TyxButton::SetFont(const TFont& Value) {
    FFontColor = Value.Color;
    FParentFont = false;
    // Every attribute is the button's own, also those equal to the parent's, so none is inherited later.
    QFont own = Value.Font;
    own.setResolveMask(QFont::AllPropertiesResolved);
    QWidget::setFont(own);
    Invalidate();
}

void TyxButton::SetParentFont(bool Value) {
    if (FParentFont == Value)
        return;
    FParentFont = Value;
    if (Value) {
        QWidget::setFont(QFont()); // inherit again
        ParentFontChanged();
    } else {
        // Keeps the font it has, which stops following the parent.
        QFont own = font();
        own.setResolveMask(QFont::AllPropertiesResolved);
        QWidget::setFont(own);
    }
}

void TyxButton::ParentChanged() {
    if (!parentWidget())
        return;
    ParentColorChanged();
    ParentFontChanged();
    if (!fgParent) {
        fgParent = true;
        FCaptionA->SetCaption(Name());
    }
}

void TyxButton::ParentColorChanged() {
    if (!FParentColor)
        return;
    if (parentWidget()) {
        const TColor parents = ParentsColor();
        if (parents != FColor) {
            FColor = parents;
            NotifyChildrenColorChanged();
        }
    }
    Invalidate();
}

// The face and size follow the parent through Qt's own font inheritance; a parent button gives its colour too.
void TyxButton::ParentFontChanged() {
    if (!FParentFont || !parentWidget())
        return;
    if (const auto* button = qobject_cast<const TyxButton*>(parentWidget()))
        FFontColor = button->FFontColor;
    Invalidate();
}

void TyxButton::ColorToPalette() {
    QPalette own = palette();
    const QPalette::ColorRole role = backgroundRole();
    if (FParentColor) {
        // Unset the role, so that the parent's colour comes through and its changes reach the button.
        QPalette roleOnly;
        roleOnly.setColor(role, QColor());
        own.setResolveMask(own.resolveMask() & ~roleOnly.resolveMask());
    } else {
        own.setColor(role, ColorToRGB(FColor, own));
    }
    FSyncingPalette = true;
    setPalette(own);
    FSyncingPalette = false;
    FWrittenBackground = palette().color(role);
}

// A background colour of the button's own that it did not write itself came through QWidget::setPalette(): it
// becomes Color, as SetColor would make it. Anything else is the parent's or the desktop's change.
void TyxButton::PaletteChanged() {
    QPalette roleOnly;
    roleOnly.setColor(backgroundRole(), QColor());
    const bool own = (palette().resolveMask() & roleOnly.resolveMask()) != 0;
    const QColor shown = palette().color(backgroundRole());
    if (own && shown != FWrittenBackground) {
        FColor = QColorToTColor(shown);
        FParentColor = false;
        FWrittenBackground = shown;
        Invalidate();
        NotifyChildrenColorChanged();
        return;
    }
    if (FParentColor)
        ParentColorChanged();
    else if (!own || shown != ColorToRGB(FColor, palette()))
        ColorToPalette(); // inherited while the button keeps its own colour, or a system colour resolved anew
}

// QWidget::setFont() on the button ends ParentFont, as SetFont does.
void TyxButton::FontChanged() {
    if (testAttribute(Qt::WA_SetFont))
        FParentFont = false;
    else
        ParentFontChanged();
    Invalidate();
}

// Another button's colour is its TColor; any other parent shows its background role.
TColor TyxButton::ParentsColor() const {
    const QWidget* parent = parentWidget();
    if (const auto* button = qobject_cast<const TyxButton*>(parent))
        return button->Color();
    return QColorToTColor(parent->palette().color(parent->backgroundRole()));
}

void TyxButton::NotifyChildrenColorChanged() {
    for (TyxButton* child : findChildren<TyxButton*>(Qt::FindDirectChildrenOnly))
        child->ParentColorChanged();
}

QSize TyxButton::sizeHint() const {
    return QSize(75, 26);
}

QSize TyxButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QString& a = FCaptionA->Caption();
    const QString& b = FCaptionB->Caption();
    // Two pixels of margin each side, as the caption placement keeps, and the LED square left of the text.
    const int text = std::max(metrics.horizontalAdvance(a), metrics.horizontalAdvance(b));
    const int lines = (a.isEmpty() ? 0 : 1) + (b.isEmpty() ? 0 : 1);
    const int height = lines == 2 ? 2 * metrics.height() + FCaptionLineSpace : metrics.height();
    return QSize(text + std::max(FLed_Size, 0) + 4, std::max(height, std::max(FLed_Size, 0)) + 4);
}

// ---------------------------------------------------------------------------------------------------------
// TyxButton: button properties

bool TyxButton::SetButtonStyle(TyxButtonStyle Value, QString* error) {
    if (FButtonStyle != Value) {
        FButtonStyle = Value;
        if (IsRoundStyle(Value)) {
            if (!BuildShape(error))
                return false;
        } else if (BtnRgn) {
            if (!CheckParentWindow(error))
                return false;
            clearMask();
            BtnRgn.reset();
        }
    }
    Refresh();
    return true;
}

void TyxButton::SetGradation(bool Value) {
    if (FGradation == Value)
        return;
    FGradation = Value;
    if (Value)
        SetParentColor(false);
    Refresh();
}

void TyxButton::SetGradBeginColor(TColor Value) {
    if (FGradBeginColor == Value)
        return;
    FGradBeginColor = Value;
    Refresh();
}

void TyxButton::SetGradEndColor(TColor Value) {
    if (FGradEndColor == Value)
        return;
    FGradEndColor = Value;
    Refresh();
}

void TyxButton::SetHasFocus(bool Value) {
    if (FHasFocus == Value)
        return;
    FHasFocus = Value;
    Refresh();
}

bool TyxButton::SetImage(const TPersistent* Value, QString* error) {
    if (!FImage->Assign(Value, error))
        return false;
    Refresh();
    return true;
}

bool TyxButton::SetCaptionA(const TPersistent* Value, QString* error) {
    if (!FCaptionA->Assign(Value, error))
        return false;
    Refresh();
    return true;
}

bool TyxButton::SetCaptionB(const TPersistent* Value, QString* error) {
    if (!FCaptionB->Assign(Value, error))
        return false;
    Refresh();
    return true;
}

void TyxButton::SetCaptionLineSpace(int Value) {
    if (FCaptionLineSpace == Value)
        return;
    FCaptionLineSpace = Value;
    Refresh();
}

void TyxButton::SetCaptionTop(int Value) {
    if (FCaptionTop == Value)
        return;
    FCaptionTop = Value;
    FCaptionVertCenter = false;
    Refresh();
}

// Switching centring off needs no repaint of its own; painting keeps CaptionTop up to date while it is on.
void TyxButton::SetCaptionVertCenter(bool Value) {
    if (FCaptionVertCenter == Value)
        return;
    FCaptionVertCenter = Value;
    if (Value)
        Refresh();
}

void TyxButton::SetFlatFrameType(TyxBtnFrameType Value) {
    if (FFlatFrameType == Value)
        return;
    FFlatFrameType = Value;
    Refresh();
}

void TyxButton::SetPush(bool Value) {
    if (FPush == Value)
        return;
    FPush = Value;
    PaintDirect();
}

bool TyxButton::SetImageFile(const QString& Value, QString* error) {
    FImageFile = Value;
    if (Value.isEmpty()) {
        FImage->Picture()->Clear();
        return true;
    }
    QImage work;
    const TImageFileKind kind = ImageFileKindOf(Value);
    // A name that is no JPEG, PNG or BMP file loads nothing; the picture keeps what it had, as with a file that
    // cannot be read, and the caller learns why.
    if (kind == TImageFileKind::Other)
        FImageFile.clear();
    if (!ReadImageFile(Value, kind, &work, error))
        return false;
    // Whatever the file held, the picture ends as a bitmap.
    FImage->Picture()->SetBitmap(work);
    return true;
}

bool TyxButton::SetRoundDiameter(int Value, QString* error) {
    if (FRoundDiameter == Value)
        return true;
    FRoundDiameter = Value;
    if (IsRoundStyle(FButtonStyle)) {
        if (!BuildShape(error))
            return false;
        Refresh();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// TyxButton: window shape

bool TyxButton::CheckParentWindow(QString* error) const {
    if (parentWidget())
        return true;
    if (error)
        *error = QString::fromUtf8("コントロール '%1' は親ウィンドウを持っていません").arg(Name());
    return false;
}

bool TyxButton::BuildShape(QString* error) {
    if (!CheckParentWindow(error))
        return false;
    // One pixel beyond the client area on the right and bottom, so the rounded edge covers the last column
    // and row.
    BtnRgn = RoundRectShape(TRect{0, 0, width() + 1, height() + 1}, FRoundDiameter, FRoundDiameter);
    setMask(*BtnRgn);
    return true;
}

void TyxButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize(this);
    // Without a parent there is no caller to tell; the shape follows once the button is placed and resized.
    if (IsRoundStyle(FButtonStyle) && parentWidget())
        BuildShape(nullptr);
    Refresh();
}
