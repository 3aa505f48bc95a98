#include "Program.h"

#include "QzServer.h"
#include "SignalBridge.h"
#include "USB_IO_Cnt.h"

#include <QApplication>

TProgram::TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
                   std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo)
    : FSignals(std::make_unique<TSignalBridge>()) {
    // The echo is owned by the log, so the lines written while the windows are taken down are echoed too, and
    // attached before FormCreate, whose warnings belong on the output as well.
    FMainForm = std::make_unique<TQZ_MainForm>(settingsFolder, nullptr,
                                               [&echo](TLogMemo* log) { new TLogEcho(log, std::move(echo), log); });
    QZ_MainForm = FMainForm.get();

    FUsbIo = std::make_unique<TUSB_IO>(settingsFolder, std::move(backend), std::move(changeSource), FMainForm.get());
    USB_IO = FUsbIo.get();

    QObject::connect(FSignals.get(), &TSignalBridge::TerminationRequested, FMainForm.get(), &QWidget::close);
    // exit(), not quit(): quitting would close every window first, and a closing USB-IO window saves its
    // settings, which the program does not do at exit.
    QObject::connect(FMainForm.get(), &TQZ_MainForm::Closed, FMainForm.get(), [] { QCoreApplication::exit(0); });
}

TProgram::~TProgram() {
    Shutdown();
}

int TProgram::Run() {
    // The main window's closing ends the program, whatever other window is open.
    QApplication::setQuitOnLastWindowClosed(false);
    FMainForm->show();
    const int result = QApplication::exec();
    Shutdown();
    return result;
}

void TProgram::Shutdown() {
    // Before the board is let go and before "STOP": whichever way the program ends, the key goes up first.
    if (FMainForm) {
        FMainForm->IdUDPServer1->SetShuttingDown(true);
        FMainForm->ReleaseKey();
    }
    if (FUsbIo) {
        FUsbIo.reset();
        USB_IO = nullptr;
    }
    if (FMainForm) {
        FMainForm.reset();
        QZ_MainForm = nullptr;
    }
    FSignals.reset();
}
