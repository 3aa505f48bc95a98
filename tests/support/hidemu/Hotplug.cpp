// SPDX-License-Identifier: MIT
// Hot-plug: boards taken away and brought back on command, each change announced as udevd announces a hidraw
// node's change to libudev monitors.

#include "Hidemu.h"

#include <arpa/inet.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hidemu {

namespace {

// Stays -1 until OpenUeventSocket succeeds; while it is -1, SendUevent logs each event as skipped
// instead of sending it.
int UeventSocket = -1;
// Incremented before each use, so the first event carries SEQNUM=1001 and each later one is one
// higher.
unsigned long long Seqnum = 1000;

constexpr uint32_t UdevGroup = 2;          // udevd's multicast group; the kernel's is 1
constexpr uint32_t UdevMagic = 0xfeedcafe; // the "libudev" header's tag

// MurmurHash2 with seed 0: how libudev hashes subsystem names for its monitors' socket filters.
uint32_t Murmur2(const std::string& key) {
    constexpr uint32_t m = 0x5bd1e995;
    uint32_t h = uint32_t(key.size());
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    size_t n = key.size();
    // Whole 4-byte blocks are read with memcpy in host byte order; n ends as the leftover count,
    // e.g. "hidraw" (6 bytes) runs one block and leaves 2 bytes for cases 2 and 1 of the switch.
    for (; n >= 4; n -= 4, p += 4) {
        uint32_t k;
        std::memcpy(&k, p, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (n) {
    case 3:
        h ^= uint32_t(p[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= uint32_t(p[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The message udevd sends once it has handled the kernel's event for hidraw node i.
void SendUevent(const char* action, int i) {
    std::string devpath;
    {
        std::lock_guard guard(Emu().lock);
        devpath = Emu().boards[size_t(i)].devpath;
    }
    std::string properties;
    // Each property is KEY=VALUE ended by a NUL byte, which propertiesLength counts too:
    // "SUBSYSTEM=hidraw" adds 17 bytes.
    const auto property = [&](const std::string& line) { properties += line + '\0'; };
    property(std::string("ACTION=") + action);
    property("DEVPATH=" + devpath);
    property("SUBSYSTEM=hidraw");
    property("DEVNAME=/dev/hidraw" + std::to_string(i));
    property("SEQNUM=" + std::to_string(++Seqnum));
    property("USEC_INITIALIZED=" + std::to_string(NowNs() / 1000));
    property("MAJOR=" + std::to_string(Emu().hidrawMajor));
    property("MINOR=" + std::to_string(i));

    // An 8-byte prefix and eight 32-bit fields make 40 bytes. The properties follow directly, so
    // the header size is also their offset. The devtype hash and tag bloom fields stay zero, and
    // only magic and the subsystem hash are put in network byte order.
    struct {
        char prefix[8];
        uint32_t magic, headerSize, propertiesOffset, propertiesLength, subsystemHash, devtypeHash, tagBloomHigh,
            tagBloomLow;
    } header{};
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(UdevMagic);
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = uint32_t(properties.size());
    header.subsystemHash = htonl(Murmur2("hidraw"));

    // The time stamp is taken before the send, so a skipped event and a sent one are logged the
    // same way.
    const long long now = NowNs();
    if (UeventSocket < 0) {
        Log("uevent %lld %s skipped /dev/hidraw%d", now, action, i);
        return;
    }
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = UdevGroup;
    // The header and properties leave as one datagram gathered from two buffers.
    iovec parts[2] = {{&header, sizeof header}, {properties.data(), properties.size()}};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t sent = ::sendmsg(UeventSocket, &message, 0);
    // The log gets the byte count sent, or the negative errno on failure.
    Log("uevent %lld %s %d /dev/hidraw%d", now, action, sent < 0 ? -errno : int(sent), i);
}

void* ReadControl(void* arg) {
    // The FIFO descriptor travels in the thread argument as an intptr_t. If fdopen fails, the loop
    // never runs and the thread ends.
    FILE* in = ::fdopen(int(reinterpret_cast<intptr_t>(arg)), "r");
    char line[128];
    while (in && std::fgets(line, sizeof line, in)) {
        char command[32];
        int i = -1;
        char rest = 0;
        // A valid line is one word and a board index with nothing after them. "unplug 3" converts
        // 2 fields and passes; "unplug 3 x" converts 3 and is rejected, as is an index outside
        // boards.
        if (std::sscanf(line, "%31s %d %c", command, &i, &rest) != 2 || i < 0 || i >= int(Emu().boards.size())) {
            Log("control %lld bad-command", NowNs());
            continue;
        }
        if (!std::strcmp(command, "unplug"))
            Unplug(i);
        else if (!std::strcmp(command, "plug"))
            Plug(i);
        else
            Log("control %lld bad-command", NowNs());
    }
    return nullptr;
}

} // namespace

void OpenUeventSocket() {
    // SOCK_CLOEXEC keeps the socket from passing across an exec.
    UeventSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (UeventSocket < 0)
        Die("uevent socket");
}

// The present flag is tested and cleared under the lock, so a second unplug does nothing. Open
// files are killed before the node goes, and the remove event is sent last, after the sysfs tree
// is gone.
void Unplug(int i) {
    {
        std::lock_guard guard(Emu().lock);
        Board& b = Emu().boards[size_t(i)];
        if (!b.present)
            return;
        b.present = false;
    }
    KillOpenFiles(i);
    Log("unplug %lld /dev/hidraw%d", NowNs(), i);
    RemoveNode(i);
    RemoveBoardTree(i);
    SendUevent("remove", i);
}

// The tree and the node exist before the add event goes out, so a monitor reacting to it finds the
// node in place.
void Plug(int i) {
    {
        std::lock_guard guard(Emu().lock);
        Board& b = Emu().boards[size_t(i)];
        if (b.present)
            return;
        b.present = true;
    }
    Log("plug %lld /dev/hidraw%d", NowNs(), i);
    AddBoardTree(i);
    AddNode(i);
    SendUevent("add", i);
}

void ServeControl(int fd) {
    sigset_t all, old;
    sigfillset(&all);
    // All signals are blocked while the thread is created, so it inherits a full mask. The
    // caller's mask is restored afterwards.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ReadControl, reinterpret_cast<void*>(intptr_t(fd))) != 0)
        Die("control thread");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace hidemu
