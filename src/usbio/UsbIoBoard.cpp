// SPDX-License-Identifier: MIT
#include "UsbIoBoard.h"

#include "PlatformHid.h"
#include "QzProtocol.h"
#include "ThreadCall.h"
#include "TimerThreads.h"
#include "UsbIoReports.h"

#include <QTimer>

#include <cerrno>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// An open or write refused for lack of permission: the node's group or the seat's access does not reach this user.
constexpr uint32_t kHidPermissionError = EACCES;
// A write to a board that has left; the hot-plug service may not have said so (or may not run at all).
constexpr uint32_t kHidGoneError = ENODEV;

// The group the udev rule gives the board's node to, for users without a seat such as a service.
constexpr char kBoardGroup[] = "plugdev";

QString EffectiveUserName() {
#ifdef _WIN32
    return qEnvironmentVariable("USERNAME");
#else
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
#endif
}

} // namespace

QString UsbIoBoard::PermissionLine(const QString& node, const QString& user) {
    return tr("USB-IO %1 を開く権限がありません: ユーザー %2 をグループ %3 に加えてください"
              "（確認: ls -l %1 と id）")
        .arg(node, user, QString::fromLatin1(kBoardGroup));
}

UsbIoBoard::UsbIoBoard(std::unique_ptr<HidBackend> backend, std::unique_ptr<DeviceChangeSource> changeSource,
                       QObject* parent)
    : QObject(parent), WatchTimers(std::make_unique<TimerThreads>()) {
    HidCtl = new HidDeviceController(std::move(backend), std::move(changeSource), this);
    HidCtl->setObjectName(QStringLiteral("HidCtl"));
    HidCtl->OnEnumerate = [this](HidDevice* dev, int idx) { return HidCtlEnumerate(dev, idx); };
    HidCtl->OnDeviceChange = [this] { HidCtlDeviceChange(); };
    OpenRetry = new QTimer(this);
    OpenRetry->setObjectName(QStringLiteral("OpenRetry"));
    OpenRetry->setInterval(OpenRetryMs);
    OpenRetry->setSingleShot(true);
    connect(OpenRetry, &QTimer::timeout, this, &UsbIoBoard::SetReady);
}

UsbIoBoard::~UsbIoBoard() {
    // Stop every timer thread and every reader while the handlers they call still have a whole object.
    FTimerEnable = false;
    WatchTimers->KillAll();
    delete HidCtl;
    HidCtl = nullptr;
    LineDevices.clear();
    CurrentDevice = nullptr;
}

// ---- Writes and input ----

bool UsbIoBoard::IOWrite(uint8_t J1) {
    if (!FReady)
        return false;
    const uint16_t length = CurrentDevice->Caps().OutputReportByteLength;
    const std::vector<uint8_t> report = QzProtocol::PortWriteReport(J1, length);
    // Even a key-down whose write seemed to fail may have reached the board: it is released when left.
    if (QzProtocol::IsKeyDown(J1)) {
        FKeyedIdentity = CurrentIdentity;
        FKeyedJ1 = J1;
    }

    bool result = false;
    try {
        uint32_t written = 0;
        if (CurrentDevice->WriteFile(report.data(), length, written)) {
            result = true;
            if (!QzProtocol::IsKeyDown(J1) && FKeyedIdentity == CurrentIdentity)
                FKeyedIdentity.reset();
            ReportWriteResult(true, 0);
            if (!FInputEnable) {
                RxPortJ1 = J1;
                if (J1 != BfPortJ1) {
                    emit PortStateChanged();
                    BfPortJ1 = RxPortJ1;
                }
            }
        } else {
            Err = CurrentDevice->LastError();
            ReportWriteResult(false, Err);
            result = false;
        }
    } catch (...) {
        result = false;
    }
    return result;
}

TDeviceInitResult UsbIoBoard::DeviceInit() {
    if (CurrentDevice == nullptr)
        return {};
    const uint16_t length = CurrentDevice->Caps().OutputReportByteLength;
    const std::vector<uint8_t> report = QzProtocol::InitReport(length);
    uint32_t written = 0;
    if (CurrentDevice->WriteFile(report.data(), length, written))
        return {TDeviceInitResult::TOutcome::Written, QString()};
    Err = CurrentDevice->LastError();
    return {TDeviceInitResult::TOutcome::Failed, WriteErrorMessage(HidErrorText(Err), Err)};
}

void UsbIoBoard::HidDeviceData(HidDevice* /*HidDev*/, uint8_t /*ReportID*/, const uint8_t* Data, uint16_t Size) {
    // A report too short to carry J1 and J2 changes nothing.
    const std::optional<QzProtocol::TPortInput> input = QzProtocol::DecodePortInput(Data, Size);
    if (!input)
        return;
    RxPortJ1 = input->J1;
    RxPortJ2 = input->J2;
    if (RxPortJ1 == BfPortJ1 && RxPortJ2 == BfPortJ2)
        return;
    emit PortStateChanged();
    BfPortJ1 = RxPortJ1;
    BfPortJ2 = RxPortJ2;
}

