#include "yxButton.h"

#include "ButtonShape.h"
#include "ImageFile.h"

#include <QEvent>
#include <QResizeEvent>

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
    FFont = TFont{QWidget::font(), clWindowText};
    // A copy taken now: later changes of Font do not reach the pushed look.
    FPsFont = FFont;
    installEventFilter(this);
    // The base constructor has parented the button already, before any of this existed.
    if (parentWidget())
        ParentChanged();
}

TyxButton::~TyxButton() {
    removeEventFilter(this);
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
    if (testAttribute(Qt::WA_WState_InPaintEvent))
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

bool TyxButton::Visible() const {
    return !(testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden));
}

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
    Invalidate();
    NotifyChildrenColorChanged();
}

void TyxButton::SetParentColor(bool Value) {
    if (FParentColor == Value)
        return;
    FParentColor = Value;
    if (parentWidget())
        ParentColorChanged();
}

void TyxButton::SetFont(const TFont& Value) {
    FFont = Value;
    FParentFont = false;
    QWidget::setFont(Value.Font);
    Invalidate();
}

void TyxButton::SetParentFont(bool Value) {
    if (FParentFont == Value)
        return;
    FParentFont = Value;
    if (Value) {
        QWidget::setFont(QFont()); // inherit again
        ParentFontChanged();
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
    if (FParentColor && parentWidget()) {
        SetColor(ParentsColor());
        FParentColor = true; // SetColor ends it; following the parent keeps it on
    }
    if (FParentColor)
        Invalidate();
}

void TyxButton::ParentFontChanged() {
    if (!FParentFont || !parentWidget())
        return;
    if (const auto* button = qobject_cast<const TyxButton*>(parentWidget()))
        FFont = button->Font();
    else
        FFont.Font = parentWidget()->font();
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

bool TyxButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this) {
        switch (event->type()) {
        case QEvent::ParentChange:
            ParentChanged();
            break;
        case QEvent::PaletteChange:
            ParentColorChanged();
            break;
        case QEvent::FontChange:
            ParentFontChanged();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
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
    if (kind == TImageFileKind::Other)
        FImageFile.clear();
    else if (!ReadImageFile(Value, kind, &work, error))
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
    BtnRgn = RoundRectRegion(width() + 1, height() + 1, FRoundDiameter);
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
