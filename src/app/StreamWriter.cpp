// SPDX-License-Identifier: MIT
#include "StreamWriter.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

struct TStreamWriter::TState {
    struct TLine {
        qint64 MSecs;
        QString Text;
        // Lines dropped right before this one, and whether the stream had stalled then.
        quint64 LostBefore = 0;
        bool StalledBefore = false;
    };

    TState(int fd, TFormat format, QString lostNotice, size_t maxLines, QString floodNotice)
        : Fd(fd), Format(std::move(format)), LostNotice(std::move(lostNotice)),
          FloodNotice(floodNotice.isEmpty() ? LostNotice : std::move(floodNotice)), MaxLines(maxLines) {}

    bool Idle() const { return Queue.empty() && Lost == 0 && !Writing; }
    QByteArray Notice(quint64 lost, bool stalled) const {
        return Format(QDateTime::currentMSecsSinceEpoch(), (stalled ? LostNotice : FloodNotice).arg(lost));
    }

    const int Fd;
    const TFormat Format;
    const QString LostNotice;
    const QString FloodNotice;
    const size_t MaxLines;
    bool Stalled = false; // some of the lines counted in Lost were dropped while the stream was stalled

    std::mutex Mutex;
    std::condition_variable Wake;    // the writer waits for lines or a request
    std::condition_variable Drained; // Flush waits for the writer to catch up
    std::vector<TLine> Queue;
    quint64 Lost = 0;
    bool Writing = false;
    bool Hurry = false;
    bool Stop = false;
};

namespace {

#ifdef _WIN32
// A Windows pipe blocks a writer until there is room; there is neither SIGPIPE nor a non-blocking descriptor.
void WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const int written = ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(left, 1 << 20)));
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// Windows cannot tell whether a pipe has room without writing to it: a full queue is taken for a flood.
bool StreamStalled(int) {
    return false;
}

void LowerWriterPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}
#else
// Writes all of `bytes`; gives up on the first error other than an interruption (a closed or broken stream
// keeps failing, and the lines are then lost as they would be anyway).
void WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written > 0) {
            data += written;
            left -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A descriptor someone else made non-blocking: wait for room instead of spinning.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        return;
    }
}

bool StreamStalled(int fd) {
    pollfd room{fd, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
}

void LowerWriterPriority() {
    // A reader that went away must cost a failed write, not the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
#ifdef SCHED_IDLE
    // Output is background work: formatting a flood's lines must never take the processor from the thread
    // that keys the transmitter. Runs whenever nothing else wants the processor, and still gets a little time
    // on a busy machine.
    const sched_param lowest{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
#endif
}
#endif

void RunWriter(const std::shared_ptr<TStreamWriter::TState>& state) {
    LowerWriterPriority();

    std::vector<TStreamWriter::TState::TLine> batch;
    std::unique_lock lock(state->Mutex);
    for (;;) {
        state->Wake.wait(lock, [&] { return state->Stop || !state->Queue.empty() || state->Lost > 0; });
        if (state->Stop && state->Queue.empty() && state->Lost == 0) {
            return;
        }
        batch.swap(state->Queue);
        const quint64 lost = std::exchange(state->Lost, 0);
        const bool stalled = std::exchange(state->Stalled, false);
        state->Writing = true;
        lock.unlock();

        QByteArray bytes;
        for (const auto& line : batch) {
            // Each gap is told where it is.
            if (line.LostBefore > 0) {
                bytes += state->Notice(line.LostBefore, line.StalledBefore);
            }
            bytes += state->Format(line.MSecs, line.Text);
        }
        if (lost > 0) {
            bytes += state->Notice(lost, stalled);
        }
        batch.clear();
        WriteAll(state->Fd, bytes);

        lock.lock();
        state->Writing = false;
        state->Drained.notify_all();
        // The first line after a quiet spell goes out at once; lines that follow close behind gather for the
        // next write, so a busy log costs a few writes per second, not one per line.
        state->Wake.wait_for(lock, std::chrono::milliseconds(TStreamWriter::BatchIntervalMs),
                             [&] { return state->Stop || state->Hurry; });
        state->Hurry = false;
    }
}

} // namespace

TStreamWriter::TStreamWriter(int fd, TFormat format, QString lostNotice, size_t maxLines, QString floodNotice)
    : FState(std::make_shared<TState>(fd, std::move(format), std::move(lostNotice), maxLines, std::move(floodNotice))) {
    std::thread(RunWriter, FState).detach();
}

TStreamWriter::~TStreamWriter() {
    // The thread owns its share of the state: if the stream never takes the last lines, it is left blocked
    // and ends with the process.
    Flush(FinalFlushMs);
    const std::lock_guard lock(FState->Mutex);
    FState->Stop = true;
    FState->Wake.notify_all();
}

void TStreamWriter::Post(const QString& text, bool keep) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool wasEmpty = false;
    {
        const std::lock_guard lock(FState->Mutex);
        // Lines to keep have room of their own beyond what the others may fill.
        const size_t limit = keep ? FState->MaxLines * KeptLinesFactor : FState->MaxLines;
        if (FState->Queue.size() >= limit) {
            ++FState->Lost;
            // A stream with room has not stalled: the lines came too fast (a regular file never stalls).
            if (!FState->Stalled)
                FState->Stalled = StreamStalled(FState->Fd);
            return;
        }
        wasEmpty = FState->Queue.empty();
        FState->Queue.push_back({now, text, std::exchange(FState->Lost, 0), std::exchange(FState->Stalled, false)});
    }
    if (wasEmpty) {
        FState->Wake.notify_one();
    }
}

bool TStreamWriter::Flush(int timeoutMs) {
    std::unique_lock lock(FState->Mutex);
    if (FState->Idle()) {
        return true;
    }
    FState->Hurry = true;
    FState->Wake.notify_all();
    return FState->Drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FState->Idle(); });
}

QByteArray StandardErrorLine(const QString& programName, const QString& text) {
    return (programName + QStringLiteral(": ") + text + u'\n').toUtf8();
}
