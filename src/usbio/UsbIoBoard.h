// SPDX-License-Identifier: MIT
#pragma once

// The board service: the HID controller, the device list and the choice of the board, readiness, the writes to
// J1, the input reports and the watch timer. It needs no widget; the board window shows it and forwards the
// user's actions to it.

#include "HidDeviceController.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TimerThreads;

// What an initialisation request came to: nothing without a chosen board; otherwise written, or failed with the
// operator's message.
struct TDeviceInitResult {
    enum class TOutcome { NoDevice, Written, Failed };
    TOutcome Outcome = TOutcome::NoDevice;
    QString Error;
};

class UsbIoBoard : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(UsbIoBoard)

public:
    // The controller takes the backend and the notification source; its first device-change notification
    // arrives when the event loop first runs.
    UsbIoBoard(std::unique_ptr<HidBackend> backend, std::unique_ptr<DeviceChangeSource> changeSource,
               QObject* parent = nullptr);
    // Gives up the board, then stops every timer thread and every reader.
    ~UsbIoBoard() override;

    // A chosen board that cannot be opened is tried again this often, so that a change of access is picked up
    // without a re-plug.
    static constexpr int OpenRetryMs = 3000;

    // Writes J1 to the chosen board; true when the report was written. Writes nothing when not Ready.
    bool IOWrite(uint8_t J1);
    // The chosen board is there and open for writing.
    bool Ready() const { return FReady; }
    // The last write to the board failed; cleared by the next one that works.
    bool WritesFailing() const { return WriteFailing; }
    // The operator's line when `node` may not be opened by `user`: what is missing and how to check it.
    static QString PermissionLine(const QString& node, const QString& user);
    // Sends the board its initialisation command.
    TDeviceInitResult DeviceInit();

    // The device line of the board to use, as the user chose and saved it. Looked up at every device check.
    QString Choice() const { return FChoice; }
    // Where several boards give the same line, the serial number says which of them is meant; empty for any.
    // A board taken into use without one pins the choice to its own for the rest of the run, so the program
    // never moves to a twin by itself.
    QString ChoiceSerial() const { return FChoiceSerial; }
    void SetChoice(const QString& line, const QString& serial = {});
    // The user picked line `row` of the device list: it becomes the choice and is looked up at once.
    void ChooseLine(int row);
    // Looks the choice up again, decides Ready, reports it and binds the board's input.
    void SetReady();
    // Gives up the current device (its input handler and the watch timer), with the key line released on it.
    void DeviceFree();
    // The line that names the board taken into use: its device line, serial number and node.
    static QString BoardInUseLine(const QString& line, const QString& serial, const QString& node);

    void WatchTimerStart();
    void WatchTimerStop();
    bool InputEnable() const { return FInputEnable; }
    void SetInputEnable(bool Value);

    // One line per HID device present, in the controller's order.
    QStringList DeviceLines() const { return FDeviceLines; }
    // The line of the board in use in DeviceLines; -1 when the choice is not among them.
    int ChosenLine() const { return FChosenLine; }

    // Port state.
    uint8_t TxPortJ1 = 0;
    uint8_t RxPortJ1 = 0;
    uint8_t RxPortJ2 = 0;
    uint8_t BfPortJ1 = 0;
    uint8_t BfPortJ2 = 0;
    int InTimer = 5;

    HidDevice* Current() const { return CurrentDevice; }
    bool TimerEnabled() const { return FTimerEnable; }
    uint32_t LastWriteError() const { return Err; }
    int WatchTimersRunning() const;

    HidDeviceController* HidCtl = nullptr;

    void HidCtlDeviceChange();
    bool HidCtlEnumerate(HidDevice* HidDev, int Idx);

signals:
    // The device list was built afresh (before the choice is looked up in it).
    void DeviceLinesChanged(const QStringList& lines);
    // The choice was found at this line of the device list.
    void ChosenLineChanged(int row);
    // A device check ended without a usable board, or took a newly found board into use: Ready() tells which.
    void ReadyChecked();
    // J1 or J2 changed from what was last shown.
    void PortStateChanged();
    void InputEnableChanged(bool enabled);
    // An event for the operator's log.
    void LogLine(const QString& line);

private:
    void HidDeviceData(HidDevice* HidDev, uint8_t ReportID, const uint8_t* Data, uint16_t Size);
    void BindInput();
    void ReportPermissionProblem(uint32_t error);
    void ReportOpenProblem();
    void ReportWriteResult(bool written, uint32_t error);
    void WatchTimerProc(uint32_t id);
    // A board is being left while its key line may be down: the release goes to it unless it is `staying`,
    // and only while it is still there.
    void ReleaseLeftBoard(std::optional<uint64_t> staying);

    bool FReady = false;
    QString FChoice;
    QString FChoiceSerial;
    // The board whose last write (or attempt) had the key line down, and that byte.
    std::optional<uint64_t> FKeyedIdentity;
    uint8_t FKeyedJ1 = 0;
    QStringList FDeviceLines;
    int FChosenLine = -1;
    // Not dereferenced after a list rebuild may have freed it; CurrentIdentity names it instead.
    HidDevice* CurrentDevice = nullptr;
    std::optional<uint64_t> CurrentIdentity;
    // The device checked out for each line of the list (none when the check-out failed).
    std::vector<HidDevice*> LineDevices;
    bool FInputEnable = false;
    std::atomic<bool> FTimerEnable{false};
    uint32_t Err = 0;
    bool PermissionReported = false;
    bool WriteFailing = false;
    // The board whose opening failed last, until it opens or another is chosen: its retries are quiet.
    std::optional<uint64_t> OpenFailingIdentity;
    QTimer* OpenRetry = nullptr;

    // Watch timer ticks come from a timer thread; each hands at most one write to the board's thread at a time.
    std::unique_ptr<TimerThreads> WatchTimers;
    std::atomic<bool> WatchWritePending{false};
};
