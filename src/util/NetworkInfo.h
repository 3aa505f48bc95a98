// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The host's name and the IPv4 address a remote client should send to. Both empty: nothing found.
struct TNetworkInfo {
    QString HostName;
    QString IPAddress;
};

// Fills info from the host's network adapters; overwrites both fields.
void GetNetworkInfo(TNetworkInfo& info);

enum class TAdapterType { Ethernet, Wireless, Other };

// One network adapter as a platform collector sees it.
struct TAdapterRecord {
    QString Name;
    bool Up = false;
    TAdapterType Type = TAdapterType::Other;
    QString Description;       // tested for "VMware" / "Virtual"
    bool Virtual = false;      // the platform knows the adapter is not a physical one
    QStringList IPv4Addresses; // dotted decimal, in the adapter's order
};

// The first IPv4 address of the first adapter that is up, wired Ethernet or Wi-Fi and not virtual;
// empty when there is none.
QString ChooseAdapterAddress(const QList<TAdapterRecord>& adapters);

// The host name as the socket layer reports it, "Unknown" when it cannot tell.
QString LocalHostName();

// The host's adapters in the system's order; nullopt when the list cannot be had.
std::optional<QList<TAdapterRecord>> CollectAdapters();

// The adapter-list query: a first call with a buffer of InitialAdapterBufferSize bytes and, when that
// answers BufferOverflow with the size it needs, exactly one more call with a buffer of that size.
// query(buffer, size in/out) returns the system's answer (0 is success). nullopt on any other outcome.
inline constexpr unsigned long InitialAdapterBufferSize = 15000;
inline constexpr unsigned long AdapterBufferOverflow = 111;
using TAdapterQuery = std::function<unsigned long(void* buffer, unsigned long* size)>;
std::optional<std::vector<unsigned char>> FetchAdapterBuffer(const TAdapterQuery& query);

#ifdef _WIN32
// One record per adapter of the list GetAdaptersAddresses made (`first` is its IP_ADAPTER_ADDRESSES head), in
// list order: status, interface type, description and the IPv4 unicast addresses in dotted decimal.
QList<TAdapterRecord> DescribeWindowsAdapters(const void* first);
#else
// One getifaddrs entry: the interface name and, for an IPv4 entry, its dotted-decimal address.
struct TInterfaceAddress {
    QString Name;
    QString IPv4;
};

// getifaddrs in list order; nullopt when it fails.
std::optional<QList<TInterfaceAddress>> ReadInterfaceAddresses();

// Builds one record per interface, in the order the interfaces first appear in entries, with status,
// type and virtual flag read from the sysfs tree at sysRoot ("/sys" on a real host).
QList<TAdapterRecord> DescribeLinuxAdapters(const QList<TInterfaceAddress>& entries, const QString& sysRoot);
#endif
