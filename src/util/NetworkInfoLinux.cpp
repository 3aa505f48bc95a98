// SPDX-License-Identifier: MIT
#include "NetworkInfo.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Compared as the decimal text "1" that sysfs writes in an interface's "type" file.
constexpr int ArphrdEther = 1; // ARPHRD_ETHER in sysfs "type"

QString ReadSysfsText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing or unreadable file gives empty text, which matches neither "up" nor "1", so such
    // an interface counts as down and of type Other.
    return QString::fromLatin1(file.readAll()).trimmed();
}

// getifaddrs names an address label "eth0:1"; it belongs to eth0.
QString InterfaceOf(const QString& name) {
    // Takes everything before the first colon; a name without a colon comes back whole.
    return name.section(u':', 0, 0);
}

} // namespace

std::optional<QList<TInterfaceAddress>> ReadInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    // Frees the list on every return path once getifaddrs has succeeded.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
    QList<TInterfaceAddress> entries;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr)
            continue;
        // Every named entry is kept, even a non-IPv4 one with an empty IPv4, so an interface with
        // no IPv4 address still gets a record.
        TInterfaceAddress item{QString::fromLocal8Bit(entry->ifa_name), {}};
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
                item.IPv4 = QString::fromLatin1(text);
        }
        entries.append(item);
    }
    return entries;
}

QList<TAdapterRecord> DescribeLinuxAdapters(const QList<TInterfaceAddress>& entries, const QString& sysRoot) {
    QList<TAdapterRecord> adapters;
    // Linear search by name. The returned pointer is used before the next append, since appending
    // can move the list's elements.
    const auto find = [&adapters](const QString& name) -> TAdapterRecord* {
        for (TAdapterRecord& adapter : adapters) {
            if (adapter.Name == name)
                return &adapter;
        }
        return nullptr;
    };
    for (const TInterfaceAddress& entry : entries) {
        // "eth0" and "eth0:1" merge into one record, with their addresses kept in list order.
        const QString name = InterfaceOf(entry.Name);
        TAdapterRecord* adapter = find(name);
        if (adapter == nullptr) {
            adapters.append(TAdapterRecord{});
            adapter = &adapters.last();
            adapter->Name = name;
        }
        if (!entry.IPv4.isEmpty())
            adapter->IPv4Addresses.append(entry.IPv4);
    }

    // canonicalFilePath is empty when the folder does not exist; then no adapter is marked virtual
    // (see the isEmpty test below).
    const QString virtualDevices = QFileInfo(sysRoot + QLatin1String("/devices/virtual")).canonicalFilePath();
    for (TAdapterRecord& adapter : adapters) {
        const QString dir = sysRoot + QLatin1String("/class/net/") + adapter.Name;
        adapter.Up = ReadSysfsText(dir + QLatin1String("/operstate")) == QLatin1String("up");
        // Wireless is tested first, because a Wi-Fi interface can also report type 1 and would
        // otherwise count as Ethernet.
        if (QFileInfo::exists(dir + QLatin1String("/wireless")) || QFileInfo::exists(dir + QLatin1String("/phy80211")))
            adapter.Type = TAdapterType::Wireless;
        else if (ReadSysfsText(dir + QLatin1String("/type")) == QString::number(ArphrdEther))
            adapter.Type = TAdapterType::Ethernet;
        else
            adapter.Type = TAdapterType::Other;
        // Bridges, veth, tun/tap, VMware's vmnet and the like have no device of their own.
        const QString device = QFileInfo(dir).canonicalFilePath();
        // The class/net entry resolves into the device tree. A path below devices/virtual marks
        // the adapter virtual, and the added '/' keeps a sibling folder such as "virtual2" from
        // matching.
        adapter.Virtual = !virtualDevices.isEmpty() && device.startsWith(virtualDevices + u'/');
    }
    return adapters;
}

std::optional<QList<TAdapterRecord>> CollectAdapters() {
    const std::optional<QList<TInterfaceAddress>> entries = ReadInterfaceAddresses();
    if (!entries)
        return std::nullopt;
    return DescribeLinuxAdapters(*entries, QStringLiteral("/sys"));
}

QString LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name) != 0)
        return QStringLiteral("Unknown");
    // gethostname need not terminate a name that was cut short, so the last byte is forced to
    // zero.
    name[sizeof name - 1] = '\0';
    return QString::fromLocal8Bit(name);
}
