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

signals:
    void TerminationRequested(int signalNumber);

private:
    void ReadPending();

    int FFds[2] = {-1, -1};
    bool FInstalled = false;
    struct sigaction FOldInt {};
    struct sigaction FOldTerm {};
    struct sigaction FOldHup {};
    struct sigaction FOldPipe {};
    QSocketNotifier* FNotifier = nullptr;
};
