// SPDX-License-Identifier: MIT
// The program's private view of the machine: /dev with the real nodes but emulated hidraw ones, /run with udev's
// control file, and /sys with the real sysfs but the hidraw, HID and USB parts replaced by the emulated boards'
// tree, laid out as the kernel lays out a USB HID device. Everything here is mounted in this process's own mount
// namespace, so none of it is seen by the host.

#include "Hidemu.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace hidemu {

namespace {

void MakeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (::mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
        Die("mkdir %s", path.c_str());
}

void Put(const std::string& path, const void* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        Die("write %s", path.c_str());
    ::close(fd);
}

void PutText(const std::string& path, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PutText(const std::string& path, const char* format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= sizeof text)
        Die("text for %s too long", path.c_str());
    Put(path, text, size_t(n));
}

// A relative symlink at `link` to `target` (both absolute), as sysfs writes its links.
void LinkTo(const std::string& target, const std::string& link) {
    size_t common = 0; // length of the shared leading directories, up to and with a slash
    for (size_t k = 0; k < target.size() && k < link.size() && target[k] == link[k]; ++k)
        if (target[k] == '/')
            common = k + 1;
    std::string relative;
    for (size_t k = common; k < link.size(); ++k)
        if (link[k] == '/')
            relative += "../";
    relative += target.substr(common);
    if (::symlink(relative.c_str(), link.c_str()) < 0)
        Die("symlink %s", link.c_str());
}

void Bind(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
        Die("bind %s on %s", source.c_str(), target.c_str());
}

// The entry `name` of the directory open as `dirfd` bound on `target`, which is made first.
void BindEntry(int dirfd, const char* name, const std::string& target, bool directory) {
    if (directory) {
        if (::mkdir(target.c_str(), 0755) < 0 && errno != EEXIST)
            Die("mkdir %s", target.c_str());
    } else {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            Die("create %s", target.c_str());
        ::close(fd);
    }
    Bind("/proc/self/fd/" + std::to_string(dirfd) + "/" + name, target);
}

void CopyLink(int dirfd, const char* name, const std::string& target) {
    char to[PATH_MAX];
    const ssize_t n = ::readlinkat(dirfd, name, to, sizeof to - 1);
    if (n < 0)
        return;
    to[n] = 0;
    if (::symlink(to, target.c_str()) < 0)
        Die("symlink %s", target.c_str());
}

// Calls `each(name, stat)` for the entries of the directory open as `dirfd`, "." and ".." left out.
template <typename Each>
void ForEntries(int dirfd, Each each) {
    DIR* dir = ::fdopendir(::dup(dirfd));
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st {};
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            each(e->d_name, st);
    }
    ::closedir(dir);
}

// Every entry of a real directory put into `target`, links copied and the rest bound, except those `skip`ped.
void Mirror(int dirfd, const std::string& target, std::initializer_list<const char*> skip = {}) {
    ForEntries(dirfd, [&](const char* name, const struct stat& st) {
        for (const char* s : skip)
            if (!std::strcmp(s, name))
                return;
        const std::string path = target + "/" + name;
        if (S_ISLNK(st.st_mode))
            CopyLink(dirfd, name, path);
        else
            BindEntry(dirfd, name, path, S_ISDIR(st.st_mode));
    });
}

