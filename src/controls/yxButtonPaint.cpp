#include "yxButton.h"

#include "ButtonCanvas.h"

#include <QPainter>

void TyxButton::paintEvent(QPaintEvent* /*event*/) {
    Paint();
}

void TyxButton::Paint() {
    ++FPaintCount;
    QPainter painter(this);
    painter.fillRect(rect(), ColorToRGB(FColor, palette()));
}

void TyxButton::DrawButton(TCanvas& /*Canvas*/) {}

void TyxButton::DrawGradation(TCanvas& /*Canvas*/) {}

void TyxButton::DrawFrame(TCanvas& /*Canvas*/) {}

void TyxButton::DrawFocus(TCanvas& /*Canvas*/) {}

void TyxButton::DrawImage(TCanvas& /*Canvas*/) {}

void TyxButton::DrawCaption(TCanvas& /*Canvas*/, TyxBtnCaption* /*Caption*/, int /*y*/) {}
