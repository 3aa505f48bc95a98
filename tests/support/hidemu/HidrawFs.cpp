// SPDX-License-Identifier: MIT
// The hidraw nodes: a FUSE file system whose files answer reads, writes, poll and ioctls as the kernel's hidraw
// driver does for a USB HID device, with the I/O board's answers behind them.

#include "Hidemu.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <utility>

namespace hidemu {

namespace {

constexpr size_t QueueLimit = 63;    // hidraw's ring of 64 holds 63; newer reports are dropped when full
constexpr size_t WriteLimit = 16384; // HID_MAX_BUFFER_SIZE
constexpr size_t LoggedWriteBytes = 1100;
constexpr size_t AnswerSize = 64;
constexpr uint8_t PortCommand = 0x20; // write J1, read J1 and J2
constexpr uint8_t J2Inputs = 0x0A;    // what the board's J2 inputs read
constexpr double AttrSeconds = 3600;

time_t Started = time(nullptr);

} // namespace

struct OpenFile {
    int board = 0;
    int id = 0; // "#id" in the log
    std::deque<std::vector<uint8_t>> queue;
    std::deque<std::pair<fuse_req_t, size_t>> readers; // blocked reads and their sizes
    fuse_pollhandle* poll = nullptr;
    bool dead = false; // its board was unplugged
};

namespace {

OpenFile* FileOf(fuse_file_info* fi) {
    return reinterpret_cast<OpenFile*>(static_cast<uintptr_t>(fi->fh));
}

int BoardOf(fuse_ino_t ino) {
    return ino >= 2 && ino < 2 + Emu().boards.size() ? int(ino - 2) : -1;
}

struct stat Attributes(fuse_ino_t ino) {
    struct stat st {};
    st.st_ino = ino;
    st.st_atime = st.st_mtime = st.st_ctime = Started;
    if (ino == FUSE_ROOT_ID) {
        st.st_mode = S_IFDIR | 0700;
        st.st_nlink = 2;
    } else {
        const Board& b = Emu().boards[size_t(ino - 2)];
        st.st_mode = S_IFREG | (b.mode & 07777);
        st.st_gid = b.gid;
        st.st_nlink = 1;
    }
    return st;
}

void LogRead(const OpenFile* f, const std::vector<uint8_t>& report, size_t n) {
    if (Logging())
        Log("read %lld %zu %s /dev/hidraw%d #%d", NowNs(), n, Hex(report.data(), n).c_str(), f->board, f->id);
}

// Takes the oldest queued report for a read of `size` bytes; the rest of a longer report is lost, as in hidraw.
void ReplyWithReport(fuse_req_t req, OpenFile* f, std::vector<uint8_t> report, size_t size) {
    const size_t n = std::min(size, report.size());
    LogRead(f, report, n);
    fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()), n);
}

