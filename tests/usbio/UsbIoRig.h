// SPDX-License-Identifier: MIT
#pragma once

// A board window on a fake HID backend, with the main window's log and ready action replaced by
// recorders. Devices and settings are prepared before create(); the first device check has run when
// create() returns true.

#include "BoardReports.h"
#include "DeviceListBox.h"
#include "FakeHidBackend.h"
#include "IniFiles.h"
#include "LogMemo.h"
#include "USB_IO_Cnt.h"
#include "UsbIoReports.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

inline const QString kBoardLine = QStringLiteral("USB-IO2.0 Device VID=1352 PID=0121");
inline const QString kNotReady = QStringLiteral("USBデバイスを使用できません");
inline const QString kReadyLine = QStringLiteral("USBデバイスを使用できます");
inline const QString kStopped = QStringLiteral("停止しました");
inline const QString kAction = QStringLiteral("<ready action>");
inline const QString kWriteFailing = QStringLiteral("USB-IO への書き込みに失敗しました: ");
inline const QString kWriteRecovered = QStringLiteral("USB-IO への書き込みが回復しました");

// Shows the window and waits until it is on screen.
inline bool ShowWindow(TUSB_IO& io) {
    io.show();
    return QTest::qWaitForWindowExposed(&io);
}

class UsbIoRig {
public:
    UsbIoRig() : backendOwned(std::make_unique<FakeHidBackend>()), sourceOwned(std::make_unique<ManualChangeSource>()) {
        backend = backendOwned.get();
        source = sourceOwned.get();
        // The line naming the board in use has tests of its own.
        QObject::connect(&memo, &TLogMemo::lineAdded, [this](const QString& line) {
            if (!line.startsWith(QStringLiteral("使用する USB-IO: ")))
                events << line;
        });
        QObject::connect(&action, &QAction::triggered, [this] { events << kAction; });
    }

    ~UsbIoRig() { io.reset(); }

    UsbIoRig(const UsbIoRig&) = delete;
    UsbIoRig& operator=(const UsbIoRig&) = delete;

    QString ini() const { return dir.path() + QStringLiteral("/USB_IO.ini"); }
    void setIni(const QString& section, const QString& key, const QString& value) {
        IniWriteString(ini(), section, key, value);
    }
    QString readIni(const QString& section, const QString& key) const {
        return IniReadString(ini(), section, key, QStringLiteral("<missing>"));
    }

    // The chosen board, saved as the user would have saved it.
    std::shared_ptr<FakeHidDevice> addBoard(const std::string& path = "/dev/hidraw0", uint16_t vid = 0x1352,
                                            uint16_t pid = 0x0121, const QString& serial = QStringLiteral("S1"),
                                            HidCaps caps = {65, 65}) {
        return backend->addDevice(path, vid, pid, QStringLiteral("USB-IO2.0"), serial, caps);
    }
    void chooseBoard() { setIni(QStringLiteral("CurrentDevice"), QStringLiteral("CurrentDevice"), kBoardLine); }

    // Builds the window; true once its first device check has been logged.
    bool create() {
        io = std::make_unique<TUSB_IO>(dir.path() + QLatin1Char('/'), std::move(backendOwned), std::move(sourceOwned));
        io->ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
            messages << text;
            icons << icon;
        };
        io->ParentMemo = &memo;
        io->ReadyACtion = &action;
        return QTest::qWaitFor([this] { return !events.isEmpty(); }, 5000);
    }

    // Shows the window and checks デバッグ, where trying the outputs by hand starts.
    bool showDebugging() {
        if (!ShowWindow(*io))
            return false;
        QTest::mouseClick(io->CheckBox1, Qt::LeftButton);
        return io->CheckBox1->isChecked();
    }

    // A change of the HID device set, as the platform reports it.
    void change() { source->fire(); }

    // Events since the last call: log lines and ready-action runs, in order.
    QStringList takeEvents() {
        QStringList out = events;
        events.clear();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeHidBackend> backendOwned;
    std::unique_ptr<ManualChangeSource> sourceOwned;
    FakeHidBackend* backend = nullptr;
    ManualChangeSource* source = nullptr;
    TLogMemo memo;
    QAction action;
    QStringList events;
    QStringList messages;
    QList<QMessageBox::Icon> icons;
    std::unique_ptr<TUSB_IO> io;
};

// True once every queued input report of `dev` has been handed to the window and handled: the reader
// takes the next report only after the handler of the previous one has returned.
inline bool WaitDelivered(const FakeHidDevice& dev) {
    return QTest::qWaitFor([&] { return dev.pendingInputs() == 0; }, 5000) &&
           QTest::qWaitFor([&] { return dev.readsInProgress() == 1; }, 5000);
}

// The bit selectors as a number: J1 in bits 0-7, J2 in bits 8-11.
inline int Shown(const TUSB_IO& io) {
    const std::array<QComboBox*, 12> boxes = {io.J1b0, io.J1b1, io.J1b2, io.J1b3, io.J1b4, io.J1b5,
                                              io.J1b6, io.J1b7, io.J2b0, io.J2b1, io.J2b2, io.J2b3};
    int value = 0;
    for (size_t n = 0; n < boxes.size(); ++n)
        value |= boxes[n]->currentIndex() << n;
    return value;
}

inline QByteArray PortWrite(uint8_t j1, int length = QzProtocol::ReportFrameSize) {
    return AsBytes(QzProtocol::PortWriteReport(j1, size_t(length)));
}

// An input report as the board sends it after a port write.
inline QByteArray BoardInput(uint8_t j1, uint8_t j2, int length = QzProtocol::ReportFrameSize) {
    return AsBytes(QzProtocol::InputReport(QzProtocol::PortWriteCommand, j1, j2, size_t(length)));
}
