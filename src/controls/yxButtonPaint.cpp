// SPDX-License-Identifier: MIT
#include "yxButton.h"

#include "TCanvas.h"
#include "ButtonLayout.h"
#include "DrawHelpers.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// Fixed colours for the pressed inner ring, the round frame, the round focus ring and the focus
// rectangle. Each is passed through ColorToRGB with the palette before use.
constexpr TColor PressedInnerRing = clGray; // $808080
constexpr TColor RoundFramePen = 0x757575;
constexpr TColor RoundFocusPen = 0x202020;
constexpr TColor FocusTextColor = clWhite;

} // namespace

void TyxButton::paintEvent(QPaintEvent* /*event*/) {
    Paint();
}

// With FParentColor set, no off-screen image is made and DrawButton paints straight onto the
// widget.
void TyxButton::Paint() {
    if (FParentColor) {
        TCanvas canvas(this);
        DrawButton(canvas);
        return;
    }
    // The whole button is composed off-screen and shown in one copy, so no half-drawn state ever shows. It
    // is composed at the screen's pixel density: the same logical geometry, text and pictures in full detail.
    const qreal ratio = devicePixelRatioF();
    // std::max keeps the image at least one pixel each way for a zero-sized button. The logical
    // size is scaled by the ratio: 80x24 at a ratio of 1.5 gives a 120x36 image.
    QImage image(QSize(std::max(width(), 1), std::max(height(), 1)) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    // Format_RGB32 has no alpha, so any pixel DrawButton leaves untouched is copied to the screen
    // as this black.
    image.fill(Qt::black);
    {
        // The inner scope destroys this canvas, ending its painting on the image, before the image
        // is copied onto the widget.
        TCanvas canvas(&image);
        DrawButton(canvas);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

// Each step draws over the ones before it: background, picture, the two caption lines, frame,
// focus mark, then LED. BtnRect is reset before the frame because DrawFrame and DrawFocus change
// it.
void TyxButton::DrawButton(TCanvas& Canvas) {
    const bool pushedLook = PushedLook();
    const QPalette& pal = palette();

    Canvas.setBrushStyle(TBrushStyle::bsSolid);
    BtnRect = TRect{0, 0, width(), height()};

    if (FGradation) {
        DrawGradation(Canvas);
    } else {
        Canvas.setBrushColor(ColorToRGB(pushedLook ? FPsColor : FColor, pal));
        Canvas.fillRect(BtnRect.Left, BtnRect.Top, BtnRect.Right, BtnRect.Bottom);
    }

    DrawImage(Canvas);

    // The pushed font is used only while ParentFont is off. The caption heights below are measured
    // in this font.
    const TFont captionFont = (pushedLook && !FParentFont) ? FPsFont : Font();
    Canvas.assignFont(captionFont.Font, ColorToRGB(captionFont.Color, pal));

    // Caption switching. A line takes part when its On text is set; its Off text is assigned as it is.
    if (FActivate && FChg_text && FPush) {
        // Example: with FOn_textA set and FOn_textB empty, line A alternates between its On and
        // Off text, while line B keeps whatever caption it already had.
        if (!FOn_textA.isEmpty())
            FCaptionA->SetCaption(FOn_textA);
        if (!FOn_textB.isEmpty())
            FCaptionB->SetCaption(FOn_textB);
    } else {
        if (!FOn_textA.isEmpty())
            FCaptionA->SetCaption(FOff_textA);
        if (!FOn_textB.isEmpty())
            FCaptionB->SetCaption(FOff_textB);
    }

    // Both heights are measured before line A is drawn: drawing it may select another font, and line B's
    // own height is needed only when line A is empty and has drawn nothing.
    const QString& textA = FCaptionA->Caption();
    const QString& textB = FCaptionB->Caption();
    // PlaceCaptionLines returns the y of each line, and whether the computed top is to be stored
    // back as the centred caption top.
    const TCaptionPlacement place =
        PlaceCaptionLines(height(), Canvas.textHeight(textA), Canvas.textHeight(textB), FCaptionLineSpace, FCaptionTop,
                          FCaptionVertCenter, !textA.isEmpty(), !textB.isEmpty());
    if (place.storeTop) {
        // Straight into the fields: the setter would end centring and repaint.
        FCaptionTop = place.captionTop;
        FCaptionVertCenter = true;
    }
    DrawCaption(Canvas, FCaptionA.get(), place.yA);
    DrawCaption(Canvas, FCaptionB.get(), place.yB);

    Canvas.setBrushStyle(TBrushStyle::bsClear);
    // Reset to the full client area, since the pressed normal frame shrinks it step by step.
    BtnRect = TRect{0, 0, width(), height()};
    DrawFrame(Canvas);

    // The focus mark needs Qt focus, an active window and FHasFocus all at once. That is why the
    // focus handlers repaint on window activation even without enter and exit.
    const bool focused = hasFocus() && window()->isActiveWindow();
    if (focused && FHasFocus)
        DrawFocus(Canvas);

    // Drawn last, so the LED sits on top of the frame and captions. Its square comes from the
    // height and FLed_Size.
    if (FLed_Size > 0) {
        // No pen of its own: the outline takes whatever pen the steps above left on the canvas.
        const TRect led = LedSquare(height(), FLed_Size);
        Canvas.setBrushColor(ColorToRGB(pushedLook ? FLed_OnColor : FLed_OffColor, pal));
        Canvas.rectangle(led.Left, led.Top, led.Right, led.Bottom);
    }
}

void TyxButton::DrawGradation(TCanvas& Canvas) {
    const bool pushedLook = PushedLook();
    const QPalette& pal = palette();
    // Both ends are snapped to the nearest colour the canvas can show before the rows are blended.
    const QRgb end = Canvas.nearestColor(ColorToRGB(pushedLook ? FPsGradEndColor : FGradEndColor, pal)).rgb();
    const QRgb begin = Canvas.nearestColor(ColorToRGB(pushedLook ? FPsGradBeginColor : FGradBeginColor, pal)).rgb();
    const int h = height();
    const int w = width();
    // One horizontal line per row, coloured by GradationColor for row y of h. A height of one
    // draws just the begin colour, and a height of zero or less draws nothing.
    if (h > 1) {
        for (int y = 0; y < h; ++y) {
            Canvas.setPenColor(QColor::fromRgb(GradationColor(begin, end, y, h)));
            Canvas.moveTo(0, y);
            Canvas.lineTo(w, y);
        }
    } else if (h == 1) {
        Canvas.setPenColor(QColor::fromRgb(begin));
        Canvas.moveTo(0, 0);
        Canvas.lineTo(w, 0);
    }
}

void TyxButton::DrawFrame(TCanvas& Canvas) {
    const bool pushedLook = PushedLook();
    const QPalette& pal = palette();
    switch (FButtonStyle) {
    case bsNormal:
        // The pressed or pushed normal look is two one-pixel rectangles, shadow outside and gray
        // inside. Each rectangle shrinks BtnRect by one, so 0,0,80,24 ends as 2,2,78,22.
        if (fgMouseDown || pushedLook) {
            Canvas.setPenWidth(1);
            Canvas.setPenColor(ColorToRGB(clBtnShadow, pal));
            Canvas.rectangle(BtnRect.Left, BtnRect.Top, BtnRect.Right, BtnRect.Bottom);
            BtnRect = TRect{BtnRect.Left + 1, BtnRect.Top + 1, BtnRect.Right - 1, BtnRect.Bottom - 1};
            Canvas.setPenColor(ColorToRGB(PressedInnerRing, pal));
            Canvas.rectangle(BtnRect.Left, BtnRect.Top, BtnRect.Right, BtnRect.Bottom);
            BtnRect = TRect{BtnRect.Left + 1, BtnRect.Top + 1, BtnRect.Right - 1, BtnRect.Bottom - 1};
        } else {
            DrawEdge(Canvas.painter(), BtnRect, EDGE_RAISED, BF_RECT, TEdgeColors::fromPalette(pal));
        }
        break;
    // The flat style has no pressed variant; FFlatFrameType alone picks the edge.
    case bsFlat: {
        const TEdgeColors colors = TEdgeColors::fromPalette(pal);
        switch (FFlatFrameType) {
        case bffFlat:
            DrawEdge(Canvas.painter(), BtnRect, EDGE_BUMP, BF_RECT | BF_FLAT, colors);
            break;
        case bffEtched:
            DrawEdge(Canvas.painter(), BtnRect, EDGE_ETCHED, BF_RECT, colors);
            break;
        case bffBump:
            DrawEdge(Canvas.painter(), BtnRect, EDGE_BUMP, BF_RECT, colors);
            break;
        }
        break;
    }
    case bsRoundRect:
        Canvas.setPenColor(ColorToRGB(RoundFramePen, pal));
        Canvas.setPenWidth(1);
        // The round frame spans the whole widget, with FRoundDiameter for both corner sizes.
        Canvas.roundRect(0, 0, width(), height(), FRoundDiameter, FRoundDiameter);
        break;
    // These styles draw no frame; the fill and captions stand alone.
    case bsFlatNoFrame:
    case bsRoundRectNoFrame:
        break;
    }
}

void TyxButton::DrawFocus(TCanvas& Canvas) {
    const QPalette& pal = palette();
    BtnRect = TRect{0, 0, width(), height()};
    // Round styles get a ring inset by two pixels, with the diameter reduced by two to match.
    if (IsRoundStyle(FButtonStyle)) {
        // Drawn with a pen of its own; the canvas pen stays as it was.
        DrawRoundFocusRing(Canvas.painter(), TRect{2, 2, width() - 2, height() - 2}, FRoundDiameter - 2,
                           FRoundDiameter - 2, ColorToRGB(RoundFocusPen, pal));
        return;
    }
    // Other styles take their rectangle from FocusRect. The font colour is switched to the focus
    // colour only for this call and then restored, so the canvas keeps its text colour.
    BtnRect = FocusRect(FButtonStyle, FFlatFrameType, width(), height());
    const QColor saved = Canvas.fontColor();
    Canvas.setFontColor(ColorToRGB(FocusTextColor, pal));
    DrawFocusRect(Canvas.painter(), BtnRect, Canvas.fontColor());
    Canvas.setFontColor(saved);
}

void TyxButton::DrawImage(TCanvas& Canvas) {
    TPicture* picture = FImage->Picture();
    // Nothing is drawn when the picture is hidden or holds no graphic.
    if (!FImage->Visible() || !picture->HasGraphic())
        return;
    // Every branch except the transparent one draws at Left and Top plus the pressed offset. The
    // transparent branch uses Left and Top as they are and has no disabled look.
    const int off = PressedOffset();
    const bool disabled = DisabledLook();
    const QPalette& pal = palette();

    // Centring goes through the setters, which repaint; the pass they cause finds the values in place.
    if (FImage->VertCenter()) {
        // Example: a height of 24 and a 16-pixel-high picture give a top of 4. The centre flag is
        // set again after the top is written.
        FImage->SetTop((height() - picture->Height()) / 2);
        FImage->SetVertCenter(true);
    }
    if (FImage->HorzCenter()) {
        FImage->SetLeft((width() - picture->Width()) / 2);
        FImage->SetHorzCenter(true);
    }
    const int x = FImage->Left() + off;
    const int y = FImage->Top() + off;

    QPainter& painter = Canvas.painter();
    switch (picture->Kind()) {
    case TGraphicKind::Bitmap: {
        QImage work;
        // Stretch puts the picture at 0,0 and scales it to the widget size, ignoring the aspect
        // ratio. A null picture or a zero size leaves work null, and nothing is drawn.
        if (FImage->Stretch()) {
            FImage->SetTop(0);
            FImage->SetLeft(0);
            if (!picture->Image().isNull() && width() > 0 && height() > 0)
                work = picture->Image().scaled(width(), height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else {
            work = picture->Image();
        }
        if (work.isNull())
            break;
        if (FImage->TransParent()) {
            // The lower-left pixel names the colour left out (white for a one-bit bitmap).
            const QRgb key = work.depth() == 1 ? qRgb(255, 255, 255) : work.pixel(0, work.height() - 1);
            QImage keyed = work.convertToFormat(QImage::Format_ARGB32);
            for (int row = 0; row < keyed.height(); ++row) {
                auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(row));
                for (int col = 0; col < keyed.width(); ++col) {
                    // Only the RGB parts are compared, with alpha masked off. Each matching pixel
                    // becomes fully transparent.
                    if ((line[col] & 0x00FFFFFF) == (key & 0x00FFFFFF))
                        line[col] = 0;
                }
            }
            painter.drawImage(FImage->Left(), FImage->Top(), keyed);
        } else if (disabled) {
            DrawDisabledImage(painter, x, y, work, ColorToRGB(clBtnHighlight, pal), ColorToRGB(clBtnShadow, pal));
        } else {
            painter.drawImage(x, y, work);
        }
        break;
    }
    case TGraphicKind::Icon: {
        const QSize size(picture->Width(), picture->Height());
        if (size.isEmpty())
            break;
        // The icon is rendered at a device ratio of 1.0, then scaled to exactly the picture's
        // size.
        const QImage pixels = picture->Icon().pixmap(size, 1.0).toImage().scaled(size);
        if (disabled)
            DrawDisabledImage(painter, x, y, pixels, ColorToRGB(clBtnHighlight, pal), ColorToRGB(clBtnShadow, pal));
        else
            painter.drawImage(x, y, pixels);
        break;
    }
    default:
        break;
    }
}

void TyxButton::DrawCaption(TCanvas& Canvas, TyxBtnCaption* Caption, int y) {
    const QString text = Caption->Caption(); // a copy: nothing below may change it, but a setter could
    if (text.isEmpty())
        return;
    // The characters, a surrogate pair being one of them.
    QStringList chars;
    // Example: "a", a surrogate pair, then "b" give three entries, so n is 3.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        chars << text.mid(i, pair ? 2 : 1);
        if (pair)
            ++i;
    }
    const int n = static_cast<int>(chars.size());
    const bool pushedLook = PushedLook();
    const bool disabled = DisabledLook();
    const int off = PressedOffset();
    const QPalette& pal = palette();
    // Unlike DrawButton, the pushed font is chosen here whenever the pushed look is on, whatever
    // ParentFont says.
    const TFont lineFont = pushedLook ? FPsFont : Font();

    Canvas.setBrushStyle(TBrushStyle::bsClear);
    // The alignment may depend on n, the number of characters.
    const TyxBtnAlignment alignment = EffectiveAlignment(Caption->Alignment(), n);
    int x = CaptionReferenceX(alignment, width(), FLed_Size, Caption->Left(), Caption->Right());
    Canvas.setTextAlign(CaptionTextAlign(alignment));
    // The pressed offset moves the start point in both x and y.
    x += off;
    y += off;

    // The spread path never assigns lineFont. It measures and draws in whatever font is already on
    // the canvas.
    if (alignment == taEven) {
        const TEvenSpread spread =
            EvenSpread(EvenAvail(width(), FLed_Size, Caption->Left(), Caption->Right()), Canvas.textWidth(text), n);
        // One character at a time, each measured in the font on the canvas.
        QVector<int> widths;
        widths.reserve(n);
        for (const QString& ch : chars)
            widths << Canvas.textWidth(ch);
        auto drawSpread = [&](int startX, int startY) {
            const QVector<int> xs = EvenCharPositions(startX, widths, spread);
            for (int i = 0; i < n; ++i)
                Canvas.textOut(xs[i], startY, chars[i]);
        };
        // The disabled look draws a highlight copy one pixel down and right first, then the
        // shadow-coloured text over it.
        if (disabled) {
            Canvas.setFontColor(ColorToRGB(clBtnHighlight, pal));
            drawSpread(x + 1, y + 1);
            Canvas.setFontColor(ColorToRGB(clBtnShadow, pal));
        }
        drawSpread(x, y);
        return;
    }

    // The plain path assigns lineFont and its colour before drawing the whole line in one call.
    Canvas.assignFont(lineFont.Font, ColorToRGB(lineFont.Color, pal));
    if (disabled) {
        Canvas.setFontColor(ColorToRGB(clBtnHighlight, pal));
        Canvas.textOut(x + 1, y + 1, text);
        Canvas.setFontColor(ColorToRGB(clBtnShadow, pal));
    }
    Canvas.textOut(x, y, text);
}
