// SPDX-License-Identifier: MIT
// Runs inside hidemu for its self-test (tst_hidemu): checks with the real hidapi, libudev and system calls that
// the emulated boards look and behave as the kernel's hidraw devices do. One line per check, "N/M checks hold"
// last; exit status 0 only when all hold.
//
//   hidemu_probe board | boards | descriptor HEX | hotplug FIFO | late FIFO | denied | allowed

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Every Check in a run adds to these two counters, and Finish reports them. Each mode function
// must therefore send all of its results through Check, or the final count is wrong.
int Passed = 0, Total = 0;

// Returns `ok` so that a caller can stop when a check its later steps depend on fails. Flushing
// after each line writes every result out even if the probe later hangs or dies.
bool Check(bool ok, const char* what) {
    ++Total;
    Passed += ok;
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    std::fflush(stdout);
    return ok;
}

// Gives 1 if any check failed and 0 otherwise. main keeps 2 for a usage error or a failed
// hid_init, so the caller can tell those apart.
int Finish() {
    std::printf("%d/%d checks hold\n", Passed, Total);
    return Passed == Total ? 0 : 1;
}

using Bytes = std::vector<unsigned char>;

// The IDs the single-board modes expect the emulated board to report. Paths filters by them.
constexpr unsigned short BoardVid = 0x1352, BoardPid = 0x0120;

// The 65-byte port write the program sends: no report ID, command 20 01 J1.
Bytes PortWrite(unsigned char j1) {
    // Byte 0 is report ID 0, so the command takes bytes 1 to 3 and the remaining 61 bytes are
    // zero. With J1 0x5A the report is 00 20 01 5A 00….
    Bytes report(65, 0);
    report[1] = 0x20;
    report[2] = 0x01;
    report[3] = j1;
    return report;
}

// The answer arrives without a report ID, so it starts at index 0 and must fill all 64 bytes. With
// J1 0x5A it reads 20 5A 0A 00…. Anything shorter, including a timeout's 0 or an error's -1,
// fails.
bool IsAnswer(const Bytes& in, int n, unsigned char j1) {
    return n == 64 && in[0] == 0x20 && in[1] == j1 && in[2] == 0x0A && in[3] == 0;
}

// Writes a port command through `h` and reads the board's answer to it.
bool RoundTrip(hid_device* h, unsigned char j1) {
    // A short or failed write returns false at once. Otherwise the read waits up to 2000 ms, and a
    // timeout fails in IsAnswer.
    const Bytes out = PortWrite(j1);
    if (hid_write(h, out.data(), out.size()) != int(out.size()))
        return false;
    Bytes in(64);
    return IsAnswer(in, hid_read_timeout(h, in.data(), in.size(), 2000), j1);
}

// A vid or pid of 0 matches any device. The paths keep hidapi's enumeration order, and Boards
// compares that order exactly.
std::vector<std::string> Paths(unsigned short vid = 0, unsigned short pid = 0) {
    std::vector<std::string> paths;
    hid_device_info* all = hid_enumerate(vid, pid);
    for (hid_device_info* d = all; d; d = d->next)
        paths.emplace_back(d->path);
    hid_free_enumeration(all);
    return paths;
}

// Returns an empty string when the file cannot be opened, so a later comparison fails instead of
// throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const char* path) {
    return ::access(path, F_OK) == 0;
}

