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
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    if (currentRow() != before && OnClick)
        OnClick();
}
