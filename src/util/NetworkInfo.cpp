// SPDX-License-Identifier: MIT
#include "NetworkInfo.h"

QString ChooseAdapterAddress(const QList<TAdapterRecord>& adapters) {
    for (const TAdapterRecord& adapter : adapters) {
        if (!adapter.Up)
            continue;
        if (adapter.Type != TAdapterType::Ethernet && adapter.Type != TAdapterType::Wireless)
            continue;
        // A description containing "VMware" or "Virtual" (case-sensitive) excludes the adapter
        // even when its Virtual flag is false.
        if (adapter.Description.contains(u"VMware") || adapter.Description.contains(u"Virtual") || adapter.Virtual)
            continue;
        // An adapter with no IPv4 address is passed over, and the search goes on to the next
        // adapter.
        if (!adapter.IPv4Addresses.isEmpty())
            return adapter.IPv4Addresses.first();
    }
    return {};
}

std::optional<std::vector<unsigned char>> FetchAdapterBuffer(const TAdapterQuery& query) {
    unsigned long size = InitialAdapterBufferSize;
    std::vector<unsigned char> buffer(size);
    unsigned long answer = query(buffer.data(), &size);
    if (answer == AdapterBufferOverflow) {
        // The list grew past the first guess; the answer says how much it needs. Asked once more only.
        buffer.assign(size, 0);
        answer = query(buffer.data(), &size);
    }
    if (answer != 0)
        return std::nullopt;
    return buffer;
}

void GetNetworkInfo(TNetworkInfo& info) {
    // Cleared first so each early return leaves both fields empty; the host name is looked up only
    // once an address has been found.
    info = TNetworkInfo{};
    try {
        const std::optional<QList<TAdapterRecord>> adapters = CollectAdapters();
        if (!adapters)
            return;
        const QString address = ChooseAdapterAddress(*adapters);
        if (address.isEmpty())
            return;
        info.HostName = LocalHostName();
        info.IPAddress = address;
    } catch (...) {
        info = TNetworkInfo{};
    }
}