void UsbIoBoard::ReportPermissionProblem(uint32_t error) {
    if (error != kHidPermissionError || PermissionReported || CurrentDevice == nullptr)
        return;
    PermissionReported = true;
    emit LogLine(PermissionLine(QString::fromStdString(CurrentDevice->Path()), EffectiveUserName()));
}

void UsbIoBoard::ReportOpenProblem() {
    const uint32_t error = CurrentDevice->OpenError();
    if (error == kHidPermissionError) {
        PermissionReported = false;
        ReportPermissionProblem(error);
        return;
    }
    emit LogLine(
        tr("USB-IO %1 を開けません: %2").arg(QString::fromStdString(CurrentDevice->Path()), HidErrorText(error)));
}

void UsbIoBoard::ReportWriteResult(bool written, uint32_t error) {
    // One line when writes start failing and one when they work again, however many datagrams come between.
    if (written) {
        if (WriteFailing) {
            WriteFailing = false;
            emit LogLine(tr("USB-IO への書き込みが回復しました"));
        }
        return;
    }
    if (!WriteFailing) {
        WriteFailing = true;
        emit LogLine(tr("USB-IO への書き込みに失敗しました: %1").arg(HidErrorText(error)));
    }
    ReportPermissionProblem(error);
    // Look again once the datagram in hand is done: without a hot-plug notice the server would key into nothing.
    if (error == kHidGoneError && HidCtl != nullptr)
        HidCtl->CheckDevicesSoon();
}

void UsbIoBoard::SetInputEnable(bool Value) {
    FInputEnable = Value;
    emit InputEnableChanged(Value);
}

// ---- Watch timer ----

void UsbIoBoard::WatchTimerStart() {
    FTimerEnable = true;
    // The system timer already ticks at 1 ms here, so there is no resolution to raise or release.
    WatchTimers->SetEvent(InTimer, [this](uint32_t id) { WatchTimerProc(id); });
}

void UsbIoBoard::WatchTimerStop() {
    FTimerEnable = false;
}

int UsbIoBoard::WatchTimersRunning() const {
    return WatchTimers ? WatchTimers->Running() : 0;
}

// On the timer's thread: rewrites TxPortJ1 while the timer is enabled, and kills its own timer once it is not.
void UsbIoBoard::WatchTimerProc(uint32_t id) {
    if (!FTimerEnable) {
        WatchTimers->KillEvent(id);
        return;
    }
    // Board writes belong to the board's thread, where keying writes too. A tick that finds the previous
    // one's write still waiting adds no second one, so a slow board cannot make writes pile up.
    if (WatchWritePending.exchange(true))
        return;
    PostTo(this, [this] {
        WatchWritePending = false;
        IOWrite(TxPortJ1);
    });
}

// ---- Device list and choice ----

void UsbIoBoard::HidCtlDeviceChange() {
    for (HidDevice*& dev : LineDevices)
        HidCtl->CheckIn(dev);
    LineDevices.clear();
    FDeviceLines.clear();
    HidCtl->Enumerate();
    emit DeviceLinesChanged(FDeviceLines);
    SetReady();
}

bool UsbIoBoard::HidCtlEnumerate(HidDevice* HidDev, int Idx) {
    FDeviceLines << DeviceLine(HidDev->ProductName(), HidDev->Attributes().VendorID, HidDev->Attributes().ProductID);
    HidDevice* dev = nullptr;
    HidCtl->CheckOutByIndex(dev, Idx);
    LineDevices.push_back(dev);
    return true;
}

void UsbIoBoard::SetChoice(const QString& line, const QString& serial) {
    FChoice = line;
    FChoiceSerial = serial;
}

QString UsbIoBoard::BoardInUseLine(const QString& line, const QString& serial, const QString& node) {
    return tr("使用する USB-IO: %1（シリアル番号 %2、%3）").arg(line, serial.isEmpty() ? tr("なし") : serial, node);
}

void UsbIoBoard::ReleaseLeftBoard(std::optional<uint64_t> staying) {
    if (!FKeyedIdentity || FKeyedIdentity == staying)
        return;
    const uint64_t keyed = *FKeyedIdentity;
    FKeyedIdentity.reset();
    // Known by its identity only: a board that has gone is not in the list, and nothing can reach it.
    for (HidDevice* dev : LineDevices) {
        if (dev == nullptr || dev->Identity() != keyed)
            continue;
        const uint16_t length = dev->Caps().OutputReportByteLength;
        const std::vector<uint8_t> report = QzProtocol::PortWriteReport(QzProtocol::KeyUp(FKeyedJ1), length);
        uint32_t written = 0;
        if (!dev->WriteFile(report.data(), length, written))
            emit LogLine(tr("USB-IO への書き込みに失敗しました: %1").arg(HidErrorText(dev->LastError())));
        return;
    }
}

