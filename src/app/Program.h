#pragma once

#include "LogEcho.h"

#include <QString>

#include <memory>

class DeviceChangeSource;
class HidBackend;
class TQZ_MainForm;
class TSignalBridge;
class TUSB_IO;

// The program block: creates the main window (its FormCreate loads the server settings) and then the USB-IO
// window, hidden; runs the loop until the main window is closed or SIGINT/SIGTERM/SIGHUP asks for the same; and
// shuts down in the order the windows rely on: the key released first, then the USB-IO window (it gives up the
// board), then the main window (it tells the client "STOP", stops the server and saves its settings). Sets and clears
// the two global window instances. One program at a time.
class TProgram {
public:
    // `settingsFolder` holds both settings files (with a trailing separator). Every log line is also passed
    // to `echo` (standard output when empty).
    TProgram(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
             std::unique_ptr<DeviceChangeSource> changeSource, TLogEcho::TSink echo = {});
    // Shuts down if Run has not.
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Shows the main window (its FormShow hands the log and the ready action to the USB-IO window), runs the
    // event loop, whose first turn makes the first device check, and shuts down once the main window has
    // closed. Returns the program's exit code.
    int Run();

    TQZ_MainForm* MainForm() const { return FMainForm.get(); }
    TUSB_IO* UsbIo() const { return FUsbIo.get(); }

private:
    void Shutdown();

    std::unique_ptr<TSignalBridge> FSignals;
    std::unique_ptr<TQZ_MainForm> FMainForm;
    std::unique_ptr<TUSB_IO> FUsbIo;
};
