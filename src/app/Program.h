// SPDX-License-Identifier: MIT
#pragma once

#include "LogEcho.h"
#include "ServerSettings.h"

#include <QString>

#include <memory>

class DeviceChangeSource;
class HidBackend;
class TKeyingServer;
class TKeyingThread;
class TLineQueue;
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
// While Run runs, the keying service and the board service live on the keying thread, so that the windows never
// delay a key datagram; they hear from the services by queued signals and reach them by queued calls. For the
// shutdown the services come back to the main thread once the key is up, and go on there in the order above.
class TProgram {
public:
    // `settingsFolder` holds both settings files (with a trailing separator). Every log line is also passed
    // to `echo` (standard output when empty). `overrides` stand in for the server settings file's values. A `bind`
    // address limits the server to it, whatever the settings file says. `udpSocket`, a UDP socket bound already,
    // serves as the service manager's would (LISTEN_FDS, taken when there is none); the program owns it from then on.
    TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
             std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo = {}, bool headless = false,
             const TServerOverrides& overrides = {}, const QString& bind = {}, qintptr udpSocket = -1);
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
    // The services: on the keying thread while Run runs, to be reached there only (ThreadCall.h).
    UsbIoBoard* Board() const { return FBoard.get(); }
    TKeyingServer* Server() const { return FServer.get(); }

private:
    // `sender`'s `signal` lines go through the line queue to `sink`.
    template <typename TSender>
    void PostLines(TSender* sender, void (TSender::*signal)(const QString&), int sink);
    void StartKeyingThread();
    // Takes the key up on the keying thread, brings the services back to this one, and ends the thread.
    void StopKeyingThread();
    // Shutdown() without taking down the signal bridge, which may be the one calling.
    void ShutdownServices();
    void Shutdown();

    void NotifyStatus(bool listening);

    std::unique_ptr<TSignalBridge> FSignals;
    std::unique_ptr<TServiceNotifier> FNotifier;
    bool FReadyTold = false;
    std::unique_ptr<UsbIoBoard> FBoard;
    std::unique_ptr<TKeyingServer> FServer;
    // The services' log lines on their way to the log window, or to the echo when headless.
    std::unique_ptr<TLineQueue> FLines;
    int FToLog = -1;
    std::unique_ptr<TQZ_MainForm> FMainForm;
    std::unique_ptr<TUSB_IO> FUsbIo;
    // Headless only: the echo in place of the log window's.
    std::unique_ptr<TLogEcho> FEcho;
    std::unique_ptr<TKeyingThread> FKeyingThread;
};
