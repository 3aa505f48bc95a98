// SPDX-License-Identifier: MIT
#include "QzKeyPlatform.h"

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Shared by InstallStopHandlers and BlockStopSignalsOutsideWaits, so the signals that get handlers
// are the same ones that get blocked.
const int StopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool>* StopFlag = nullptr;

// Only stores to the flag. The program acts on the request later, after a check of the flag.
extern "C" void OnStopSignal(int) {
    if (StopFlag != nullptr)
        StopFlag->store(true);
}

} // namespace

void InstallStopHandlers(std::atomic<bool>& flag) {
    // Timers may wake this process late by up to the slack, 50 us unless lowered.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    StopFlag = &flag;
    // sa_flags stays zero, so SA_RESTART is not set. A blocking call such as the read in
    // PromptForId then fails with EINTR on a stop signal instead of resuming.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : StopSignalNumbers) {
        sigaction(signal, &action, nullptr);
    }
}

const TWaitMask* BlockStopSignalsOutsideWaits() {
    // Static so the returned pointer stays valid for every later wait.
    static sigset_t waitMask;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : StopSignalNumbers) {
        sigaddset(&stopSignals, signal);
    }
    // The old mask is saved into waitMask. Removing the stop signals from it gives a mask for
    // ppoll that lets them through only while it waits.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    for (const int signal : StopSignalNumbers) {
        sigdelset(&waitMask, signal);
    }
    return &waitMask;
}

bool PromptForId(QByteArray& id, const std::atomic<bool>& interrupted) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        return false;
    }
    termios saved{};
    const bool isTerminal = tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before the prompt, so earlier keystrokes cannot become
        // part of the ID.
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "ID: ";
    [[maybe_unused]] const auto shown = ::write(tty, prompt, sizeof prompt - 1);
    QByteArray line;
    bool complete = false;
    for (char c = 0;;) {
        const ssize_t got = ::read(tty, &c, 1);
        // A stop signal makes read fail, or the flag is seen on the next byte. Either way the loop
        // ends with complete still false.
        if (got <= 0 || interrupted.load()) {
            break;
        }
        if (c == '\n') {
            complete = true;
            break;
        }
        line.append(c);
    }
    if (isTerminal) {
        // The saved settings are restored on every path after a successful tcgetattr, including an
        // interrupted read, so echo is back on.
        tcsetattr(tty, TCSAFLUSH, &saved);
    }
    [[maybe_unused]] const auto newline = ::write(tty, "\n", 1);
    ::close(tty);
    id = IdFromFileContents(line);
    // False on end of input before a newline, or on interruption. `id` is still filled from
    // whatever was read.
    return complete;
}
