// SPDX-License-Identifier: MIT
#include "ServiceNotify.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <systemd/sd-daemon.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class TQueuedNotifier : public TServiceNotifier {
    // Shared with the sending thread, which may outlive the notifier when the manager never reads.
    struct TState {
        // Sending stays true while `send` runs outside the lock, so the destructor can tell that a
        // line is still going out even though Waiting is empty.
        std::mutex Lock;
        std::condition_variable Wake;
        std::deque<QByteArray> Waiting;
        bool Sending = false;
        bool Ending = false;
    };

public:
    explicit TQueuedNotifier(std::function<void(const QByteArray&)> send) : FState(std::make_shared<TState>()) {
        // The thread holds its own shared_ptr to the state, so a detached thread keeps the state
        // alive after the notifier is gone.
        FThread = std::thread([state = FState, send = std::move(send)] {
            std::unique_lock lock(state->Lock);
            for (;;) {
                state->Wake.wait(lock, [&] { return !state->Waiting.empty() || state->Ending; });
                // Waiting is empty after a wake only once Ending is set; lines queued before then
                // are still sent first.
                if (state->Waiting.empty())
                    return;
                const QByteArray next = std::move(state->Waiting.front());
                state->Waiting.pop_front();
                state->Sending = true;
                // The lock is released during `send`, so Notify never waits behind a stalled
                // manager.
                lock.unlock();
                send(next);
                lock.lock();
                state->Sending = false;
                // Wakes the destructor, which waits for the queue to drain.
                state->Wake.notify_all();
            }
        });
    }

    ~TQueuedNotifier() override {
        bool sent = false;
        {
            std::unique_lock lock(FState->Lock);
            FState->Ending = true;
            FState->Wake.notify_all();
            // STOPPING=1 is usually among the last waiting; a manager that does not read must not hold up the exit.
            sent = FState->Wake.wait_for(lock, std::chrono::seconds(2),
                                         [this] { return FState->Waiting.empty() && !FState->Sending; });
        }
        // Joined only when everything went out within two seconds; otherwise the thread is left
        // running on the shared state.
        if (sent)
            FThread.join();
        else
            FThread.detach();
    }

    TQueuedNotifier(const TQueuedNotifier&) = delete;
    TQueuedNotifier& operator=(const TQueuedNotifier&) = delete;

    void Notify(const QByteArray& state) override {
        const std::lock_guard lock(FState->Lock);
        // A newer STATUS= line replaces any still waiting, while other lines stay: [STATUS=a,
        // READY=1] plus STATUS=b gives [READY=1, STATUS=b].
        if (state.startsWith("STATUS=")) {
            std::erase_if(FState->Waiting, [](const QByteArray& waiting) { return waiting.startsWith("STATUS="); });
        }
        FState->Waiting.push_back(state);
        FState->Wake.notify_all();
    }

private:
    std::shared_ptr<TState> FState;
    std::thread FThread;
};

} // namespace

std::unique_ptr<TServiceNotifier> MakeQueuedNotifier(std::function<void(const QByteArray&)> send) {
    return std::make_unique<TQueuedNotifier>(std::move(send));
}

std::unique_ptr<TServiceNotifier> MakeSystemdNotifier() {
    return MakeQueuedNotifier([](const QByteArray& state) {
        // An unset or empty NOTIFY_SOCKET sends nothing.
        if (!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
            sd_notify(0, state.constData());
    });
}

qintptr TakeHandedUdpSocket() {
    // The argument 1 makes libsystemd unset LISTEN_FDS and its companions, which is why this can
    // be asked only once.
    const int count = sd_listen_fds(1);
    if (count < 1)
        return -1;
    // Anything else handed over is none of ours.
    for (int fd = SD_LISTEN_FDS_START + 1; fd < SD_LISTEN_FDS_START + count; ++fd)
        ::close(fd);
    // Only the first descriptor is kept, and only if it is a datagram socket of any address
    // family; otherwise it is closed too.
    if (sd_is_socket(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_DGRAM, -1) <= 0) {
        ::close(SD_LISTEN_FDS_START);
        return -1;
    }
    return SD_LISTEN_FDS_START;
}
