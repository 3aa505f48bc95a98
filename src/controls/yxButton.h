// SPDX-License-Identifier: MIT
#pragma once

// The custom-painted push and toggle button: two caption lines, an image, five face styles with solid
// colour or gradation, an LED square and a pushed look of its own.

#include "ControlTypes.h"
#include "Persistent.h"
#include "Picture.h"
#include "TColor.h"

#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QEnterEvent;
class TCanvas;
class TyxButton;

enum TyxButtonStyle : uint8_t { bsNormal, bsFlat, bsFlatNoFrame, bsRoundRect, bsRoundRectNoFrame };
enum TyxBtnAlignment : uint8_t { taCenter, taLeft, taRight, taEven };
enum TyxBtnFrameType : uint8_t { bffFlat, bffEtched, bffBump };

constexpr bool IsRoundStyle(TyxButtonStyle style) {
    return style == bsRoundRect || style == bsRoundRectNoFrame;
}

// One caption line. A changed value repaints the owning button at once.
class TyxBtnCaption : public TPersistent {
public:
    explicit TyxBtnCaption(TyxButton* yxBtn);
    ~TyxBtnCaption() override;
    TyxBtnCaption(const TyxBtnCaption&) = delete;
    TyxBtnCaption& operator=(const TyxBtnCaption&) = delete;

    const char* ClassName() const override { return "TyxBtnCaption"; }
    // From another caption line: copies every value and repaints at once, even when nothing differs.
    bool Assign(const TPersistent* Source, QString* error = nullptr) override;

    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    TyxBtnAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TyxBtnAlignment Value);
    int Left() const { return FLeft; }
    void SetLeft(int Value);
    int Right() const { return FRight; }
    void SetRight(int Value);

private:
    void Changed();

    TyxButton* FyxBtn; // not owned
    QString FCaption;
    TyxBtnAlignment FAlignment = taCenter;
    int32_t FLeft = 0;
    int32_t FRight = 0;
};

// The button's image and its placement. Painting writes the centred position back through the Left and
// Top setters and then switches centring on again through its setters.
class TyxBtnImage : public TPersistent {
public:
    explicit TyxBtnImage(TyxButton* yxBtn);
    ~TyxBtnImage() override;
    TyxBtnImage(const TyxBtnImage&) = delete;
    TyxBtnImage& operator=(const TyxBtnImage&) = delete;

    const char* ClassName() const override { return "TyxBtnImage"; }
    // From another image: copies its picture and every value straight into the fields; repaints nothing.
    bool Assign(const TPersistent* Source, QString* error = nullptr) override;

    TPicture* Picture() const { return FPicture.get(); }
    // Keeps a copy of a bitmap or icon (and repaints at once); any other graphic leaves the picture empty.
    void SetPicture(const TPicture& Value);
    int Left() const { return FLeft; }
    void SetLeft(int Value); // also ends horizontal centring
    int Top() const { return FTop; }
    void SetTop(int Value); // also ends vertical centring
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    bool TransParent() const { return FTransParent; }
    void SetTransParent(bool Value);
    bool VertCenter() const { return FVertCenter; }
    void SetVertCenter(bool Value);
    bool HorzCenter() const { return FHorzCenter; }
    void SetHorzCenter(bool Value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);

private:
    void Changed();

    TyxButton* FyxBtn; // not owned
    std::unique_ptr<TPicture> FPicture;
    int32_t FLeft = 10;
    int32_t FTop = 0;
    bool FTransParent = false;
    bool FVisible = true;
    bool FVertCenter = true;
    bool FHorzCenter = false;
    bool FStretch = false;
};

// Setters compare first, store, then ask for the repaint their property needs. Those that can fail return
// false and give the reason in `error`; nothing is thrown.
class TyxButton : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TyxButton)

    friend class TyxBtnCaption;
    friend class TyxBtnImage;

