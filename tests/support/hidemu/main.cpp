// SPDX-License-Identifier: MIT
// hidemu: runs a program against emulated USB HID devices, so that the real hidapi (hidraw backend) and libudev
// go their whole way, enumeration, open, write, poll, read, the descriptor ioctls and hot-plug events, on a
// machine where no HID device can exist (no uhid, no USB gadget).
//
//   hidemu [--log FILE] [--timeout SEC] [--control FIFO] [--netns] [--user UID:GID]
//          --device VID:PID [device options] [--device ...] -- PROGRAM [ARGS...]
//
// Device options apply to the --device before them: --product S, --manufacturer S, --serial S, --bcd HEX,
// --rdesc HEX (the report descriptor; default: vendor page FF00, usage 1, 64-byte input and output reports
// without IDs), --mode OCTAL and --gid GID (of the node; default 0600, group 0), --silent (never answers),
// --unplugged (absent until plugged in). The devices become /dev/hidraw0, /dev/hidraw1, ... in order.
//
// Needs root and /dev/fuse. In a mount namespace of its own (every mount private, nothing seen by the host):
//  - /dev is a tmpfs with the real nodes but no real hidraw ones; each /dev/hidrawN is a file of hidemu's FUSE
//    file system, which behaves as the kernel's hidraw node does (see HidrawFs.cpp);
//  - /run holds the real entries and an empty /run/udev/control, which tells libudev that udev runs;
//  - /sys holds the real sysfs, but for a USB host controller of hidemu's own (/sys/devices/hidemu) with each
//    device as USB device, interface, HID device (uevent, report_descriptor) and hidraw node, linked from
//    /sys/class/hidraw, /sys/bus/hid, /sys/bus/usb and /sys/dev/char as the kernel links them;
//  - the program gets SYSTEMD_DEVICE_VERIFY_SYSFS=0, libudev's own switch to read a sysfs-like tree that is not
//    sysfs.
// With --netns also a network namespace of its own, loopback up; a client reaches the program by entering
// /proc/<hidemu's pid>/ns/net.
//
// The nodes: each open file has its own queue of input reports (63; newer ones dropped when full); read blocks,
// or fails with EAGAIN under O_NONBLOCK; poll gives POLLIN with a report queued and always POLLOUT; a write of
// fewer than 2 or more than 16384 bytes fails with EINVAL; HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO,
// HIDIOCGRAWNAME, HIDIOCGRAWPHYS and HIDIOCGRAWUNIQ answer as the kernel does; feature, input and output report
// requests fail with EPIPE. Unplugged, an open file reads what was queued, then EIO; writes and ioctls fail with
// ENODEV; poll adds POLLERR and POLLHUP. Unlike a kernel node: a regular file (fstat gives no device number, so
// hidapi's getters on an open handle fail), a blocking read interrupted by a signal fails with EINTR, and a
// write completes at once (no USB frame).
//
// The board: a written report (its leading 0 dropped when it has no report ID) that starts with command 0x20,
// 0x01, J1 is answered with the 64-byte input report 20 J1 0A 00..., queued to every open file of the device.
//
// Hot-plug: lines "unplug N" and "plug N" on the --control FIFO take device N away (open files turn dead, the
// node and sysfs entries go) or bring it back (a new HID device number), then send the udev "remove" or "add"
// event of its hidraw node the way udevd sends them to libudev monitors. They are sent only with --netns, where
// nobody but the program hears them; without it every monitor on the host would take them for real.
//
// The program runs as a child, as UID:GID with --user (then a node of mode 0600 denies it, as a missing udev rule
// does). SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2 are passed on to it; its exit status becomes
// hidemu's (a signal that ended it is raised again); it dies with hidemu, hidemu gets SIGTERM when its own parent
// dies, and after --timeout seconds (default 600) the program is killed and hidemu exits with 124. A fault in
// setting up exits with 125.
//
// --log FILE gets one line per event, time stamps in CLOCK_MONOTONIC nanoseconds, #H the open file (numbered
// from 1 in the order of opening):
//   ready NS devices=N netns=0|1          open PATH NS flags=0xF #H            close PATH NS #H
//   write NS LEN HEX PATH #H              rejected NS LEN HEX PATH #H ERRNO     answer NS HEX PATH
//   read NS LEN HEX PATH #H               drop NS PATH #H                      ioctl NS NAME RESULT PATH #H
//   unplug NS PATH    plug NS PATH        uevent NS ACTION SENT|skipped PATH   control NS bad-command
//   exit NS status=CODE|signalN|timeout
// A write's time stamp is taken as it reaches hidemu.
//
// For example, the server against one board, unplugged and plugged back by hand:
//   mkfifo ctl
//   hidemu --log hid.log --netns --control ctl --device 1352:0120 --product USB-IO2.0 -- QzControlServer &
//   echo "unplug 0" >ctl; echo "plug 0" >ctl

