// SPDX-License-Identifier: MIT
#pragma once

// The USB-IO control window: a view of the board service, with the board's settings file.

#include "Form.h"
#include "ThreadCall.h"
#include "LogMemo.h"
#include "UsbIoBoard.h"
#include "UsbIoSettings.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

class DeviceListBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TUSB_IO : public TForm {
    Q_OBJECT
    Q_DISABLE_COPY(TUSB_IO)

public:
    // `settingsFolder` holds USB_IO.ini (with a trailing separator). The window shows `board`, which must outlive
    // it, and loads the board's settings into it.
    TUSB_IO(const QString& settingsFolder, UsbIoBoard& board, QWidget* parent = nullptr);
    // The same with a board of its own on this backend and notification source.
    TUSB_IO(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
            std::unique_ptr<DeviceChangeSource> changeSource, QWidget* parent = nullptr);
    ~TUSB_IO() override;

    UsbIoBoard& Board() const { return FBoard; }

    // The board's operations under the window's names, run on the board's thread (waiting for it when that
    // is another).
    bool IOWrite(uint8_t J1) {
        return OnBoard([=](UsbIoBoard& b) { return b.IOWrite(J1); });
    }
    bool Ready() const {
        return OnBoard([](UsbIoBoard& b) { return b.Ready(); });
    }
    // Sends the board its initialisation command and reports the outcome in a message box.
    void DeviceInit();
    void SetReady() {
        OnBoard([](UsbIoBoard& b) { b.SetReady(); });
    }
    void DeviceFree() {
        OnBoard([](UsbIoBoard& b) { b.DeviceFree(); });
    }
    void WatchTimerStart() {
        OnBoard([](UsbIoBoard& b) { b.WatchTimerStart(); });
    }
    void WatchTimerStop() {
        OnBoard([](UsbIoBoard& b) { b.WatchTimerStop(); });
    }

    bool InputEnable() const {
        return OnBoard([](UsbIoBoard& b) { return b.InputEnable(); });
    }
    void SetInputEnable(bool Value) {
        OnBoard([=](UsbIoBoard& b) { b.SetInputEnable(Value); });
    }

    // Appends to the main window's log, after the lines that waited for it.
    void Log(const QString& line);

    // The main window's log and ready action; not owned. Set when the main window is shown.
    QPointer<TLogMemo> ParentMemo;
    QPointer<QAction> ReadyACtion;
    // The window this one is centred over when it is first shown; parentWidget() when unset.
    QPointer<QWidget> MainForm;

    // Shows a modal message box. Replaceable so that the texts can be checked without a blocking dialog.
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;

    // The board's port state under the window's names. They belong to the board's thread: the window itself
    // reaches them only through OnBoard.
    uint8_t& TxPortJ1;
    uint8_t& RxPortJ1;
    uint8_t& RxPortJ2;
    uint8_t& BfPortJ1;
    uint8_t& BfPortJ2;
    int& InTimer;

    // Read-only views of private state, for tests.
    HidDevice* Current() const {
        return OnBoard([](UsbIoBoard& b) { return b.Current(); });
    }
    bool EditingEnabled() const { return EnableClick; }
    bool TimerEnabled() const {
        return OnBoard([](UsbIoBoard& b) { return b.TimerEnabled(); });
    }
    uint32_t LastWriteError() const {
        return OnBoard([](UsbIoBoard& b) { return b.LastWriteError(); });
    }
    QString SettingsFile() const { return IniFilename; }
    int WatchTimersRunning() const {
        return OnBoard([](UsbIoBoard& b) { return b.WatchTimersRunning(); });
    }

    // Controls, named as in the window's design.
    QLabel* Label1 = nullptr;
    DeviceListBox* DevListBox = nullptr;
    QLabel* Label17 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* J1Label0 = nullptr;
    QLabel* J1Label1 = nullptr;
    QLabel* J1Label2 = nullptr;
    QLabel* J1Label3 = nullptr;
    QLabel* J1Label4 = nullptr;
    QLabel* J1Label5 = nullptr;
    QLabel* J1Label6 = nullptr;
    QLabel* J1Label7 = nullptr;
    QComboBox* J1b0 = nullptr;
    QComboBox* J1b1 = nullptr;
    QComboBox* J1b2 = nullptr;
    QComboBox* J1b3 = nullptr;
    QComboBox* J1b4 = nullptr;
    QComboBox* J1b5 = nullptr;
    QComboBox* J1b6 = nullptr;
    QComboBox* J1b7 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* J2Label0 = nullptr;
    QLabel* J2Label1 = nullptr;
    QLabel* J2Label2 = nullptr;
    QLabel* J2Label3 = nullptr;
    QComboBox* J2b0 = nullptr;
    QComboBox* J2b1 = nullptr;
    QComboBox* J2b2 = nullptr;
    QComboBox* J2b3 = nullptr;
    QPushButton* Button3 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;
    HidDeviceController* const HidCtl;

    // Event handlers, bound to the window and its controls.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox1Click();
    void J1b0Change();
    void J1b1Change();
    void J1b2Change();
    void J1b3Change();
    void J1b4Change();
    void J1b5Change();
    void J1b6Change();
    void J1b7Change();
    void DevListBoxClick();

    // The key line was taken up for the debug mode's J1-0 (by the transmit time-out): the selector shows LOW.
    void ShowKeyUp();

signals:
    // Debug mode wrote J1 by itself; `written` when the board took it.
    void DebugJ1Written(uint8_t value, bool written);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TUSB_IO(const QString& settingsFolder, std::unique_ptr<UsbIoBoard> ownBoard, QWidget* parent);

    // Runs `call` with the board on the board's thread, waiting for its result.
    template <typename F>
    auto OnBoard(F&& call) const -> std::invoke_result_t<F&, UsbIoBoard&> {
        UsbIoBoard* board = &FBoard;
        return CallOn(board, [board, &call] { return call(*board); });
    }
    // The same without waiting: for what the window does not need an answer to.
    template <typename F>
    void PostToBoard(F call) const {
        UsbIoBoard* board = &FBoard;
        PostTo(board, [board, call] { call(*board); });
    }

    void CreateControls();
    void ConnectBoard();
    std::array<QComboBox*, 8> J1Selectors() const;
    std::array<QComboBox*, 4> J2Selectors() const;
    std::array<QLabel*, 8> J1Labels() const;
    std::array<QLabel*, 4> J2Labels() const;
    void J1bChange(int bit);
    void ShowPortState();
    void ShowDeviceLines(const QStringList& lines);
    void ShowMessageBox(QMessageBox::Icon icon, const QString& text);

    // Set only when the window made its own board.
    std::unique_ptr<UsbIoBoard> FOwnBoard;
    UsbIoBoard& FBoard;
    QString IniFilename;
    const QString IniFolder;
    // The values of the settings file in force; the window's position and the port are taken at saving.
    TUsbIoSettings FSettings;
    // "保存" asked for the shown device line to be saved with the rest when the window closes.
    bool FSaveDevice = false;
    bool EnableClick = false;
    // Settings problems found before the main window's log was known.
    QStringList PendingLines;
    bool ShownBefore = false;
    // A call to show the port state is on its way from the board's thread.
    std::atomic<bool> FPortStatePending{false};
};
