#pragma once

// The USB-IO control window: owns the connection to the board, the device list and the board's settings.
// (Skeleton: the members other subsystems rely on. The window fills in the rest.)

#include "HidDeviceController.h"

#include <QAction>
#include <QDialog>
#include "LogMemo.h"
#include <QPointer>

#include <cstdint>
#include <memory>

class TUSB_IO : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(TUSB_IO)

public:
    // `settingsFolder` holds USB_IO.ini (with a trailing separator). The controller takes the backend and the
    // notification source; its first device-change notification arrives when the event loop first runs.
    TUSB_IO(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
            std::unique_ptr<DeviceChangeSource> changeSource, QWidget* parent = nullptr);
    ~TUSB_IO() override;

    // Writes J1 to the chosen board; true when the report was written. Writes nothing when not Ready.
    bool IOWrite(uint8_t J1);
    bool Ready() const;

    // The main window's log and ready action; not owned. Set when the main window is shown.
    QPointer<TLogMemo> ParentMemo;
    QPointer<QAction> ReadyACtion;
};

// The one instance, created at start-up right after the main window.
extern TUSB_IO* USB_IO;