#include "Hidemu.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace hidemu {

namespace {

FILE* LogFile = nullptr;
std::mutex LogLock;

} // namespace

State& Emu() {
    static State state;
    return state;
}

long long NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool Logging() {
    return LogFile != nullptr;
}

void Log(const char* format, ...) {
    if (!LogFile)
        return;
    va_list ap;
    va_start(ap, format);
    {
        std::lock_guard guard(LogLock);
        std::vfprintf(LogFile, format, ap);
        std::fputc('\n', LogFile);
        // Line by line: readers follow the file while the program runs.
        std::fflush(LogFile);
    }
    va_end(ap);
}

std::string Hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text(2 * size, '0');
    for (size_t k = 0; k < size; ++k) {
        text[2 * k] = digits[data[k] >> 4];
        text[2 * k + 1] = digits[data[k] & 15];
    }
    return text;
}

void Die(const char* format, ...) {
    const int error = errno;
    va_list ap;
    va_start(ap, format);
    std::fputs("hidemu: ", stderr);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    if (error)
        std::fprintf(stderr, ": %s", std::strerror(error));
    std::fputc('\n', stderr);
    std::_Exit(125);
}

} // namespace hidemu

using namespace hidemu;

namespace {

constexpr int SetupFailed = 125;
constexpr int TimedOut = 124;

// Vendor page FF00, usage 1: one collection with a 64-byte input and a 64-byte output report, no report IDs.
const std::vector<uint8_t> BoardDescriptor = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00,
                                              0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                              0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xc0};

volatile pid_t ChildPid = 0;
volatile sig_atomic_t TimeIsUp = 0;

struct Options {
    const char* log = nullptr;
    const char* control = nullptr;
    int timeout = 600;
    bool netns = false;
    long uid = -1, gid = -1;
    char** program = nullptr;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "hidemu: %s\n"
                 "usage: hidemu [--log FILE] [--timeout SEC] [--control FIFO] [--netns] [--user UID:GID]\n"
                 "              --device VID:PID [--product S] [--manufacturer S] [--serial S] [--bcd HEX]\n"
                 "              [--rdesc HEX] [--mode OCTAL] [--gid GID] [--silent] [--unplugged]\n"
                 "              [--device ...] -- PROGRAM [ARGS...]\n",
                 why);
    std::exit(SetupFailed);
}

// Hex bytes, optionally separated by spaces, colons or commas.
bool ParseHex(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    for (const char* p = text; *p;) {
        if (*p == ' ' || *p == ':' || *p == ',') {
            ++p;
            continue;
        }
        unsigned value = 0;
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) || !std::isxdigit(static_cast<unsigned char>(p[1])) ||
            std::sscanf(p, "%2x", &value) != 1)
            return false;
        out.push_back(uint8_t(value));
        p += 2;
    }
    return !out.empty() && out.size() <= 4096; // HID_MAX_DESCRIPTOR_SIZE
}

bool ParseNumber(const char* text, int base, unsigned long max, unsigned& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, base);
    if (errno || end == text || *end || value > max)
        return false;
    out = unsigned(value);
    return true;
}