void UsbIoBoard::ChooseLine(int row) {
    if (row < 0 || row >= FDeviceLines.size())
        return;
    // SetReady binds the input again when the pick leads back to the board in use.
    if (CurrentDevice != nullptr)
        CurrentDevice->SetOnData({});
    FChoice = FDeviceLines[row];
    // The user picked this very board, whichever twin it is.
    const HidDevice* picked = LineDevices[size_t(row)];
    FChoiceSerial = picked != nullptr ? picked->SerialNumber() : QString();
    SetReady();
}

void UsbIoBoard::SetReady() {
    FReady = false;
    // The previous device is known by its identity only: a rebuild may have freed its object, and a new
    // object may even have taken its address.
    const std::optional<uint64_t> previous = CurrentIdentity;
    CurrentDevice = nullptr;
    CurrentIdentity.reset();
    FChosenLine = -1;

    for (int row = 0; row < FDeviceLines.size(); ++row) {
        if (!SameDeviceLine(FDeviceLines[row], FChoice))
            continue;
        // A twin with another serial number is not the board chosen, even when the chosen one is missing.
        if (!FChoiceSerial.isEmpty() &&
            (LineDevices[size_t(row)] == nullptr || LineDevices[size_t(row)]->SerialNumber() != FChoiceSerial))
            continue;
        FChosenLine = row;
        emit ChosenLineChanged(row);
        CurrentDevice = LineDevices[size_t(row)];
        // A line without a device (its check-out failed) counts as no choice.
        FReady = CurrentDevice != nullptr;
        break;
    }
    if (CurrentDevice != nullptr) {
        CurrentIdentity = CurrentDevice->Identity();
        FReady = IsUsbIoBoard(CurrentDevice->Attributes().VendorID, CurrentDevice->Attributes().ProductID);
    }
    // Before anything is written to another board, or the one left is forgotten.
    ReleaseLeftBoard(FReady ? CurrentIdentity : std::nullopt);

    // A board that cannot be written is no board: it is opened now, not at the first key-down, and tried again
    // until it opens, quietly after the first report.
    OpenRetry->stop();
    if (FReady && !CurrentDevice->Open()) {
        FReady = false;
        OpenRetry->start();
        const bool reported = OpenFailingIdentity == CurrentIdentity;
        OpenFailingIdentity = CurrentIdentity;
        // Unknown as the board in use, so that the open that works takes it into use like a new one.
        CurrentIdentity.reset();
        if (reported) {
            CurrentDevice = nullptr;
            return;
        }
        DeviceFree();
        ReportOpenProblem();
        CurrentDevice = nullptr;
        emit LogLine(tr("USBデバイスを使用できません"));
        emit ReadyChecked();
        return;
    }
    if (FReady && OpenFailingIdentity) {
        if (OpenFailingIdentity == CurrentIdentity)
            emit LogLine(tr("USB-IO %1 を開けました").arg(QString::fromStdString(CurrentDevice->Path())));
        OpenFailingIdentity.reset();
    }

    if (!FReady) {
        OpenFailingIdentity.reset();
        DeviceFree();
        emit LogLine(tr("USBデバイスを使用できません"));
        emit ReadyChecked();
        return;
    }
    if (previous == CurrentIdentity) {
        // A pick of the line already in use took its input handler away; the board stays in use, so does its input.
        if (!CurrentDevice->HasOnData())
            BindInput();
        return;
    }

    // From now on only this board is the choice, until the user picks another.
    if (FChoiceSerial.isEmpty())
        FChoiceSerial = CurrentDevice->SerialNumber();
    emit LogLine(tr("USBデバイスを使用できます"));
    emit LogLine(BoardInUseLine(FDeviceLines[FChosenLine], CurrentDevice->SerialNumber(),
                                QString::fromStdString(CurrentDevice->Path())));
    emit ReadyChecked();
    // Whoever heard of it may have done anything; bind only if the board is still the one just taken into use.
    if (!FReady || CurrentDevice == nullptr || CurrentIdentity != CurrentDevice->Identity())
        return;
    PermissionReported = false;
    WriteFailing = false;
    BindInput();
    if (FInputEnable)
        WatchTimerStart();
}

void UsbIoBoard::BindInput() {
    CurrentDevice->SetOnData([this](HidDevice* dev, uint8_t reportId, const uint8_t* data, uint16_t size) {
        HidDeviceData(dev, reportId, data, size);
    });
}

void UsbIoBoard::DeviceFree() {
    ReleaseLeftBoard(std::nullopt);
    if (CurrentDevice == nullptr)
        return;
    WatchTimerStop();
    CurrentDevice->SetOnData({});
    emit LogLine(tr("停止しました"));
}