// O_NONBLOCK makes the open fail rather than block when nothing has the FIFO open for reading. A
// missing reader then shows as a failed check, not a hang. The command gets a trailing newline.
bool Control(const char* fifo, const char* line) {
    const int fd = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = std::string(line) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// `context` is declared first, so it is built before `monitor`, which needs it. Either one stays
// null if its creation fails.
struct Monitor {
    udev* context = udev_new();
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;

    // Receiving is enabled here, so hidraw events from later plugs wait in the socket until Next
    // is called.
    Monitor() {
        if (monitor) {
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
            udev_monitor_enable_receiving(monitor);
        }
    }
    ~Monitor() {
        udev_monitor_unref(monitor);
        udev_unref(context);
    }

    // The next event as "ACTION DEVNODE SUBSYSTEM", or empty after `ms` without one.
    std::string Next(int ms = 5000) {
        // Returns empty when there is no monitor, when `ms` pass without an event, or when no
        // device can be received. Callers compare the text, so any of these fails their check. A
        // missing field appears as "(null)".
        if (!monitor)
            return {};
        pollfd p{udev_monitor_get_fd(monitor), POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return {};
        udev_device* d = udev_monitor_receive_device(monitor);
        if (!d)
            return {};
        const auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
        const std::string event = text(udev_device_get_action(d)) + " " + text(udev_device_get_devnode(d)) + " " +
                                  text(udev_device_get_subsystem(d));
        udev_device_unref(d);
        return event;
    }
};

// Expects exactly one board at hidraw0. Handle `h` stays open across the round-trip, timeout,
// second-handle and ioctl checks, and `fd` is a separate open file next to it.
int Board() {
    hid_device_info* all = hid_enumerate(0, 0);
    const hid_device_info* d = all;
    Check(d && !d->next, "hid_enumerate(0, 0) lists the one board");
    if (!d)
        return Finish();
    Check(std::string(d->path) == "/dev/hidraw0", "at /dev/hidraw0");
    Check(d->vendor_id == BoardVid && d->product_id == BoardPid, "vendor and product IDs from the HID device");
    Check(d->product_string && std::wstring(d->product_string) == L"USB-IO2.0" && d->manufacturer_string &&
              std::wstring(d->manufacturer_string) == L"Km2Net" && d->serial_number &&
              std::wstring(d->serial_number) == L"A1",
          "product, manufacturer and serial strings from the USB device");
    Check(d->release_number == 0x0203, "release number from bcdDevice");
    Check(d->usage_page == 0xFF00 && d->usage == 0x0001, "usage page FF00, usage 1 from the report descriptor");
    Check(d->bus_type == HID_API_BUS_USB && d->interface_number == 0, "a USB device, interface 0");
    hid_free_enumeration(all);
    // 0x0120 ^ 0xFFFF is 0xFEDF, which differs in every bit. An enumeration that ignored the
    // product ID would still list the board and fail this check.
    Check(Paths(BoardVid, BoardPid).size() == 1 && Paths(BoardVid, BoardPid ^ 0xFFFF).empty(),
          "hid_enumerate by IDs finds it, and nothing with another product ID");

    hid_device* h = hid_open_path("/dev/hidraw0");
    if (!Check(h != nullptr, "hid_open_path opens it"))
        return Finish();
    Check(RoundTrip(h, 0x5A), "a port write is answered with 20 J1 0A 00...");
    Bytes in(64);
    // The read must return 0 and take at least 90 ms of its 100 ms. This shows it waited instead
    // of returning at once.
    const auto t0 = std::chrono::steady_clock::now();
    const int none = hid_read_timeout(h, in.data(), in.size(), 100);
    const auto waited = std::chrono::steady_clock::now() - t0;
    Check(none == 0 && waited >= std::chrono::milliseconds(90), "with nothing queued, a read times out (poll waits)");
    hid_set_nonblocking(h, 1);
    Check(hid_read(h, in.data(), in.size()) == 0, "a non-blocking read with nothing queued returns 0");
    hid_set_nonblocking(h, 0);

    // Both handles are open before the write, so the answer to 0x81 has to be queued once in each.
    hid_device* h2 = hid_open_path("/dev/hidraw0");
    const Bytes out = PortWrite(0x81);
    Check(h2 && hid_write(h, out.data(), out.size()) == 65, "a second handle opens, the first writes");
    const int n1 = hid_read_timeout(h, in.data(), in.size(), 2000);
    const bool first = IsAnswer(in, n1, 0x81);
    const int n2 = h2 ? hid_read_timeout(h2, in.data(), in.size(), 2000) : -1;
    Check(first && IsAnswer(in, n2, 0x81), "each handle reads its own copy of the answer");
    if (h2) {
        // Written through h2 but read through h. This passes only if answers reach every open
        // handle, and the blocking hid_read has to wait for it.
        const Bytes again = PortWrite(0x03);
        hid_write(h2, again.data(), again.size());
        Check(IsAnswer(in, hid_read(h, in.data(), in.size()), 0x03), "a blocking read waits for the next answer");
        hid_close(h2);
    }
    // One byte is only the report ID with no data.
    Check(hid_write(h, out.data(), 1) == -1, "a 1-byte write fails, as hidraw's does");
    Check(hid_get_feature_report(h, in.data(), in.size()) == -1, "a feature report request fails (none exist)");

    const int fd = ::open("/dev/hidraw0", O_RDWR);
    int size = 0;
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    hidraw_devinfo info{};
    char name[256] = "", phys[256] = "", uniq[256] = "";
    // 27 is the length this board's descriptor is expected to have. The ioctl struct holds a fixed
    // buffer of HID_MAX_DESCRIPTOR_SIZE bytes, which is why it is allocated on the heap.
    Check(fd >= 0 && ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size == 27, "HIDIOCGRDESCSIZE: 27");
    // HIDIOCGRDESC copies `size` bytes, so the size must be set before that call.
    descriptor->size = unsigned(size);
    const std::string sysfs = ReadFile("/sys/class/hidraw/hidraw0/device/report_descriptor");
    Check(::ioctl(fd, HIDIOCGRDESC, descriptor.get()) == 0 && sysfs.size() == 27 &&
              std::memcmp(descriptor->value, sysfs.data(), 27) == 0 && descriptor->value[0] == 0x06,
          "HIDIOCGRDESC: the descriptor that sysfs shows");
    Check(::ioctl(fd, HIDIOCGRAWINFO, &info) == 0 && info.bustype == 3 && (unsigned short)info.vendor == BoardVid &&
              (unsigned short)info.product == BoardPid,
          "HIDIOCGRAWINFO: bus USB and the IDs");
    // The result counts the terminating zero: a 16-character name gives 17.
    Check(::ioctl(fd, HIDIOCGRAWNAME(sizeof name), name) == int(std::strlen("Km2Net USB-IO2.0") + 1) &&
              std::string(name) == "Km2Net USB-IO2.0",
          "HIDIOCGRAWNAME: manufacturer and product, with its length");
    Check(::ioctl(fd, HIDIOCGRAWPHYS(sizeof phys), phys) == int(std::strlen(phys) + 1) &&
              std::string(phys).find("input0") != std::string::npos,
          "HIDIOCGRAWPHYS: the USB path of interface 0");
    // "A1" plus its zero gives 3.
    Check(::ioctl(fd, HIDIOCGRAWUNIQ(sizeof uniq), uniq) == 3 && std::string(uniq) == "A1",
          "HIDIOCGRAWUNIQ: the serial");
    // With a 4-byte buffer the call returns 4, the cut length, not the full one.
    Check(::ioctl(fd, HIDIOCGRAWNAME(4), name) == 4, "HIDIOCGRAWNAME(4): cut to 4 bytes");
    errno = 0;
    Check(::ioctl(fd, HIDIOCSFEATURE(2), in.data()) == -1 && errno == EPIPE, "HIDIOCSFEATURE: EPIPE");
    errno = 0;
    // 0x7f is not a hidraw request number, so the call should fail with ENOTTY.
    Check(::ioctl(fd, _IOR('H', 0x7f, int), &size) == -1 && errno == ENOTTY, "an unknown hidraw ioctl: ENOTTY");

    // A short read takes one report and loses its rest, as hidraw's does.
    hid_write(h, out.data(), out.size());
    // `fd` was opened after the earlier answers, so this 0x81 answer is the only report queued in
    // it. The hid_read drains only h's copy.
    hid_read_timeout(h, in.data(), in.size(), 2000);
    Bytes piece(10);
    pollfd p{fd, POLLIN, 0};
    // POLLOUT was not asked for, so it must not appear in revents.
    Check(::poll(&p, 1, 2000) == 1 && (p.revents & POLLIN) && (p.revents & POLLOUT) == 0,
          "poll asked for input: POLLIN once the answer is queued");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Reads 10 of the 64 bytes. piece[1] holds the echoed J1, 0x81, and the other 54 bytes are
    // dropped with the report.
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    errno = 0;
    Check(got == 10 && piece[1] == 0x81 && ::read(fd, in.data(), in.size()) == -1 && errno == EAGAIN,
          "a 10-byte read takes 10 bytes of the report, then nothing is left: EAGAIN");
    errno = 0;
    // 16385 is one byte over the 16384 limit.
    Check(::write(fd, out.data(), 16385) == -1 && errno == EINVAL, "a write over 16384 bytes: EINVAL");
    ::close(fd);
    hid_close(h);
    return Finish();
}

// Devices: a silent receiver, then two boards.
int Boards() {
    // Expects the receiver at hidraw0 and the two boards at hidraw1 and hidraw2.
    const std::vector<std::string> all = Paths();
    Check(all.size() == 3, "hid_enumerate lists the three devices");
    Check(Paths(BoardVid, BoardPid) == std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2"},
          "the two boards at hidraw1 and hidraw2, in order");
    Check(Paths(0x046d, 0xc52b) == std::vector<std::string>{"/dev/hidraw0"}, "the receiver at hidraw0");
    hid_device* boards[2] = {hid_open_path("/dev/hidraw1"), hid_open_path("/dev/hidraw2")};
    hid_device* receiver = hid_open_path("/dev/hidraw0");
    if (!Check(boards[0] && boards[1] && receiver, "all three open"))
        return Finish();
    Check(RoundTrip(boards[1], 0x22), "the second board answers its own write");
    Bytes in(64);
    // A 0 after 200 ms shows that board 2's answer was not queued on board 1's handle.
    Check(hid_read_timeout(boards[0], in.data(), in.size(), 200) == 0, "the first board did not hear it");
    Check(RoundTrip(boards[0], 0x11), "the first board answers its own write");
    const Bytes out = PortWrite(0x33);
    // The receiver accepts all 65 bytes, but nothing arrives within 300 ms.
    Check(hid_write(receiver, out.data(), out.size()) == 65 &&
              hid_read_timeout(receiver, in.data(), in.size(), 300) == 0,
          "the silent device takes a write and never answers");
    for (hid_device* h : {boards[0], boards[1], receiver})
        hid_close(h);
    return Finish();
}

// Takes digit pairs: "0660FF" gives 06 60 FF. A trailing odd digit is ignored, and a non-hex pair
// makes stoul throw. Only the first enumerated device is checked for the usage page.
int Descriptor(const char* hex) {
    Bytes expected;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        expected.push_back((unsigned char)std::stoul(std::string(p, 2), nullptr, 16));
    hid_device_info* all = hid_enumerate(0, 0);
    Check(all && all->usage_page == 0xFF60 && all->usage == 0x0061, "hidapi finds usage page FF60, usage 61");
    hid_free_enumeration(all);
    const std::string sysfs = ReadFile("/sys/class/hidraw/hidraw0/device/report_descriptor");
    Check(Bytes(sysfs.begin(), sysfs.end()) == expected, "sysfs shows the descriptor as given");
    const int fd = ::open("/dev/hidraw0", O_RDWR);
    int size = 0;
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    Check(fd >= 0 && ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size == int(expected.size()),
          "HIDIOCGRDESCSIZE gives its length");
    descriptor->size = unsigned(size);
    Check(::ioctl(fd, HIDIOCGRDESC, descriptor.get()) == 0 &&
              Bytes(descriptor->value, descriptor->value + expected.size()) == expected,
          "HIDIOCGRDESC gives it");
    ::close(fd);
    return Finish();
}

int Hotplug(const char* fifo) {
    Monitor monitor;
    Check(monitor.monitor != nullptr, "a udev monitor listens (udev's control file is there)");
    // Read before the unplug, so the re-plugged device's uevent can be compared with it.
    const std::string hidBefore = ReadFile("/sys/class/hidraw/hidraw0/device/uevent");
    hid_device* h = hid_open_path("/dev/hidraw0");
    const int fd = ::open("/dev/hidraw0", O_RDWR);
    if (!Check(h && fd >= 0, "the board opens twice"))
        return Finish();
    // The round trip drains h's copy of the answer but not fd's, and that copy is read after the
    // unplug.
    Check(RoundTrip(h, 0x01), "and answers");
    // The same answer waits in the second open file.

    Check(Control(fifo, "unplug 0"), "unplug 0 written to the control FIFO");
    Check(monitor.Next() == "remove /dev/hidraw0 hidraw", "the monitor hears remove of /dev/hidraw0");
    Check(!Exists("/dev/hidraw0") && !Exists("/sys/class/hidraw/hidraw0") && !Exists("/sys/bus/usb/devices/1-1"),
          "the node and its sysfs entries are gone");
    Check(Paths().empty(), "hid_enumerate finds nothing");
    pollfd p{fd, POLLIN, 0};
    // After the unplug, one poll must report the data still queued together with POLLERR and
    // POLLHUP.
    Check(::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLERR | POLLHUP)) == (POLLIN | POLLERR | POLLHUP),
          "poll on the open file: the queued answer, POLLERR and POLLHUP");
    Bytes in(64);
    // in[1] is the echoed J1 from the round trip above, 0x01.
    Check(::read(fd, in.data(), in.size()) == 64 && in[1] == 0x01, "the queued answer can still be read");
    errno = 0;
    Check(::read(fd, in.data(), in.size()) == -1 && errno == EIO, "then a read fails with EIO");
    const Bytes out = PortWrite(0x02);
    errno = 0;
    Check(::write(fd, out.data(), out.size()) == -1 && errno == ENODEV, "a write fails with ENODEV");
    hidraw_devinfo info{};
    errno = 0;
    Check(::ioctl(fd, HIDIOCGRAWINFO, &info) == -1 && errno == ENODEV, "an ioctl fails with ENODEV");
    Check(hid_read_timeout(h, in.data(), in.size(), 1000) == -1, "hidapi's read on the old handle fails");
    ::close(fd);
    hid_close(h);

    Check(Control(fifo, "plug 0"), "plug 0 written to the control FIFO");
    Check(monitor.Next() == "add /dev/hidraw0 hidraw", "the monitor hears add of /dev/hidraw0");
    Check(Paths(BoardVid, BoardPid) == std::vector<std::string>{"/dev/hidraw0"}, "hid_enumerate finds it again");
    const std::string hidAfter = ReadFile("/sys/class/hidraw/hidraw0/device/uevent");
    char link[512] = "";
    const ssize_t n = ::readlink("/sys/class/hidraw/hidraw0/device", link, sizeof link - 1);
    // Each plug gives the HID device a new number, so the first plug's .0001 becomes .0002 after
    // the re-plug. The uevent text must still match.
    Check(n > 0 && std::string(link, size_t(n)).ends_with(".0002") && hidAfter == hidBefore,
          "as a new HID device (0003:1352:0120.0002) with the same properties");
    h = hid_open_path("/dev/hidraw0");
    Check(h && RoundTrip(h, 0x7e), "it opens and answers again");
    if (h)
        hid_close(h);
    // "unplug 5" names no existing board, and "jump" is no command. The && stops at the first
    // failed write, and no event may follow within 300 ms.
    Check(Control(fifo, "unplug 5") && Control(fifo, "jump 0") && monitor.Next(300).empty(),
          "bad commands change nothing");
    return Finish();
}

