// SPDX-License-Identifier: MIT
#include "SignalBridge.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler can reach nothing but this descriptor: it is set before the handlers go in and cleared after they
// are taken out again.
volatile std::sig_atomic_t WriteFd = -1;
// Set through SetEndAtOnce; _exit is safe in a handler and runs no exit handlers or static
// destructors.
volatile std::sig_atomic_t EndAtOnce = 0;

extern "C" void OnTerminationSignal(int signalNumber) {
    if (EndAtOnce != 0) {
        ::_exit(0);
    }
    // write may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const int fd = WriteFd;
    if (fd >= 0) {
        // The number goes as one byte; SIGINT, SIGTERM and SIGHUP all fit.
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// Fails if any of the three calls fails. Non-blocking keeps the handler's write from ever blocking
// and lets ReadPending's loop end on an empty pipe.
bool MakeNonBlockingCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
} // namespace

TSignalBridge::TSignalBridge(QObject* parent) : QObject(parent) {
    // This bridge then stays with both descriptors at -1 and FInstalled false.
    if (WriteFd >= 0) {
        return; // another bridge owns the handlers
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, FFds) != 0) {
        FFds[0] = FFds[1] = -1;
        return;
    }
    if (!MakeNonBlockingCloseOnExec(FFds[0]) || !MakeNonBlockingCloseOnExec(FFds[1])) {
        ::close(FFds[0]);
        ::close(FFds[1]);
        FFds[0] = FFds[1] = -1;
        return;
    }
    // The handler writes into FFds[0]; the notifier reads from FFds[1] on this object's thread.
    FNotifier = new QSocketNotifier(FFds[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSignalBridge::ReadPending);
    // Set before any handler goes in, so a signal arriving right after installation already finds
    // the descriptor.
    WriteFd = FFds[0];

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool intSet = ::sigaction(SIGINT, &action, &FOldInt) == 0;
    const bool termSet = ::sigaction(SIGTERM, &action, &FOldTerm) == 0;
    const bool hupSet = ::sigaction(SIGHUP, &action, &FOldHup) == 0;
    const bool pipeSet = ::sigaction(SIGPIPE, &ignore, &FOldPipe) == 0;
    FInstalled = intSet && termSet && hupSet && pipeSet;
    if (!FInstalled) {
        // All or nothing: put back what did go in.
        if (intSet) {
            ::sigaction(SIGINT, &FOldInt, nullptr);
        }
        if (termSet) {
            ::sigaction(SIGTERM, &FOldTerm, nullptr);
        }
        if (hupSet) {
            ::sigaction(SIGHUP, &FOldHup, nullptr);
        }
        if (pipeSet) {
            ::sigaction(SIGPIPE, &FOldPipe, nullptr);
        }
        // The pair and the notifier stay until destruction, but with WriteFd cleared no handler
        // byte reaches them.
        WriteFd = -1;
    }
}

void TSignalBridge::SetEndAtOnce(bool atOnce) {
    EndAtOnce = atOnce ? 1 : 0;
}

TSignalBridge::~TSignalBridge() {
    // Nothing was set up, so nothing is restored or closed.
    if (FFds[0] < 0) {
        return;
    }
    if (FInstalled) {
        // Cleared before the old handlers return, so an earlier SetEndAtOnce no longer applies.
        EndAtOnce = 0;
        ::sigaction(SIGINT, &FOldInt, nullptr);
        ::sigaction(SIGTERM, &FOldTerm, nullptr);
        ::sigaction(SIGHUP, &FOldHup, nullptr);
        ::sigaction(SIGPIPE, &FOldPipe, nullptr);
        WriteFd = -1;
    }
    delete FNotifier;
    ::close(FFds[0]);
    ::close(FFds[1]);
}

// Reads until the pipe is empty or closed, and only the last signal number counts: SIGINT then
// SIGTERM waiting gives one TerminationRequested(SIGTERM).
void TSignalBridge::ReadPending() {
    unsigned char buffer[16];
    int last = 0;
    for (;;) {
        const ssize_t n = ::read(FFds[1], buffer, sizeof buffer);
        if (n > 0) {
            last = buffer[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    // Zero means nothing was read.
    if (last != 0) {
        emit TerminationRequested(last);
    }
}
