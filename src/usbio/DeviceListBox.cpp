// SPDX-License-Identifier: MIT
#include "DeviceListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>

DeviceListBox::DeviceListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

DeviceListBox::~DeviceListBox() = default;

void DeviceListBox::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr && OnClick)
        OnClick();
}

void DeviceListBox::keyPressEvent(QKeyEvent* event) {
    const auto selected = [this] { return currentItem() != nullptr && currentItem()->isSelected(); };
    const int before = currentRow();
    const bool selectedBefore = selected();
    QListWidget::keyPressEvent(event);
    // Space on the line the focus made current selects it without moving: a pick as much as a move is.
    if ((currentRow() != before || selected() != selectedBefore) && OnClick)
        OnClick();
}