// Queues an input report to every open file of board i, then completes the reads and polls waiting for one.
void InputReport(int i, const std::vector<uint8_t>& report) {
    struct Delivery {
        fuse_req_t req;
        OpenFile* file;
        std::vector<uint8_t> report;
        size_t size;
    };
    std::vector<Delivery> deliveries;
    std::vector<fuse_pollhandle*> wakes;
    if (Logging())
        Log("answer %lld %s /dev/hidraw%d", NowNs(), Hex(report.data(), report.size()).c_str(), i);
    {
        std::lock_guard guard(Emu().lock);
        for (OpenFile* f : Emu().boards[size_t(i)].files) {
            if (f->queue.size() >= QueueLimit) {
                Log("drop %lld /dev/hidraw%d #%d", NowNs(), f->board, f->id);
                continue;
            }
            f->queue.push_back(report);
            while (!f->readers.empty() && !f->queue.empty()) {
                deliveries.push_back(
                    {f->readers.front().first, f, std::move(f->queue.front()), f->readers.front().second});
                f->readers.pop_front();
                f->queue.pop_front();
            }
            if (f->poll)
                wakes.push_back(std::exchange(f->poll, nullptr));
        }
    }
    for (Delivery& d : deliveries)
        ReplyWithReport(d.req, d.file, std::move(d.report), d.size);
    for (fuse_pollhandle* ph : wakes) {
        fuse_lowlevel_notify_poll(ph);
        fuse_pollhandle_destroy(ph);
    }
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    int n = -1;
    char rest = 0;
    bool present = false;
    if (parent == FUSE_ROOT_ID && std::sscanf(name, "hidraw%d%c", &n, &rest) == 1 && n >= 0 &&
        n < int(Emu().boards.size())) {
        std::lock_guard guard(Emu().lock);
        present = Emu().boards[size_t(n)].present;
    }
    if (!present) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param e{};
    e.ino = fuse_ino_t(2 + n);
    e.attr = Attributes(e.ino);
    e.attr_timeout = e.entry_timeout = AttrSeconds;
    fuse_reply_entry(req, &e);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID && BoardOf(ino) < 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat st = Attributes(ino);
    fuse_reply_attr(req, &st, AttrSeconds);
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    const off_t entries = off_t(2 + Emu().boards.size());
    for (off_t k = offset; k < entries; ++k) {
        const std::string name = k == 0 ? "." : k == 1 ? ".." : "hidraw" + std::to_string(k - 2);
        const struct stat st = Attributes(k < 2 ? FUSE_ROOT_ID : fuse_ino_t(k));
        const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st, k + 1);
        if (need > size - used)
            break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const int i = BoardOf(ino);
    if (i < 0) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    auto* f = new OpenFile;
    f->board = i;
    {
        std::lock_guard guard(Emu().lock);
        Board& b = Emu().boards[size_t(i)];
        if (!b.present) {
            delete f;
            fuse_reply_err(req, ENODEV);
            return;
        }
        b.files.push_back(f);
        ++Emu().openFiles;
        f->id = ++Emu().opened;
    }
    fi->fh = reinterpret_cast<uintptr_t>(f);
    fi->direct_io = 1; // every read and write reaches us as the caller made it
    fi->nonseekable = 1;
    Log("open /dev/hidraw%d %lld flags=0x%x #%d", i, NowNs(), unsigned(fi->flags), f->id);
    fuse_reply_open(req, fi);
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    OpenFile* f = FileOf(fi);
    fuse_pollhandle* ph = nullptr;
    {
        std::lock_guard guard(Emu().lock);
        auto& files = Emu().boards[size_t(f->board)].files;
        files.erase(std::remove(files.begin(), files.end(), f), files.end());
        ph = std::exchange(f->poll, nullptr);
    }
    if (ph)
        fuse_pollhandle_destroy(ph);
    Log("close /dev/hidraw%d %lld #%d", f->board, NowNs(), f->id);
    delete f;
    fuse_reply_err(req, 0);
    std::lock_guard guard(Emu().lock);
    --Emu().openFiles;
}

void OnFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(req, 0);
}

// A blocking read interrupted by a signal fails with EINTR (the kernel's hidraw would restart it).
void OnReadInterrupted(fuse_req_t req, void* data) {
    auto* f = static_cast<OpenFile*>(data);
    bool found = false;
    {
        std::lock_guard guard(Emu().lock);
        auto it = std::find_if(f->readers.begin(), f->readers.end(), [&](const auto& r) { return r.first == req; });
        if (it != f->readers.end()) {
            f->readers.erase(it);
            found = true;
        }
    }
    if (found)
        fuse_reply_err(req, EINTR);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
    OpenFile* f = FileOf(fi);
    // Registered before the read becomes visible to other threads, which may complete it at once; an
    // interrupt that came before this finds nothing to end, and the read waits as a restarted one would.
    fuse_req_interrupt_func(req, OnReadInterrupted, f);
    std::unique_lock guard(Emu().lock);
    if (!f->queue.empty()) {
        std::vector<uint8_t> report = std::move(f->queue.front());
        f->queue.pop_front();
        guard.unlock();
        ReplyWithReport(req, f, std::move(report), size);
        return;
    }
    if (f->dead || (fi->flags & O_NONBLOCK)) {
        const int error = f->dead ? EIO : EAGAIN;
        guard.unlock();
        fuse_reply_err(req, error);
        return;
    }
    f->readers.emplace_back(req, size);
}

