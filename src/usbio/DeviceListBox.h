// SPDX-License-Identifier: MIT
#pragma once

#include <QListWidget>

#include <functional>

// The device list. Reports the user's picks the way the window expects a list box to: a click on a line
// (also on the line already selected) and a keyboard move to another line or selection of the current one.
// Selecting from code is silent.
class DeviceListBox : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY(DeviceListBox)

public:
    explicit DeviceListBox(QWidget* parent = nullptr);
    ~DeviceListBox() override;

    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
