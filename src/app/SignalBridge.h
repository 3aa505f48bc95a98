// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread, so that a stop request from the terminal,
// the service manager or a closing terminal runs the same shutdown as closing the main window. The signal handler only
// writes the signal's number into a socket pair; the event loop reads it and emits TerminationRequested. SIGPIPE is
// ignored while the bridge lives, so a closed standard output cannot end the server before it has saved its settings.
// At most one bridge exists at a time.
//
// On Windows (SignalBridgeWin.cpp) the requests are the console's control events and the messages to a hidden
// window of the bridge's own: Ctrl-C and Ctrl-Break bring TerminationRequested(SIGINT); closing the console,
// logging off and shutting down bring TerminationRequested(SIGTERM), and the handler holds the system back until
// the bridge has gone, that is until the program has shut down; WM_CLOSE (what taskkill sends) brings
// TerminationRequested(SIGTERM); WM_ENDSESSION brings SessionEnding, whose receivers must have shut down when it
// returns, as Windows ends the process right after.
class TSignalBridge : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TSignalBridge)

public:
    explicit TSignalBridge(QObject* parent = nullptr);
    // Restores the handlers that were in place before.
    ~TSignalBridge() override;

    // False when the socket pair or a handler could not be set up; the signals then keep their old handlers.
    bool IsInstalled() const { return FInstalled; }

    // Until the event loop runs nobody reads the requests, and start-up may take its time: while set, a signal
    // ends the program at once, with exit code 0. No board is open before the loop, so no key can be down.
    static void SetEndAtOnce(bool atOnce);

#ifdef _WIN32
    // The bridge's window (its HWND); null when none could be made.
    void* Window() const {
        return FWindow;
    }
    // What the console control handler does with one event (CTRL_C_EVENT, ...); called on the thread the
    // system makes for it. True when the event was taken.
    static bool OnConsoleControl(unsigned long controlType);
#endif

signals:
    void TerminationRequested(int signalNumber);
    void SessionEnding();

private:
#ifdef _WIN32
    void* FWindow = nullptr;
    bool FInstalled = false;
#else
    void ReadPending();

    int FFds[2] = {-1, -1};
    bool FInstalled = false;
    struct sigaction FOldInt {};
    struct sigaction FOldTerm {};
    struct sigaction FOldHup {};
    struct sigaction FOldPipe {};
    QSocketNotifier* FNotifier = nullptr;
#endif
};
