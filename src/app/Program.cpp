// SPDX-License-Identifier: MIT
#include "Program.h"

#include "IniFiles.h"
#include "KeyingServer.h"
#include "QzServer.h"
#include "ServerSettings.h"
#include "ServiceNotify.h"
#include "SignalBridge.h"
#include "USB_IO_Cnt.h"
#include "UsbIoBoard.h"
#include "UsbIoSettings.h"

#include <QApplication>
#include <QCoreApplication>

TProgram::TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
                   std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo, bool headless)
    : FSignals(std::make_unique<TSignalBridge>()), FNotifier(MakeSystemdNotifier()),
      FBoard(std::make_unique<UsbIoBoard>(std::move(backend), std::move(changeSource))),
      FServer(std::make_unique<TKeyingServer>()) {
    FServer->SetBoard(FBoard.get());
    // Windows ends the process as soon as the session-end message is answered: no event loop turn is left.
    QObject::connect(FSignals.get(), &TSignalBridge::SessionEnding, FSignals.get(), [this] { ShutdownServices(); });
    // Ready only once the socket listens; afterwards the status follows the board.
    QObject::connect(FServer.get(), &TKeyingServer::Started, FServer.get(), [this] { NotifyStatus(true); });
    QObject::connect(FServer.get(), &TKeyingServer::Stopped, FServer.get(), [this] { NotifyStatus(false); });

    if (headless) {
        FEcho = std::make_unique<TLogEcho>(nullptr, std::move(echo));
        QObject::connect(FServer.get(), &TKeyingServer::LogLine, FEcho.get(), &TLogEcho::Add);
        QObject::connect(FBoard.get(), &UsbIoBoard::LogLine, FEcho.get(), &TLogEcho::Add);
        // Without a window nobody could answer a message box; the log says it.
        QObject::connect(FServer.get(), &TKeyingServer::StartFailed, FEcho.get(), &TLogEcho::Add);
        QObject::connect(FBoard.get(), &UsbIoBoard::ReadyChecked, FServer.get(), &TKeyingServer::BoardChecked);
        FServer->Load(settingsFolder + QString::fromLatin1(ServerSettingsFileName));
        const QString usbIoFile = settingsFolder + QString::fromLatin1(UsbIoSettingsFileName);
        QString problem;
        const TUsbIoSettings usbIo = ReadUsbIoSettings(usbIoFile, &problem);
        if (!problem.isEmpty())
            Log(IniReadFailedLine(usbIoFile, problem));
        FBoard->SetChoice(usbIo.CurrentDevice);
        FBoard->TxPortJ1 = usbIo.OutPortJ1;
        FBoard->InTimer = usbIo.InTimer;
        QObject::connect(FSignals.get(), &TSignalBridge::TerminationRequested, FEcho.get(),
                         [] { QCoreApplication::exit(0); });
        return;
    }

    // The echo is owned by the log, so the lines written while the windows are taken down are echoed too, and
    // attached before FormCreate, whose warnings belong on the output as well.
    FMainForm = std::make_unique<TQZ_MainForm>(settingsFolder, *FServer, nullptr,
                                               [&echo](TLogMemo* log) { new TLogEcho(log, std::move(echo), log); });
    FUsbIo = std::make_unique<TUSB_IO>(settingsFolder, *FBoard, FMainForm.get());
    FMainForm->SetUsbIo(FUsbIo.get());

    QObject::connect(FSignals.get(), &TSignalBridge::TerminationRequested, FMainForm.get(), &QWidget::close);
    // exit(), not quit(): quitting would close every window first, and a closing USB-IO window saves its
    // settings, which the program does not do at exit.
    QObject::connect(FMainForm.get(), &TQZ_MainForm::Closed, FMainForm.get(), [] { QCoreApplication::exit(0); });
}

TProgram::~TProgram() {
    Shutdown();
}

int TProgram::Run() {
    if (FMainForm) {
        // The main window's closing ends the program, whatever other window is open.
        QApplication::setQuitOnLastWindowClosed(false);
        FMainForm->show();
    }
    const int result = QCoreApplication::exec();
    Shutdown();
    return result;
}

void TProgram::Log(const QString& line) {
    if (FMainForm)
        FMainForm->Memo1->Add(line);
    else if (FEcho)
        FEcho->Add(line);
}

void TProgram::NotifyStatus(bool listening) {
    const QString board = FBoard ? FBoard->Choice() : QString();
    const QString status =
        listening ? QStringLiteral("Listening on UDP port %1; board: %2").arg(FServer->Udp->BoundPort()).arg(board)
                  : QStringLiteral("Not listening: the board is not usable; board: %1")
                        .arg(board.isEmpty() ? QStringLiteral("none chosen") : board);
    QByteArray state;
    if (listening && !FReadyTold) {
        FReadyTold = true;
        state = "READY=1\n";
    }
    FNotifier->Notify(state + "STATUS=" + status.toUtf8());
}

void TProgram::Shutdown() {
    ShutdownServices();
    FSignals.reset();
}

void TProgram::ShutdownServices() {
    if (FNotifier && FServer)
        FNotifier->Notify("STOPPING=1");
    // Before the board is let go and before "STOP": whichever way the program ends, the key goes up first.
    if (FServer) {
        FServer->Udp->SetShuttingDown(true);
        FServer->ReleaseKey();
    }
    // The board is given up while the log still hears of it: by its window, if it has one.
    if (FUsbIo)
        FUsbIo.reset();
    else if (FBoard)
        FBoard->DeviceFree();
    // The main window has the service tell the client "STOP", stop and save its settings; headless, the program
    // does the same.
    FMainForm.reset();
    if (FServer) {
        const QString stopFailure = FServer->Finish();
        if (FEcho) {
            FServer->Save();
            if (!stopFailure.isEmpty())
                Log(TKeyingServer::StopFailedText(stopFailure));
        }
        FServer.reset();
    }
    FBoard.reset();
    if (FEcho) {
        FEcho->Flush(2000);
        FEcho.reset();
    }
}
