#pragma once

// The USB-IO control window: owns the connection to the board, the device list and the board's settings.

#include "Form.h"
#include "HidDeviceController.h"
#include "LogMemo.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeviceListBox;
class TimerThreads;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The board window's settings file, in the settings folder.
inline constexpr char UsbIoSettingsFileName[] = "USB_IO.ini";

class TUSB_IO : public TForm {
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
    // Sends the board its initialisation command and reports the outcome in a message box.
    void DeviceInit();
    // Looks the chosen line up again, decides Ready, reports it and binds the board's input.
    void SetReady();
    // Gives up the current device (its input handler and the watch timer).
    void DeviceFree();
    void WatchTimerStart();
    void WatchTimerStop();

    bool InputEnable() const { return FInputEnable; }
    void SetInputEnable(bool Value);

    // The main window's log and ready action; not owned. Set when the main window is shown.
    QPointer<TLogMemo> ParentMemo;
    QPointer<QAction> ReadyACtion;
    // The window this one is centred over when it is first shown; parentWidget() when unset.
    QPointer<QWidget> MainForm;

    // Shows a modal message box. Replaceable so that the texts can be checked without a blocking dialog.
    std::function<void(QMessageBox::Icon icon, const QString& text)> ShowMessage;

    // Port state.
    uint8_t TxPortJ1 = 0;
    uint8_t RxPortJ1 = 0;
    uint8_t RxPortJ2 = 0;
    uint8_t BfPortJ1 = 0;
    uint8_t BfPortJ2 = 0;
    int InTimer = 5;

    // Read-only views of private state, for the main window's checks and for tests.
    HidDevice* Current() const { return CurrentDevice; }
    bool EditingEnabled() const { return EnableClick; }
    bool TimerEnabled() const { return FTimerEnable; }
    uint32_t LastWriteError() const { return Err; }
    QString SettingsFile() const { return IniFilename; }
    int WatchTimersRunning() const;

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
    HidDeviceController* HidCtl = nullptr;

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
    void HidCtlDeviceChange();
    bool HidCtlEnumerate(HidDevice* HidDev, int Idx);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend void WatchTimerProc(uint32_t id);

    void CreateControls();
    std::array<QComboBox*, 8> J1Selectors() const;
    std::array<QComboBox*, 4> J2Selectors() const;
    std::array<QLabel*, 8> J1Labels() const;
    std::array<QLabel*, 4> J2Labels() const;
    void J1bChange(int bit);
    void ShowPortState();
    void HidDeviceData(HidDevice* HidDev, uint8_t ReportID, const uint8_t* Data, uint16_t Size);
    QString DeviceDescription(HidDevice* HidDev) const;
    void BindInput();
    void ReportPermissionProblem(uint32_t error);
    void ReportWriteResult(bool written, uint32_t error);
    // Appends to the main window's log, after the lines that waited for it.
    void Log(const QString& line);
    void ShowMessageBox(QMessageBox::Icon icon, const QString& text);

    QString IniFilename;
    const QString IniFolder;
    bool FReady = false;
    // Not dereferenced after a list rebuild may have freed it; CurrentIdentity names it instead.
    HidDevice* CurrentDevice = nullptr;
    std::optional<uint64_t> CurrentIdentity;
    // The device checked out for each line of DevListBox (none when the check-out failed).
    std::vector<HidDevice*> LineDevices;
    bool EnableClick = false;
    bool FInputEnable = false;
    std::atomic<bool> FTimerEnable{false};
    uint32_t Err = 0;
    bool PermissionReported = false;
    bool WriteFailing = false;
    // Settings problems found before the main window's log was known.
    QStringList PendingLines;
    bool ShownBefore = false;

    // Watch timer ticks come from a timer thread; each hands at most one write to the main thread at a time.
    std::unique_ptr<TimerThreads> WatchTimers;
    std::atomic<bool> WatchWritePending{false};
};

// The watch timer's callback: rewrites TxPortJ1 through the global instance while the timer is enabled,
// and kills its own timer once it is not.
void WatchTimerProc(uint32_t id);

// The one instance, created at start-up right after the main window.
extern TUSB_IO* USB_IO;
