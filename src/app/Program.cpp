// SPDX-License-Identifier: MIT
#include "Program.h"

#include "IniFiles.h"
#include "KeyingServer.h"
#include "KeyingThread.h"
#include "LineQueue.h"
#include "QzServer.h"
#include "ServerSettings.h"
#include "ServiceNotify.h"
#include "SignalBridge.h"
#include "ThreadCall.h"
#include "USB_IO_Cnt.h"
#include "UsbIoBoard.h"
#include "UsbIoSettings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

TProgram::TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
                   std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo, bool headless,
                   const TServerOverrides& overrides, const QString& bind, qintptr udpSocket)
    : FSignals(std::make_unique<TSignalBridge>()), FNotifier(MakeSystemdNotifier()),
      FBoard(std::make_unique<UsbIoBoard>(std::move(backend), std::move(changeSource))),
      FServer(std::make_unique<TKeyingServer>()), FLines(std::make_unique<TLineQueue>()) {
    // A stop asked for while the settings are read or the windows are made must not wait for the loop.
    if (FSignals->IsInstalled())
        TSignalBridge::SetEndAtOnce(true);
    FServer->SetBoard(FBoard.get());
    FServer->Overrides = overrides;
    // A socket the service manager bound for the program serves while it is on the port the settings name.
    if (const qintptr handed = udpSocket >= 0 ? udpSocket : TakeHandedUdpSocket(); handed >= 0)
        FServer->Udp->Adopt(handed);
    if (!bind.isEmpty())
        FServer->Udp->SetBindAddress(QHostAddress(bind));
    // Windows ends the process as soon as the session-end message is answered: no event loop turn is left.
    QObject::connect(FSignals.get(), &TSignalBridge::SessionEnding, FSignals.get(), [this] { ShutdownServices(); });
    // Ready only once the socket listens; afterwards the status follows the board.
    QObject::connect(FServer.get(), &TKeyingServer::Started, FServer.get(), [this] {
        if (FServer->Protocol2->Settled())
            NotifyStatus(true);
    });
    // Ready means both protocols answer: a client trying protocol 2 first must not find it missing.
    QObject::connect(FServer->Protocol2, &TProtocol2Service::SettledNow, FServer.get(), [this] {
        if (FServer->Active())
            NotifyStatus(true);
    });
    QObject::connect(FServer.get(), &TKeyingServer::Stopped, FServer.get(), [this] { NotifyStatus(false); });

    if (headless) {
        FEcho = std::make_unique<TLogEcho>(nullptr, std::move(echo));
        FToLog = FLines->AddSink([echo = FEcho.get()](const QString& line) { echo->Add(line); });
        PostLines(FServer.get(), &TKeyingServer::LogLine, FToLog);
        PostLines(FBoard.get(), &UsbIoBoard::LogLine, FToLog);
        // Without a window nobody could answer a message box: the log has said it, and the program ends with a
        // failure, so that the service manager tries again later.
        QObject::connect(FServer.get(), &TKeyingServer::StartFailed, FEcho.get(), [] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        });
        QObject::connect(FBoard.get(), &UsbIoBoard::ReadyChecked, FServer.get(), &TKeyingServer::BoardChecked);
        FServer->Load(settingsFolder + QString::fromLatin1(ServerSettingsFileName));
        // A service without its port is of no use: said at once, not only once a board is found.
        FServer->TellReserveFailure();
        const QString usbIoFile = settingsFolder + QString::fromLatin1(UsbIoSettingsFileName);
        QString problem;
        const TUsbIoSettings usbIo = ReadUsbIoSettings(usbIoFile, &problem);
        if (!problem.isEmpty())
            Log(IniReadFailedLine(usbIoFile, problem));
        FBoard->SetChoice(usbIo.CurrentDevice, usbIo.CurrentSerial);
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
    // The services' lines reach the windows through the bounded queue, in the order they were sent.
    TLogMemo* memo = FMainForm->Memo1;
    FToLog = FLines->AddSink([memo = QPointer<TLogMemo>(memo)](const QString& line) {
        if (memo)
            memo->Add(line);
    });
    const int toBoardWindow = FLines->AddSink([usbIo = QPointer<TUSB_IO>(FUsbIo.get())](const QString& line) {
        if (usbIo)
            usbIo->Log(line);
    });
    QObject::disconnect(FServer.get(), &TKeyingServer::LogLine, memo, nullptr);
    QObject::disconnect(FBoard.get(), &UsbIoBoard::LogLine, FUsbIo.get(), nullptr);
    PostLines(FServer.get(), &TKeyingServer::LogLine, FToLog);
    PostLines(FBoard.get(), &UsbIoBoard::LogLine, toBoardWindow);

    QObject::connect(FSignals.get(), &TSignalBridge::TerminationRequested, FMainForm.get(), &QWidget::close);
    // exit(), not quit(): quitting would close every window first, and a closing USB-IO window saves its
    // settings, which the program does not do at exit.
    QObject::connect(FMainForm.get(), &TQZ_MainForm::Closed, FMainForm.get(), [] { QCoreApplication::exit(0); });
}

