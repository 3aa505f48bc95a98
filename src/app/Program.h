// SPDX-License-Identifier: MIT
#pragma once

#include "LogEcho.h"

#include <QString>

#include <memory>

class DeviceChangeSource;
class HidBackend;
class TKeyingServer;
class TQZ_MainForm;
class TServiceNotifier;
class TSignalBridge;
class TUSB_IO;
class UsbIoBoard;

// The program block: makes the board service and the keying service and connects them, then the main window (its
// FormCreate loads the server settings) and the USB-IO window, hidden, as their views; runs the loop until the main
// window is closed or SIGINT/SIGTERM/SIGHUP asks for the same; and shuts down in the order the services rely on:
// the key released first, then the board given up, then the client told "STOP", the server stopped and its settings
// saved. The service manager hears when the server is ready, how it is doing, and when it stops. Headless, the same
// services run without any window, their log going to the echo only. When the session ends (Windows), the
// shutdown runs at once, before the system ends the process. One program at a time.
class TProgram {
public:
    // `settingsFolder` holds both settings files (with a trailing separator). Every log line is also passed
    // to `echo` (standard output when empty).
    TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
             std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo = {}, bool headless = false);
    // Shuts down if Run has not.
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Shows the main window (its FormShow hands the log and the ready action to the USB-IO window), runs the
    // event loop, whose first turn makes the first device check, and shuts down once the main window has
    // closed or, headless, once a signal asks for the end. Returns the program's exit code.
    int Run();

    // A line for the operator's log (the log window, or the echo when headless).
    void Log(const QString& line);

    TQZ_MainForm* MainForm() const { return FMainForm.get(); }
    TUSB_IO* UsbIo() const { return FUsbIo.get(); }
    UsbIoBoard* Board() const { return FBoard.get(); }
    TKeyingServer* Server() const { return FServer.get(); }

private:
    // Shutdown() without taking down the signal bridge, which may be the one calling.
    void ShutdownServices();
    void Shutdown();

    void NotifyStatus(bool listening);

    std::unique_ptr<TSignalBridge> FSignals;
    std::unique_ptr<TServiceNotifier> FNotifier;
    bool FReadyTold = false;
    std::unique_ptr<UsbIoBoard> FBoard;
    std::unique_ptr<TKeyingServer> FServer;
    std::unique_ptr<TQZ_MainForm> FMainForm;
    std::unique_ptr<TUSB_IO> FUsbIo;
    // Headless only: the echo in place of the log window's.
    std::unique_ptr<TLogEcho> FEcho;
};
