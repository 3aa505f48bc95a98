// SPDX-License-Identifier: MIT
#include "NetworkInfo.h"

#ifdef _WIN32

#define _WINSOCK_DEPRECATED_NO_WARNINGS // inet_ntoa
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace {

constexpr ULONG AdapterFlags = 0x0E; // skip anycast, multicast and DNS server addresses

// gethostname and inet_ntoa need the socket layer; the reference count makes this harmless when it is running.
class TWinsock {
public:
    // FStarted records whether startup succeeded, so that cleanup balances only a startup that
    // took place.
    TWinsock() { FStarted = WSAStartup(MAKEWORD(2, 2), &FData) == 0; }
    ~TWinsock() {
        if (FStarted)
            WSACleanup();
    }
    // A copy would call WSACleanup a second time for a single startup.
    TWinsock(const TWinsock&) = delete;
    TWinsock& operator=(const TWinsock&) = delete;

private:
    WSADATA FData{};
    bool FStarted = false;
};

} // namespace

QList<TAdapterRecord> DescribeWindowsAdapters(const void* first) {
    QList<TAdapterRecord> adapters;
    // The list lies in the caller's buffer. Each record holds QString copies of its text, so the
    // records outlive that buffer.
    for (auto adapter = static_cast<const IP_ADAPTER_ADDRESSES*>(first); adapter != nullptr; adapter = adapter->Next) {
        TAdapterRecord record;
        record.Name = adapter->AdapterName != nullptr ? QString::fromLocal8Bit(adapter->AdapterName) : QString();
        // Only IfOperStatusUp counts as up; every other status, dormant included, is down.
        record.Up = adapter->OperStatus == IfOperStatusUp;
        record.Type = adapter->IfType == IF_TYPE_ETHERNET_CSMACD ? TAdapterType::Ethernet
                      : adapter->IfType == IF_TYPE_IEEE80211     ? TAdapterType::Wireless
                                                                 : TAdapterType::Other;
        if (adapter->Description != nullptr)
            record.Description = QString::fromWCharArray(adapter->Description);
        for (auto unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            // The length test makes sure the address holds a whole sockaddr_in before it is cast
            // below.
            if (address == nullptr || address->sa_family != AF_INET ||
                unicast->Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in)))
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            // inet_ntoa returns a buffer that the next call reuses, so the text is copied into a
            // QString at once.
            if (const char* text = inet_ntoa(in->sin_addr))
                record.IPv4Addresses.append(QString::fromLatin1(text));
        }
        adapters.append(record);
    }
    return adapters;
}

std::optional<QList<TAdapterRecord>> CollectAdapters() {
    // Keeps the socket layer started through both the query and the parsing; it is released on
    // return.
    const TWinsock winsock;
    const std::optional<std::vector<unsigned char>> buffer =
        FetchAdapterBuffer([](void* data, unsigned long* size) -> unsigned long {
            // Asks for the IPv4 family only; `size` carries the buffer size in and, on overflow,
            // the needed size out.
            return GetAdaptersAddresses(AF_INET, AdapterFlags, nullptr, static_cast<PIP_ADAPTER_ADDRESSES>(data), size);
        });
    if (!buffer)
        return std::nullopt;
    // Records are built while `buffer` is still alive, because the adapter list points into it.
    return DescribeWindowsAdapters(buffer->data());
}

QString LocalHostName() {
    const TWinsock winsock;
    char name[256] = {};
    if (gethostname(name, sizeof name) != 0)
        return QStringLiteral("Unknown");
    name[sizeof name - 1] = '\0';
    return QString::fromLocal8Bit(name);
}

#endif