TProgram::~TProgram() {
    Shutdown();
}

int TProgram::Run() {
#ifdef QZ_TEST_HOOKS
    // Test builds only: a start-up that takes its time, for the tests of a stop asked for meanwhile.
    if (const int pauseMs = qEnvironmentVariableIntValue("QZ_TEST_START_PAUSE_MS"); pauseMs > 0) {
        FNotifier->Notify("STATUS=Pausing before the event loop");
        QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
#endif
    // From the first turn of the loop on, a stop runs the whole shutdown, the key's release first.
    TSignalBridge::SetEndAtOnce(false);
    if (FMainForm) {
        // The main window's closing ends the program, whatever other window is open.
        QApplication::setQuitOnLastWindowClosed(false);
        FMainForm->show();
    }
    StartKeyingThread();
    const int result = QCoreApplication::exec();
    Shutdown();
    return result;
}

void TProgram::Log(const QString& line) {
    // After the lines still on their way from the services.
    if (FLines && FToLog >= 0)
        FLines->Post(FToLog, line);
}

template <typename TSender>
void TProgram::PostLines(TSender* sender, void (TSender::*signal)(const QString&), int sink) {
    // On the sender's thread, straight into the queue.
    QObject::connect(
        sender, signal, FLines.get(), [lines = FLines.get(), sink](const QString& line) { lines->Post(sink, line); },
        Qt::DirectConnection);
}

void TProgram::NotifyStatus(bool listening) {
    const QString board = FBoard ? FBoard->Choice() : QString();
    const QString status =
        listening ? QStringLiteral("Listening on UDP port %1; board: %2").arg(FServer->Udp->BoundPort()).arg(board)
                  : QStringLiteral("Not listening: the board is not usable; board: %1")
                        .arg(board.isEmpty() ? QStringLiteral("none chosen") : board);
    QByteArray state;
    if (listening && !FReadyTold && FServer->Protocol2->Settled()) {
        FReadyTold = true;
        state = "READY=1\n";
    }
    FNotifier->Notify(state + "STATUS=" + status.toUtf8());
}

void TProgram::StartKeyingThread() {
    FKeyingThread = std::make_unique<TKeyingThread>();
    if (FKeyingThread->Start() == TKeyingThread::TPriority::Unchanged)
        Log(TKeyingThread::PriorityUnchangedLine());
    // The first device check, already queued for the board, goes with it. The device-change source stays here
    // and reaches the board by a queued signal.
    FBoard->moveToThread(FKeyingThread->Thread());
    FServer->moveToThread(FKeyingThread->Thread());
}

void TProgram::StopKeyingThread() {
    if (!FKeyingThread)
        return;
    QThread* const home = QThread::currentThread();
    CallOn(FServer.get(), [this, home] {
        // From here on datagrams are dropped, and the key goes up before anything else is done.
        FServer->Udp->SetShuttingDown(true);
        FServer->ReleaseKey();
        FServer->moveToThread(home);
        FBoard->moveToThread(home);
    });
    FKeyingThread.reset();
    // A timer that was running re-registers here by a queued call of its own: made now, so it is not left queued.
    for (QObject* service : {static_cast<QObject*>(FServer.get()), static_cast<QObject*>(FBoard.get())}) {
        QCoreApplication::sendPostedEvents(service, QEvent::MetaCall);
        for (QObject* part : service->findChildren<QObject*>())
            QCoreApplication::sendPostedEvents(part, QEvent::MetaCall);
    }
    // Lines the services sent before they came home reach the log (and the echo) before any line of the shutdown.
    FLines->Drain();
}

void TProgram::Shutdown() {
    ShutdownServices();
    FSignals.reset();
}

void TProgram::ShutdownServices() {
    if (FNotifier && FServer)
        FNotifier->Notify("STOPPING=1");
    StopKeyingThread();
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