int OpenDir(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The real /dev made again in a tmpfs, so that hidraw nodes come and go without touching the host's: device
// nodes made anew, links copied, its mounts (pts, shm, mqueue) bound; real hidraw nodes left out.
void CopyDev(int dirfd, dev_t devfs, const std::string& target) {
    ForEntries(dirfd, [&](const char* name, const struct stat& st) {
        if (!std::strncmp(name, "hidraw", 6))
            return;
        const std::string path = target + "/" + name;
        if (S_ISLNK(st.st_mode)) {
            CopyLink(dirfd, name, path);
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            if (::mknod(path.c_str(), st.st_mode, st.st_rdev) == 0 &&
                (::chown(path.c_str(), st.st_uid, st.st_gid) < 0 || ::chmod(path.c_str(), st.st_mode & 07777) < 0))
                Die("chown %s", path.c_str());
        } else if (S_ISDIR(st.st_mode) && st.st_dev == devfs) {
            ::mkdir(path.c_str(), st.st_mode & 07777);
            if (const int sub = OpenDir(dirfd, name); sub >= 0) {
                CopyDev(sub, devfs, path);
                ::close(sub);
            }
        } else {
            BindEntry(dirfd, name, path, S_ISDIR(st.st_mode));
        }
    });
}

void MountTmpfs(const char* where, unsigned long flags) {
    if (::mount("tmpfs", where, "tmpfs", flags, "mode=755") < 0)
        Die("mount tmpfs on %s", where);
}

// A USB device directory with the attributes hidapi and libudev read.
void UsbDevice(const std::string& dir, const std::string& name, const Board& b, int devnum) {
    MakeDirs(dir);
    PutText(dir + "/uevent",
            "MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/001/%03d\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=%x/%x/%x\n"
            "TYPE=0/0/0\nBUSNUM=001\nDEVNUM=%03d\n",
            devnum - 1, devnum, b.vid, b.pid, b.bcd, devnum);
    PutText(dir + "/dev", "189:%d\n", devnum - 1);
    PutText(dir + "/idVendor", "%04x\n", b.vid);
    PutText(dir + "/idProduct", "%04x\n", b.pid);
    PutText(dir + "/bcdDevice", "%04x\n", b.bcd);
    if (!b.manufacturer.empty())
        PutText(dir + "/manufacturer", "%s\n", b.manufacturer.c_str());
    if (!b.product.empty())
        PutText(dir + "/product", "%s\n", b.product.c_str());
    if (!b.serial.empty())
        PutText(dir + "/serial", "%s\n", b.serial.c_str());
    PutText(dir + "/busnum", "1\n");
    PutText(dir + "/devnum", "%d\n", devnum);
    PutText(dir + "/speed", "12\n");
    PutText(dir + "/version", " 2.00\n");
    PutText(dir + "/bDeviceClass", "00\n");
    PutText(dir + "/bNumInterfaces", " 1\n");
    PutText(dir + "/bConfigurationValue", "1\n");
    PutText(dir + "/maxchild", "0\n");
    LinkTo("/sys/bus/usb", dir + "/subsystem");
    LinkTo("/sys/bus/usb/drivers/usb", dir + "/driver");
    LinkTo(dir, "/sys/bus/usb/devices/" + name);
}

std::string UsbName(int i) {
    return "1-" + std::to_string(i + 1);
}

void BuildDev(int realDev) {
    struct stat st {};
    if (::fstat(realDev, &st) < 0)
        Die("stat /dev");
    MountTmpfs("/dev", MS_NOSUID);
    CopyDev(realDev, st.st_dev, "/dev");
}

// udev's control file tells libudev that udev runs, so that its monitors listen, as on a desktop.
void BuildRun(int realRun) {
    MountTmpfs("/run", MS_NOSUID | MS_NODEV);
    if (realRun >= 0)
        Mirror(realRun, "/run", {"udev", "hidemu"});
    MakeDirs("/run/udev");
    Put("/run/udev/control", "", 0);
    ::mkdir(NodeMount, 0700);
}

void BuildSys(int realSys) {
    MountTmpfs("/sys", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    ForEntries(realSys, [&](const char* name, const struct stat&) {
        for (const char* mine : {"class", "bus", "devices", "dev"})
            if (!std::strcmp(mine, name))
                return;
        BindEntry(realSys, name, std::string("/sys/") + name, true);
    });
    const auto mirror = [&](const char* name, std::initializer_list<const char*> skip) {
        MakeDirs(std::string("/sys/") + name);
        if (const int fd = OpenDir(realSys, name); fd >= 0) {
            Mirror(fd, std::string("/sys/") + name, skip);
            ::close(fd);
        }
    };
    mirror("class", {"hidraw"});
    mirror("devices", {});
    mirror("bus", {"hid", "usb"});
    for (const char* dir :
         {"/sys/class/hidraw", "/sys/bus/hid/devices", "/sys/bus/hid/drivers/hid-generic", "/sys/bus/usb/devices",
          "/sys/bus/usb/drivers/usb", "/sys/bus/usb/drivers/usbhid", "/sys/dev/char", "/sys/dev/block"})
        MakeDirs(dir);
    if (const int dev = OpenDir(realSys, "dev"); dev >= 0) {
        Bind("/proc/self/fd/" + std::to_string(dev) + "/block", "/sys/dev/block");
        const std::string hidraw = std::to_string(Emu().hidrawMajor) + ":";
        if (const int chr = OpenDir(dev, "char"); chr >= 0) {
            ForEntries(chr, [&](const char* name, const struct stat&) {
                if (std::strncmp(name, hidraw.c_str(), hidraw.size()))
                    CopyLink(chr, name, std::string("/sys/dev/char/") + name);
            });
            ::close(chr);
        }
        ::close(dev);
    }

    // The emulated host controller and its root hub, the parent of every board.
    MakeDirs(HostController);
    PutText(std::string(HostController) + "/uevent", "DRIVER=hidemu_hcd\n");
    Board hub;
    hub.vid = 0x1d6b;
    hub.pid = 0x0002;
    hub.bcd = 0x0618;
    hub.manufacturer = "Linux hidemu_hcd";
    hub.product = "Emulated host controller";
    hub.serial = "hidemu_hcd.0";
    UsbDevice(std::string(HostController) + "/usb1", "usb1", hub, 1);
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    return 0;
}

} // namespace

void BuildWorld() {
    const int realSys = ::open("/sys", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int realDev = ::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int realRun = ::open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (realSys < 0 || realDev < 0)
        Die("open /sys and /dev");
    BuildDev(realDev);
    BuildRun(realRun);
    BuildSys(realSys);
    ::close(realSys);
    ::close(realDev);
    if (realRun >= 0)
        ::close(realRun);
}

// Board i is USB device 1-(i+1) with one HID interface, whose HID device has hidraw node i. The HID device's
// number grows with every plug, as the kernel's does.
void AddBoardTree(int i) {
    static unsigned hidSequence = 0;
    Board& b = Emu().boards[size_t(i)];
    const std::string usbName = UsbName(i);
    const std::string usb = std::string(HostController) + "/usb1/" + usbName;
    UsbDevice(usb, usbName, b, i + 2);

    const std::string intf = usb + "/" + usbName + ":1.0";
    MakeDirs(intf);
    PutText(intf + "/uevent",
            "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=%x/%x/%x\nTYPE=0/0/0\nINTERFACE=3/0/0\n"
            "MODALIAS=usb:v%04Xp%04Xd%04Xdc00dsc00dp00ic03isc00ip00in00\n",
            b.vid, b.pid, b.bcd, b.vid, b.pid, b.bcd);
    PutText(intf + "/bInterfaceNumber", "00\n");
    PutText(intf + "/bAlternateSetting", " 0\n");
    PutText(intf + "/bInterfaceClass", "03\n");
    PutText(intf + "/bInterfaceSubClass", "00\n");
    PutText(intf + "/bInterfaceProtocol", "00\n");
    PutText(intf + "/bNumEndpoints", "02\n");
    LinkTo("/sys/bus/usb", intf + "/subsystem");
    LinkTo("/sys/bus/usb/drivers/usbhid", intf + "/driver");
    LinkTo(intf, "/sys/bus/usb/devices/" + usbName + ":1.0");

    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", b.vid & 0xffff, b.pid & 0xffff, ++hidSequence);
    const std::string hid = intf + "/" + hidName;
    MakeDirs(hid);
    PutText(hid + "/uevent",
            "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=%s\nHID_PHYS=%s\nHID_UNIQ=%s\n"
            "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
            b.vid, b.pid, b.name.c_str(), b.phys.c_str(), b.serial.c_str(), b.vid, b.pid);
    Put(hid + "/report_descriptor", b.descriptor.data(), b.descriptor.size());
    PutText(hid + "/country", "00\n");
    LinkTo("/sys/bus/hid", hid + "/subsystem");
    LinkTo("/sys/bus/hid/drivers/hid-generic", hid + "/driver");
    LinkTo(hid, std::string("/sys/bus/hid/devices/") + hidName);

    const std::string node = "hidraw" + std::to_string(i);
    const std::string raw = hid + "/hidraw/" + node;
    const unsigned major = Emu().hidrawMajor;
    MakeDirs(raw);
    PutText(raw + "/uevent", "MAJOR=%u\nMINOR=%d\nDEVNAME=%s\n", major, i, node.c_str());
    PutText(raw + "/dev", "%u:%d\n", major, i);
    LinkTo("/sys/class/hidraw", raw + "/subsystem");
    LinkTo(hid, raw + "/device");
    LinkTo(raw, "/sys/class/hidraw/" + node);
    LinkTo(raw, "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(i));

    std::lock_guard guard(Emu().lock);
    b.hidName = hidName;
    b.devpath = raw.substr(std::strlen("/sys"));
}

void RemoveBoardTree(int i) {
    std::string hidName;
    {
        std::lock_guard guard(Emu().lock);
        hidName = Emu().boards[size_t(i)].hidName;
    }
    const std::string usbName = UsbName(i);
    for (const std::string& link : {"/sys/class/hidraw/hidraw" + std::to_string(i),
                                    "/sys/dev/char/" + std::to_string(Emu().hidrawMajor) + ":" + std::to_string(i),
                                    "/sys/bus/hid/devices/" + hidName, "/sys/bus/usb/devices/" + usbName + ":1.0",
                                    "/sys/bus/usb/devices/" + usbName})
        ::unlink(link.c_str());
    const std::string usb = std::string(HostController) + "/usb1/" + usbName;
    ::nftw(usb.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// /dev/hidrawN: the FUSE file bound in place.
void AddNode(int i) {
    const std::string node = "/dev/hidraw" + std::to_string(i);
    const int fd = ::open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        Die("create %s", node.c_str());
    ::close(fd);
    const std::string file = std::string(NodeMount) + "/hidraw" + std::to_string(i);
    if (::mount(file.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) < 0)
        Die("bind %s", node.c_str());
}

void RemoveNode(int i) {
    const std::string node = "/dev/hidraw" + std::to_string(i);
    ::umount2(node.c_str(), MNT_DETACH);
    ::unlink(node.c_str());
}

} // namespace hidemu