void OnWrite(fuse_req_t req, fuse_ino_t, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
    OpenFile* f = FileOf(fi);
    const auto* data = reinterpret_cast<const uint8_t*>(buffer);
    bool dead = false;
    bool answers = false;
    {
        std::lock_guard guard(Emu().lock);
        dead = f->dead;
        answers = Emu().boards[size_t(f->board)].answers;
    }
    const int error = dead ? ENODEV : (size < 2 || size > WriteLimit) ? EINVAL : 0;
    if (Logging()) {
        // The time stamp is taken as the write arrives: it is what the benchmarks measure against.
        const long long now = NowNs();
        const std::string hex = Hex(data, std::min(size, LoggedWriteBytes));
        if (error)
            Log("rejected %lld %zu %s /dev/hidraw%d #%d %d", now, size, hex.c_str(), f->board, f->id, error);
        else
            Log("write %lld %zu %s /dev/hidraw%d #%d", now, size, hex.c_str(), f->board, f->id);
    }
    if (error) {
        fuse_reply_err(req, error);
        return;
    }
    // Without report IDs the leading 0 is not sent to the device (usbhid drops it).
    const uint8_t* report = data[0] == 0 ? data + 1 : data;
    const size_t length = data[0] == 0 ? size - 1 : size;
    fuse_reply_write(req, size);
    if (answers && length >= 3 && report[0] == PortCommand) {
        std::vector<uint8_t> answer(AnswerSize, 0);
        answer[0] = PortCommand;
        answer[1] = report[2];
        answer[2] = J2Inputs;
        InputReport(f->board, answer);
    }
}

void OnPoll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
    OpenFile* f = FileOf(fi);
    unsigned events = POLLOUT | POLLWRNORM;
    fuse_pollhandle* old = nullptr;
    {
        std::lock_guard guard(Emu().lock);
        if (!f->queue.empty())
            events |= POLLIN | POLLRDNORM;
        if (f->dead)
            events |= POLLERR | POLLHUP;
        if (ph)
            old = std::exchange(f->poll, ph);
    }
    if (old)
        fuse_pollhandle_destroy(old);
    fuse_reply_poll(req, events);
}

// A string ioctl (HIDIOCGRAWNAME and kin): the string with its 0, cut to the caller's length; returns that length.
int ReplyString(fuse_req_t req, const std::string& text, size_t capacity) {
    const size_t n = std::min(text.size() + 1, capacity);
    fuse_reply_ioctl(req, int(n), text.c_str(), n);
    return int(n);
}

void OnIoctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi, unsigned, const void*, size_t,
             size_t outSize) {
    OpenFile* f = FileOf(fi);
    bool dead = false;
    {
        std::lock_guard guard(Emu().lock);
        dead = f->dead;
    }
    const Board& b = Emu().boards[size_t(f->board)];
    const unsigned nr = _IOC_NR(cmd), dir = _IOC_DIR(cmd);
    const char* name = "unknown";
    int result = 0;
    if (dead) {
        name = "(unplugged)";
        result = -ENODEV;
    } else if (_IOC_TYPE(cmd) != 'H') {
        name = "other";
        result = -EINVAL;
    } else if (cmd == HIDIOCGRDESCSIZE) {
        name = "HIDIOCGRDESCSIZE";
        const int size = int(b.descriptor.size());
        fuse_reply_ioctl(req, 0, &size, sizeof size);
    } else if (cmd == HIDIOCGRDESC) {
        // The caller's size field cannot be read through FUSE's restricted ioctls, so the whole descriptor goes
        // back, with its length as the size: what callers ask for after HIDIOCGRDESCSIZE.
        name = "HIDIOCGRDESC";
        std::vector<uint8_t> out(sizeof(uint32_t) + b.descriptor.size());
        const uint32_t size = uint32_t(b.descriptor.size());
        std::memcpy(out.data(), &size, sizeof size);
        std::copy(b.descriptor.begin(), b.descriptor.end(), out.begin() + sizeof size);
        fuse_reply_ioctl(req, 0, out.data(), out.size());
    } else if (cmd == HIDIOCGRAWINFO) {
        name = "HIDIOCGRAWINFO";
        const hidraw_devinfo info{3 /* BUS_USB */, int16_t(b.vid), int16_t(b.pid)};
        fuse_reply_ioctl(req, 0, &info, sizeof info);
    } else if (dir == _IOC_READ && (nr == 0x04 || nr == 0x05 || nr == 0x08)) {
        name = nr == 0x04 ? "HIDIOCGRAWNAME" : nr == 0x05 ? "HIDIOCGRAWPHYS" : "HIDIOCGRAWUNIQ";
        result = ReplyString(req, nr == 0x04 ? b.name : nr == 0x05 ? b.phys : b.serial, outSize);
    } else if (dir == (_IOC_READ | _IOC_WRITE) && nr >= 0x06 && nr <= 0x0C && nr != 0x08) {
        // Feature, input and output report requests: this board has no such reports and stalls them.
        static const char* const names[] = {"HIDIOCSFEATURE", "HIDIOCGFEATURE", "", "HIDIOCSINPUT", "HIDIOCGINPUT",
                                            "HIDIOCSOUTPUT",  "HIDIOCGOUTPUT"};
        name = names[nr - 0x06];
        result = -EPIPE;
    } else {
        result = -ENOTTY;
    }
    if (result < 0)
        fuse_reply_err(req, -result);
    Log("ioctl %lld %s %d /dev/hidraw%d #%d", NowNs(), name, result, f->board, f->id);
}

const fuse_lowlevel_ops Operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = OnLookup;
    ops.getattr = OnGetattr;
    ops.readdir = OnReaddir;
    ops.open = OnOpen;
    ops.read = OnRead;
    ops.write = OnWrite;
    ops.flush = OnFlush;
    ops.release = OnRelease;
    ops.ioctl = OnIoctl;
    ops.poll = OnPoll;
    return ops;
}();

void* Serve(void* session) {
    fuse_session_loop(static_cast<fuse_session*>(session));
    return nullptr;
}

} // namespace

fuse_session* ServeNodes() {
    const char* argv[] = {"hidemu", "-o", "allow_other,default_permissions,fsname=hidemu,subtype=hidraw", nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    fuse_session* session = fuse_session_new(&args, &Operations, sizeof Operations, nullptr);
    if (!session || fuse_session_mount(session, NodeMount) != 0)
        Die("FUSE mount on %s", NodeMount);
    // Signals are for the main thread, which passes them on to the program.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Serve, session) != 0)
        Die("FUSE thread");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return session;
}

void KillOpenFiles(int i) {
    std::vector<fuse_req_t> reads;
    std::vector<fuse_pollhandle*> wakes;
    {
        std::lock_guard guard(Emu().lock);
        // They stay open: reads take what was queued, then fail with EIO; writes and ioctls with ENODEV.
        for (OpenFile* f : std::exchange(Emu().boards[size_t(i)].files, {})) {
            f->dead = true;
            for (const auto& r : f->readers)
                reads.push_back(r.first);
            f->readers.clear();
            if (f->poll)
                wakes.push_back(std::exchange(f->poll, nullptr));
        }
    }
    for (fuse_req_t req : reads)
        fuse_reply_err(req, EIO);
    for (fuse_pollhandle* ph : wakes) {
        fuse_lowlevel_notify_poll(ph);
        fuse_pollhandle_destroy(ph);
    }
}

} // namespace hidemu