public:
    // `name` is given before the parent, as when a form is built: the first parent then puts it in line A.
    explicit TyxButton(QWidget* parent = nullptr, const QString& name = QString());
    ~TyxButton() override;

    // Component and control values.
    QString Name() const { return objectName(); }
    void SetName(const QString& Value) { setObjectName(Value); }
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    int Left() const { return x(); }
    void SetLeft(int Value) { move(Value, y()); }
    int Top() const { return y(); }
    void SetTop(int Value) { move(x(), Value); }
    int Width() const { return width(); }
    void SetWidth(int Value) { resize(Value, height()); }
    int Height() const { return height(); }
    void SetHeight(int Value) { resize(width(), Value); }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) { setGeometry(ALeft, ATop, AWidth, AHeight); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool Value) { setEnabled(Value); }
    bool Visible() const { return !FHidden; } // true unless hidden on purpose
    void SetVisible(bool Value) { setVisible(Value); }
    bool TabStop() const;
    void SetTabStop(bool Value);
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }

    // Color is the background colour of the widget's palette too: QWidget::setPalette() with another one sets it.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value); // also ends ParentColor; schedules a repaint
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    // The face and size are the widget's font(), so QWidget::setFont() and SetFont() change the same font.
    TFont Font() const { return TFont{font(), FFontColor}; }
    void SetFont(const TFont& Value); // also ends ParentFont; schedules a repaint
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);

    // The button's own properties.
    TyxButtonStyle ButtonStyle() const { return FButtonStyle; }
    bool SetButtonStyle(TyxButtonStyle Value, QString* error = nullptr);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool Value) { FCancel = Value; }
    bool Gradation() const { return FGradation; }
    void SetGradation(bool Value);
    TColor GradBeginColor() const { return FGradBeginColor; }
    void SetGradBeginColor(TColor Value);
    TColor GradEndColor() const { return FGradEndColor; }
    void SetGradEndColor(TColor Value);
    bool HasFocus() const { return FHasFocus; }
    void SetHasFocus(bool Value);
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value) { FModalResult = Value; }
    TyxBtnImage* Image() const { return FImage.get(); }
    bool SetImage(const TPersistent* Value, QString* error = nullptr);
    TyxBtnCaption* CaptionA() const { return FCaptionA.get(); }
    bool SetCaptionA(const TPersistent* Value, QString* error = nullptr);
    TyxBtnCaption* CaptionB() const { return FCaptionB.get(); }
    bool SetCaptionB(const TPersistent* Value, QString* error = nullptr);
    int CaptionLineSpace() const { return FCaptionLineSpace; }
    void SetCaptionLineSpace(int Value);
    int CaptionTop() const { return FCaptionTop; }
    void SetCaptionTop(int Value); // also ends vertical centring
    bool CaptionVertCenter() const { return FCaptionVertCenter; }
    void SetCaptionVertCenter(bool Value);
    TyxBtnFrameType FlatFrameType() const { return FFlatFrameType; }
    void SetFlatFrameType(TyxBtnFrameType Value);
    bool Alternative() const { return FAlternative; }
    void SetAlternative(bool Value) { FAlternative = Value; }
    bool Push() const { return FPush; }
    void SetPush(bool Value); // paints directly when it changes
    const TFont& PsFont() const { return FPsFont; }
    void SetPsFont(const TFont& Value) { FPsFont = Value; }
    TColor PsGradBeginColor() const { return FPsGradBeginColor; }
    void SetPsGradBeginColor(TColor Value) { FPsGradBeginColor = Value; }
    TColor PsGradEndColor() const { return FPsGradEndColor; }
    void SetPsGradEndColor(TColor Value) { FPsGradEndColor = Value; }
    TColor PsColor() const { return FPsColor; }
    void SetPsColor(TColor Value) { FPsColor = Value; }
    const QString& PartsName() const { return FPartsName; }
    void SetPartsName(const QString& Value) { FPartsName = Value; }
    bool Activate() const { return FActivate; }
    void SetActivate(bool Value) { FActivate = Value; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    const QString& On_cmd() const { return FOn_cmd; }
    void SetOn_cmd(const QString& Value) { FOn_cmd = Value; }
    const QString& Off_cmd() const { return FOff_cmd; }
    void SetOff_cmd(const QString& Value) { FOff_cmd = Value; }
    const QString& On_textA() const { return FOn_textA; }
    void SetOn_textA(const QString& Value) { FOn_textA = Value; }
    const QString& On_textB() const { return FOn_textB; }
    void SetOn_textB(const QString& Value) { FOn_textB = Value; }
    const QString& Off_textA() const { return FOff_textA; }
    void SetOff_textA(const QString& Value) { FOff_textA = Value; }
    const QString& Off_textB() const { return FOff_textB; }
    void SetOff_textB(const QString& Value) { FOff_textB = Value; }
    bool Chg_text() const { return FChg_text; }
    void SetChg_text(bool Value) { FChg_text = Value; }
    // Loads the file into Image.Picture as a bitmap; repaints nothing. False when the file cannot be read
    // (ImageFile keeps the new value, the picture its old content), and when the name's extension is none of
    // .jpg, .jpeg, .png and .bmp (ImageFile becomes empty, the picture keeps its old content).
    const QString& ImageFile() const { return FImageFile; }
    bool SetImageFile(const QString& Value, QString* error = nullptr);
    int Led_Size() const { return FLed_Size; }
    void SetLed_Size(int Value) { FLed_Size = Value; }
    TColor Led_OnColor() const { return FLed_OnColor; }
    void SetLed_OnColor(TColor Value) { FLed_OnColor = Value; }
    TColor Led_OffColor() const { return FLed_OffColor; }
    void SetLed_OffColor(TColor Value) { FLed_OffColor = Value; }
    int RoundDiameter() const { return FRoundDiameter; }
    bool SetRoundDiameter(int Value, QString* error = nullptr);

    // Read-only views of the fields that painting and the press keep.
    const TRect& GetBtnRect() const { return BtnRect; }
    const std::optional<QRegion>& GetBtnRgn() const { return BtnRgn; }
    bool IsMouseDown() const { return fgMouseDown; }
    bool HadParent() const { return fgParent; }

    // The new button's size, 75 x 26, for layouts; at least room for the wider caption line (and the LED).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Events; empty ones are skipped.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseMoveEvent OnMouseEnter;
    TMouseMoveEvent OnMouseLeave;
    TNotifyEvent OnResize;

    // Painting (yxButtonPaint.cpp)
protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Paints the whole button; runs inside the paint event only (code that wants a paint calls PaintDirect).
    void Paint();
    // The looks that painting derives from the state.
    bool PushedLook() const { return FAlternative && FPush; }
    int PressedOffset() const { return FHasFocus && fgMouseDown ? 1 : 0; }
    bool DisabledLook() const { return !isEnabled() && FHasFocus; }
    void DrawButton(TCanvas& Canvas);
    void DrawGradation(TCanvas& Canvas);
    void DrawFrame(TCanvas& Canvas);
    void DrawFocus(TCanvas& Canvas);
    void DrawImage(TCanvas& Canvas);
    void DrawCaption(TCanvas& Canvas, TyxBtnCaption* Caption, int y);

    // Interaction (yxButtonInput.cpp)
public:
    virtual void Click();
    // A dialog key offered by the form before the focused control sees it; true when the button took it.
    bool DialogKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    virtual void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void KeyDown(int& Key, TShiftState Shift);
    virtual void KeyUp(int& Key, TShiftState Shift);
    // One UTF-16 unit of the text a key press gives; Key 0 swallows it.
    virtual void KeyPress(QChar& Key);
    virtual void DoEnter();
    virtual void DoExit();
    virtual void DoMouseEnter(TShiftState Shift, int X, int Y);
    virtual void DoMouseExit(TShiftState Shift, int X, int Y);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool FClickMark = false; // a left press that its release may turn into a click
    bool FCaptured = false;  // a left press holds the mouse until its release

    // Model (yxButton.cpp)
protected:
    // Repaint at once: painted before the call returns (while visible). Asked for during a paint of this
    // button it is served right after that paint instead of nesting.
    void Refresh();
    // Schedule a repaint for the next paint cycle.
    void Invalidate();
    // Paint now without marking anything; a widget paints only inside its paint event, so this is Refresh.
    void PaintDirect();

    void resizeEvent(QResizeEvent* event) override;

private:
    void ParentChanged();
    void PaletteChanged();
    void FontChanged();
    // Writes Color into the palette's background role, or lets the role follow the parent with ParentColor.
    void ColorToPalette();
    void ParentColorChanged();
    void ParentFontChanged();
    TColor ParentsColor() const;
    void NotifyChildrenColorChanged();
    bool CheckParentWindow(QString* error) const;
    bool BuildShape(QString* error);

    TyxButtonStyle FButtonStyle = bsNormal;
    bool FCancel = false;
    std::unique_ptr<TyxBtnCaption> FCaptionA;
    std::unique_ptr<TyxBtnCaption> FCaptionB;
    int32_t FCaptionLineSpace = 4;
    int32_t FCaptionTop = 0;
    bool FCaptionVertCenter = true;
    TyxBtnFrameType FFlatFrameType = bffFlat;
    bool FGradation = true;
    TColor FGradBeginColor = clWhite;
    TColor FGradEndColor = clSilver;
    bool FHasFocus = true;
    TModalResult FModalResult = mrNone;
    std::unique_ptr<TyxBtnImage> FImage;
    int32_t FRoundDiameter = 10;
    TRect BtnRect;                 // face rectangle; painting keeps it
    std::optional<QRegion> BtnRgn; // the shape last built and set; none when no shape is held
    bool fgMouseDown = false;
    bool fgParent = false;
    bool FAlternative = false;
    bool FPush = false;
    TFont FPsFont;
    TColor FPsGradBeginColor = clWhite;
    TColor FPsGradEndColor = clSilver;
    TColor FPsColor = clBtnFace;
    QString FPartsName;
    bool FActivate = true;
    int32_t FGroupIndex = 0;
    QString FOn_cmd;
    QString FOff_cmd;
    QString FOn_textA;
    QString FOn_textB;
    QString FOff_textA;
    QString FOff_textB;
    bool FChg_text = false;
    QString FImageFile;
    int32_t FLed_Size = 0;
    TColor FLed_OnColor = clGreen;
    TColor FLed_OffColor = clRed;

    // Base control values.
    TColor FColor = clBtnFace;
    bool FParentColor = false;
    TColor FFontColor = clWindowText; // the font's face and size are the widget's font()
    bool FParentFont = true;
    int32_t FTag = 0;
    bool FHidden = false;         // hidden on purpose, by setVisible(false) or hide()
    bool FInPaint = false;        // inside this button's paint event
    bool FSyncingPalette = false; // the palette change under way is the button's own
    QColor FWrittenBackground;    // the background colour the button last put in its palette
};