Options Parse(int argc, char** argv) {
    Options o;
    auto& boards = Emu().boards;
    int k = 1;
    for (; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--") {
            ++k;
            break;
        }
        Board* b = boards.empty() ? nullptr : &boards.back();
        if (a == "--netns") {
            o.netns = true;
            continue;
        }
        if (a == "--silent" || a == "--unplugged") {
            if (!b)
                Usage((a + " before any --device").c_str());
            (a == "--silent" ? b->answers : b->startsPlugged) = false;
            continue;
        }
        if (k + 1 >= argc)
            Usage((a + " needs a value").c_str());
        const char* v = argv[++k];
        unsigned number = 0;
        if (a == "--log") {
            o.log = v;
        } else if (a == "--control") {
            o.control = v;
        } else if (a == "--timeout") {
            if (!ParseNumber(v, 10, 1000000, number))
                Usage("--timeout needs seconds");
            o.timeout = int(number);
        } else if (a == "--user") {
            if (std::sscanf(v, "%ld:%ld", &o.uid, &o.gid) != 2 || o.uid < 0 || o.gid < 0)
                Usage("--user needs UID:GID");
        } else if (a == "--device") {
            if (boards.size() == MaxBoards)
                Usage("too many devices");
            Board board;
            unsigned vid = 0, pid = 0;
            char rest = 0;
            if (std::sscanf(v, "%x:%x%c", &vid, &pid, &rest) != 2 || vid > 0xffff || pid > 0xffff)
                Usage("--device needs VID:PID in hex");
            board.vid = vid;
            board.pid = pid;
            board.descriptor = BoardDescriptor;
            boards.push_back(std::move(board));
        } else if (!b) {
            Usage((a + " before any --device").c_str());
        } else if (a == "--product") {
            b->product = v;
        } else if (a == "--manufacturer") {
            b->manufacturer = v;
        } else if (a == "--serial") {
            b->serial = v;
        } else if (a == "--bcd") {
            if (!ParseNumber(v, 16, 0xffff, b->bcd))
                Usage("--bcd needs a hex number");
        } else if (a == "--mode") {
            if (!ParseNumber(v, 8, 07777, b->mode))
                Usage("--mode needs an octal mode");
        } else if (a == "--gid") {
            if (!ParseNumber(v, 10, 0xfffffffe, b->gid))
                Usage("--gid needs a group number");
        } else if (a == "--rdesc") {
            if (!ParseHex(v, b->descriptor))
                Usage("--rdesc needs 1 to 4096 hex bytes");
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    if (boards.empty())
        Usage("no --device");
    if (k >= argc)
        Usage("no program");
    o.program = argv + k;
    return o;
}

// The names usbhid gives: manufacturer and product, or "HID vvvv:pppp" without either; phys by port.
void NameBoards() {
    auto& boards = Emu().boards;
    for (size_t k = 0; k < boards.size(); ++k) {
        Board& b = boards[k];
        b.name = b.manufacturer + (!b.manufacturer.empty() && !b.product.empty() ? " " : "") + b.product;
        if (b.name.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "HID %04x:%04x", b.vid, b.pid);
            b.name = name;
        }
        b.phys = "usb-hidemu_hcd.0-" + std::to_string(k + 1) + "/input0";
    }
}

void FindHidrawMajor() {
    FILE* devices = std::fopen("/proc/devices", "re");
    if (!devices)
        return;
    char line[128], name[64];
    unsigned major = 0;
    while (std::fgets(line, sizeof line, devices))
        if (std::sscanf(line, "%u %63s", &major, name) == 2 && !std::strcmp(name, "hidraw"))
            Emu().hidrawMajor = major;
    std::fclose(devices);
}

void NetworkOfItsOwn() {
    if (::unshare(CLONE_NEWNET) < 0)
        Die("unshare(CLONE_NEWNET)");
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) < 0)
        Die("loopback flags");
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(s, SIOCSIFFLAGS, &request) < 0)
        Die("loopback up");
    ::close(s);
    // Events sent in this namespace reach nobody outside it.
    OpenUeventSocket();
}