// Starts with the board unplugged, so the first plug must show up as a udev add event before the
// board can be opened.
int Late(const char* fifo) {
    Monitor monitor;
    Check(!Exists("/dev/hidraw0") && Paths().empty(), "absent at the start");
    Check(Control(fifo, "plug 0") && monitor.Next() == "add /dev/hidraw0 hidraw", "plugged in: add");
    hid_device* h = hid_open_path("/dev/hidraw0");
    Check(h && RoundTrip(h, 0x40), "it opens and answers");
    if (h)
        hid_close(h);
    return Finish();
}

// Sysfs must be readable as an ordinary user in both modes. Only the node's permissions decide
// whether the open succeeds or fails with EACCES.
int Access(bool allowed) {
    Check(::geteuid() != 0, "runs as an ordinary user");
    Check(Paths(BoardVid, BoardPid).size() == 1, "the board is listed (sysfs is readable)");
    errno = 0;
    const int fd = ::open("/dev/hidraw0", O_RDWR);
    if (allowed) {
        Check(fd >= 0, "the node opens through its group");
        hid_device* h = hid_open_path("/dev/hidraw0");
        Check(h && RoundTrip(h, 0x05), "and the board answers");
        if (h)
            hid_close(h);
    } else {
        Check(fd < 0 && errno == EACCES, "opening the node fails with EACCES");
        Check(hid_open_path("/dev/hidraw0") == nullptr, "hid_open_path fails");
    }
    if (fd >= 0)
        ::close(fd);
    return Finish();
}

} // namespace

// A mode that needs an argument but has none falls through to the usage message. The status stays
// 2 in that case, and also when hid_init fails.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (hid_init() != 0)
        return 2;
    int status = 2;
    if (mode == "board")
        status = Board();
    else if (mode == "boards")
        status = Boards();
    else if (mode == "descriptor" && argc > 2)
        status = Descriptor(argv[2]);
    else if (mode == "hotplug" && argc > 2)
        status = Hotplug(argv[2]);
    else if (mode == "late" && argc > 2)
        status = Late(argv[2]);
    else if (mode == "denied" || mode == "allowed")
        status = Access(mode == "allowed");
    else
        std::fprintf(stderr, "usage: hidemu_probe board|boards|descriptor HEX|hotplug FIFO|late FIFO|denied|allowed\n");
    // Runs after whichever mode ran.
    hid_exit();
    return status;
}