void PassOn(int signal) {
    if (ChildPid > 0)
        ::kill(ChildPid, signal);
}

void OnAlarm(int) {
    TimeIsUp = 1;
    if (ChildPid > 0)
        ::kill(ChildPid, SIGKILL);
}

pid_t StartProgram(const Options& o) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        Die("fork");
    if (pid > 0)
        return pid;
    if (o.uid >= 0 && (::setgroups(0, nullptr) < 0 || ::setgid(gid_t(o.gid)) < 0 || ::setuid(uid_t(o.uid)) < 0)) {
        std::fprintf(stderr, "hidemu: cannot become %ld:%ld: %s\n", o.uid, o.gid, std::strerror(errno));
        std::_Exit(SetupFailed);
    }
    // Set after the change of user, which clears it; the check covers a parent that died before it was set.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        std::_Exit(SetupFailed);
    ::execvp(o.program[0], o.program);
    std::fprintf(stderr, "hidemu: exec %s: %s\n", o.program[0], std::strerror(errno));
    std::_Exit(127);
}

// The program's end becomes hidemu's, once the nodes' last releases (asynchronous in FUSE) are in the log.
[[noreturn]] void EndLike(int status) {
    for (int k = 0; k < 50; ++k) {
        {
            std::lock_guard guard(Emu().lock);
            if (Emu().openFiles == 0)
                break;
        }
        ::usleep(10000);
    }
    if (TimeIsUp) {
        Log("exit %lld status=timeout", NowNs());
        std::fprintf(stderr, "hidemu: time limit reached, program killed\n");
        std::_Exit(TimedOut);
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        Log("exit %lld status=signal%d", NowNs(), signal);
        ::prctl(PR_SET_DUMPABLE, 0); // no core of hidemu for the program's crash
        std::signal(signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal);
        std::_Exit(128 + signal);
    }
    Log("exit %lld status=%d", NowNs(), WEXITSTATUS(status));
    std::_Exit(WEXITSTATUS(status));
}

} // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    errno = 0;
    if (::geteuid() != 0)
        Die("needs root (mount namespace, tmpfs, FUSE)");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        Die("needs /dev/fuse");
    // Ends with whoever started it, passing the SIGTERM on to the program.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    NameBoards();
    FindHidrawMajor();
    if (o.log && !(LogFile = std::fopen(o.log, "ae")))
        Die("open %s", o.log);
    int control = -1;
    // Opened for reading and writing, so that writers coming and going never bring an end of file.
    if (o.control && (control = ::open(o.control, O_RDWR | O_CLOEXEC)) < 0)
        Die("open %s", o.control);

    if (::unshare(CLONE_NEWNS) < 0)
        Die("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        Die("make the mounts private");
    if (o.netns)
        NetworkOfItsOwn();
    BuildWorld();
    ServeNodes();
    // Present from the start: no plug in the log and no event, as for a device plugged in before boot.
    for (size_t k = 0; k < Emu().boards.size(); ++k) {
        if (!Emu().boards[k].startsPlugged)
            continue;
        {
            std::lock_guard guard(Emu().lock);
            Emu().boards[k].present = true;
        }
        AddBoardTree(int(k));
        AddNode(int(k));
    }
    ::setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
    if (control >= 0)
        ServeControl(control);
    Log("ready %lld devices=%zu netns=%d", NowNs(), Emu().boards.size(), o.netns ? 1 : 0);

    ChildPid = StartProgram(o);
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    action.sa_handler = PassOn;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        ::sigaction(signal, &action, nullptr);
    action.sa_handler = OnAlarm;
    ::sigaction(SIGALRM, &action, nullptr);
    if (o.timeout > 0)
        ::alarm(unsigned(o.timeout));
    int status = 0;
    while (::waitpid(ChildPid, &status, 0) < 0)
        if (errno != EINTR)
            Die("waitpid");
    ::alarm(0);
    EndLike(status);
}
