// SPDX-License-Identifier: MIT
#include "NetworkInfo.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <list>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#endif

// Tests the network-information helpers: the choice of one IPv4 address from a list of adapter
// records, the fetch of the adapter buffer with its single retry, and the turning of each
// platform's adapter list into records. On Windows an in-memory list shaped like
// GetAdaptersAddresses output is handed to DescribeWindowsAdapters; elsewhere initTestCase builds
// a fake sysfs tree in a temporary directory, and FakeAdapters passes a fixed getifaddrs-style
// entry list plus that tree to DescribeLinuxAdapters. Most slots pair a _data function with a test
// that fetches its columns. Qt Test runs initTestCase first, so the tree exists before any Linux
// test reads it.
Q_DECLARE_METATYPE(TAdapterRecord)
Q_DECLARE_METATYPE(TAdapterType)

namespace {

// The same string serves as both name and description, so one argument drives the
// description-based passing over that the selection rows check.
TAdapterRecord Adapter(bool up, TAdapterType type, const QString& description, const QStringList& addresses,
                       bool isVirtual = false) {
    TAdapterRecord adapter;
    adapter.Name = description;
    adapter.Up = up;
    adapter.Type = type;
    adapter.Description = description;
    adapter.Virtual = isVirtual;
    adapter.IPv4Addresses = addresses;
    return adapter;
}

// Short aliases keep the data rows on one line each.
constexpr auto Ethernet = TAdapterType::Ethernet;
constexpr auto Wireless = TAdapterType::Wireless;
constexpr auto Other = TAdapterType::Other;

#ifndef _WIN32
// True only when the file opens and every byte is written, so a short write fails initTestCase
// rather than leaving a half-built tree.
bool WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}
#endif

} // namespace

#ifdef _WIN32
// An adapter list as GetAdaptersAddresses lays it out: records chained by Next, each with its chain of unicast
// addresses. Owns every part; the list stays valid while the object lives.
class TFakeAdapterList {
public:
    // Appends one adapter and links it behind the one added before it. Text containing ':' is read
    // as IPv6, anything else as IPv4. The description pointer is stored as given, so the wide
    // string must outlive the list; string literals do.
    void Add(IF_OPER_STATUS status, IFTYPE type, const wchar_t* description, const QList<QByteArray>& addresses) {
        // emplace_back() value-initializes the struct, so Next and FirstUnicastAddress start null
        // and the last adapter ends the chain.
        IP_ADAPTER_ADDRESSES& adapter = FAdapters.emplace_back();
        adapter.Length = sizeof adapter;
        adapter.AdapterName = const_cast<char*>("{00000000-0000-0000-0000-000000000000}");
        adapter.OperStatus = status;
        adapter.IfType = type;
        adapter.Description = const_cast<wchar_t*>(description);
        IP_ADAPTER_UNICAST_ADDRESS* previous = nullptr;
        for (const QByteArray& text : addresses) {
            IP_ADAPTER_UNICAST_ADDRESS& unicast = FUnicasts.emplace_back();
            unicast.Length = sizeof unicast;
            if (text.contains(':')) {
                sockaddr_in6& in6 = FV6.emplace_back();
                in6.sin6_family = AF_INET6;
                inet_pton(AF_INET6, text.constData(), &in6.sin6_addr);
                unicast.Address = {reinterpret_cast<SOCKADDR*>(&in6), sizeof in6};
            } else {
                sockaddr_in& in = FV4.emplace_back();
                in.sin_family = AF_INET;
                inet_pton(AF_INET, text.constData(), &in.sin_addr);
                unicast.Address = {reinterpret_cast<SOCKADDR*>(&in), sizeof in};
            }
            (previous != nullptr ? previous->Next : adapter.FirstUnicastAddress) = &unicast;
            previous = &unicast;
        }
        // std::prev(end, 2) is the adapter added just before this one; on the first call there is
        // nothing to link.
        if (FAdapters.size() > 1)
            std::prev(FAdapters.end(), 2)->Next = &adapter;
    }
    // Returned as void* to match DescribeWindowsAdapters' parameter; an empty list gives nullptr.
    const void* First() const { return FAdapters.empty() ? nullptr : &FAdapters.front(); }

private:
    // std::list: elements stay where they are while more are added.
    std::list<IP_ADAPTER_ADDRESSES> FAdapters;
    // These pools own the unicast entries and the socket addresses their Address fields point at.
    std::list<IP_ADAPTER_UNICAST_ADDRESS> FUnicasts;
    std::list<sockaddr_in> FV4;
    std::list<sockaddr_in6> FV6;
};
#endif

// FSys is the fake sysfs root; the temporary directory is removed when the test object is
// destroyed.
class TestNetworkInfo : public QObject {
    Q_OBJECT

    QTemporaryDir FSys;

#ifndef _WIN32
    // One interface in the fake sysfs tree: its device folder and the class/net link to it, as the
    // kernel lays them out.
    bool AddInterface(const QString& name, const QString& devicePath, const QByteArray& operstate, int type,
                      const QString& wifiEntry = {}) {
        // For example, eth1 on "pci0000:00/0000:02:00.0" gets
        // FSys/devices/pci0000:00/0000:02:00.0/net/eth1, holding operstate and type files with a
        // trailing newline.
        const QString device = FSys.filePath("devices/" + devicePath + "/net/" + name);
        if (!QDir().mkpath(device) || !WriteText(device + "/operstate", operstate + "\n") ||
            !WriteText(device + "/type", QByteArray::number(type) + "\n"))
            return false;
        // "wireless" marks Wi-Fi by a wireless folder inside the interface folder.
        if (wifiEntry == "wireless" && !QDir().mkpath(device + "/wireless"))
            return false;
        // "phy80211" marks Wi-Fi by a relative link: from devices/X/net/name,
        // "../../ieee80211/phy0" resolves to devices/X/ieee80211/phy0.
        if (wifiEntry == "phy80211" && (!QDir().mkpath(FSys.filePath("devices/" + devicePath + "/ieee80211/phy0")) ||
                                        !QFile::link("../../ieee80211/phy0", device + "/phy80211")))
            return false;
        // Relative from class/net, so the link resolves wherever the temporary directory was made.
        return QFile::link("../../devices/" + devicePath + "/net/" + name, FSys.filePath("class/net/" + name));
    }

    // Interfaces with no address come first, as getifaddrs lists them. wlp2s0 gets no address, and
    // gone0 appears only with an address and has no sysfs entry.
    QList<TAdapterRecord> FakeAdapters() const {
        // getifaddrs lists every interface first, then the addresses; "eth1:1" is a labelled address.
        const QList<TInterfaceAddress> entries{{"lo", {}},
                                               {"eth0", {}},
                                               {"wlan0", {}},
                                               {"docker0", {}},
                                               {"eth1", {}},
                                               {"wlp2s0", {}},
                                               {"tun0", {}},
                                               {"lo", "127.0.0.1"},
                                               {"eth0", "10.0.0.2"},
                                               {"wlan0", "192.168.1.20"},
                                               {"docker0", "172.17.0.1"},
                                               {"eth1", "192.168.5.4"},
                                               {"eth1:1", "192.168.5.5"},
                                               {"tun0", "10.8.0.1"},
                                               { "gone0",
                                                 "10.9.9.9" }};
        // The temporary directory stands in for the /sys root.
        return DescribeLinuxAdapters(entries, FSys.path());
    }

private slots:
    // Interfaces under devices/virtual (lo, docker0, tun0) are the ones the Linux rows expect to
    // be virtual.
    void initTestCase() {
        QVERIFY(FSys.isValid());
        QVERIFY(QDir().mkpath(FSys.filePath("class/net")));
        QVERIFY(QDir().mkpath(FSys.filePath("devices/virtual/net")));
        // Only eth0 uses this device path; the others each get their own.
        const QString pci = "pci0000:00/0000:00:1f.6";
        QVERIFY(AddInterface("lo", "virtual", "unknown", 772));
        QVERIFY(AddInterface("eth0", pci, "down", 1));
        QVERIFY(AddInterface("wlan0", "pci0000:00/0000:00:14.3", "up", 1, "wireless"));
        QVERIFY(AddInterface("docker0", "virtual", "up", 1));
        QVERIFY(AddInterface("eth1", "pci0000:00/0000:02:00.0", "up", 1));
        QVERIFY(AddInterface("wlp2s0", "pci0000:00/0000:03:00.0", "dormant", 1, "phy80211"));
        QVERIFY(AddInterface("tun0", "virtual", "unknown", 65534));
    }
#endif

    // The rows show the rule: the first adapter that is up, Ethernet or Wireless, not virtual and
    // holding an IPv4 address gives its first address, and otherwise the result is empty. The
    // description check is case-sensitive: "Virtual" and "VMware" cause a skip, but "virtual" and
    // "VMWARE" do not.
    void chooseAdapterAddress_data() {
        QTest::addColumn<QList<TAdapterRecord>>("adapters");
        QTest::addColumn<QString>("expected");

        QTest::addRow("no adapters") << QList<TAdapterRecord>{} << "";
        QTest::addRow("down wired, up Wi-Fi") << QList{Adapter(false, Ethernet, "Intel Ethernet", {"10.0.0.1"}),
                                                       Adapter(true, Wireless, "Intel Wi-Fi 6", {"192.168.1.5"})}
                                              << "192.168.1.5";
        QTest::addRow("first qualifying adapter wins")
            << QList{Adapter(true, Wireless, "Wi-Fi", {"192.168.1.5"}), Adapter(true, Ethernet, "LAN", {"10.0.0.1"})}
            << "192.168.1.5";
        // The Hyper-V description contains "Virtual", so that adapter is skipped even though it is
        // up, and the Realtek one is down, leaving "".
        QTest::addRow("Virtual adapter passed over even when the only one up")
            << QList{Adapter(false, Ethernet, "Realtek PCIe GbE", {"10.0.0.1"}),
                     Adapter(true, Ethernet, "Hyper-V Virtual Ethernet Adapter", {"172.16.0.1"})}
            << "";
        QTest::addRow("VMware adapter passed over")
            << QList{Adapter(true, Ethernet, "VMware Network Adapter VMnet8", {"192.168.80.1"}),
                     Adapter(true, Ethernet, "Realtek PCIe GbE", {"10.0.0.7"})}
            << "10.0.0.7";
        QTest::addRow("lower-case virtual is not passed over")
            << QList{Adapter(true, Ethernet, "virtual test adapter", {"10.0.0.3"})} << "10.0.0.3";
        QTest::addRow("upper-case VMWARE is not passed over")
            << QList{Adapter(true, Ethernet, "VMWARE NIC", {"10.0.0.4"})} << "10.0.0.4";
        QTest::addRow("adapter known to be virtual passed over")
            << QList{Adapter(true, Ethernet, "", {"172.17.0.1"}, true), Adapter(true, Ethernet, "", {"10.0.0.5"})}
            << "10.0.0.5";
        QTest::addRow("loopback and tunnel types never chosen")
            << QList{Adapter(true, Other, "Software Loopback Interface 1", {"127.0.0.1"}),
                     Adapter(true, Other, "Teredo Tunneling Pseudo-Interface", {"10.8.0.1"})}
            << "";
        QTest::addRow("up Ethernet without IPv4 passed over for the next")
            << QList{Adapter(true, Ethernet, "LAN", {}), Adapter(true, Wireless, "Wi-Fi", {"192.168.1.9"})}
            << "192.168.1.9";
        QTest::addRow("first of several addresses")
            << QList{Adapter(true, Ethernet, "LAN", {"10.0.0.1", "10.0.0.2", "10.0.0.3"})} << "10.0.0.1";
    }
    void chooseAdapterAddress() {
        QFETCH(QList<TAdapterRecord>, adapters);
        QFETCH(QString, expected);
        QCOMPARE(ChooseAdapterAddress(adapters), expected);
    }

    // Each row lists what the fake call answers on successive calls (0 meaning success) and the
    // size it expects to be offered each time. The first call offers 15000 bytes, and a second
    // call follows only when the first asks for more room, offering the 40000 the fake reported.
    // Any other non-zero answer, or a second request for room, gives no buffer.
    void fetchAdapterBuffer_data() {
        QTest::addColumn<QList<unsigned long>>("answers");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<unsigned long>>("sizesOffered");

        QTest::addRow("fits the first buffer") << QList<unsigned long>{0} << true << QList<unsigned long>{15000};
        QTest::addRow("longer list read through one retry")
            << QList<unsigned long>{111, 0} << true << QList<unsigned long>{15000, 40000};
        QTest::addRow("no third attempt")
            << QList<unsigned long>{111, 111, 0} << false << QList<unsigned long>{15000, 40000};
        QTest::addRow("other failure") << QList<unsigned long>{232, 0} << false << QList<unsigned long>{15000};
        QTest::addRow("retry fails otherwise")
            << QList<unsigned long>{111, 8} << false << QList<unsigned long>{15000, 40000};
    }
    void fetchAdapterBuffer() {
        QFETCH(QList<unsigned long>, answers);
        QFETCH(bool, ok);
        QFETCH(QList<unsigned long>, sizesOffered);
        QList<unsigned long> offered;
        // The fake records each size offered and fills the whole buffer, so a buffer smaller than
        // its stated size would show. It answers by call index, and value() gives 0 past the row's
        // end.
        const auto buffer = FetchAdapterBuffer([&](void* data, unsigned long* size) -> unsigned long {
            offered.append(*size);
            std::memset(data, 0xAB, *size); // the whole buffer offered must be there
            const unsigned long answer = answers.value(offered.size() - 1, 0);
            if (answer == AdapterBufferOverflow)
                *size = 40000;
            return answer;
        });
        QCOMPARE(offered, sizesOffered);
        QCOMPARE(buffer.has_value(), ok);
        // A successful buffer is as large as the last size offered, for example 40000 after one
        // retry.
        if (ok)
            QCOMPARE(buffer->size(), std::size_t(sizesOffered.last()));
    }

#ifdef _WIN32
    // The adapter list in the system's order, each adapter as the selection sees it.
    void describeWindowsAdapters() {
        // Winsock is started for inet_pton in TFakeAdapterList; the guard runs WSACleanup on every
        // exit, including an early return from a failed QCOMPARE.
        WSADATA data{};
        QCOMPARE(WSAStartup(MAKEWORD(2, 2), &data), 0);
        const auto cleanup = qScopeGuard([] { WSACleanup(); });
        TFakeAdapterList list;
        list.Add(IfOperStatusUp, IF_TYPE_SOFTWARE_LOOPBACK, L"Software Loopback Interface 1", {"127.0.0.1"});
        list.Add(IfOperStatusDown, IF_TYPE_ETHERNET_CSMACD, L"Intel(R) Ethernet Connection", {"10.0.0.2"});
        list.Add(IfOperStatusUp, IF_TYPE_ETHERNET_CSMACD, L"Hyper-V Virtual Ethernet Adapter", {"172.20.0.1"});
        // The IPv6 link-local address comes first, so the expected IPv4 list and choice show it
        // being dropped rather than chosen.
        list.Add(IfOperStatusUp, IF_TYPE_IEEE80211, L"Wi-Fi 6 AX201", {"fe80::1", "192.168.1.20", "192.168.1.21"});
        list.Add(IfOperStatusUp, IF_TYPE_TUNNEL, L"Teredo", {});

        const QList<TAdapterRecord> adapters = DescribeWindowsAdapters(list.First());
        QCOMPARE(adapters.size(), 5);
        const QList<TAdapterType> types{Other, Ethernet, Ethernet, Wireless, Other};
        // Only IfOperStatusUp counts as up, and the loopback and tunnel types both map to Other.
        const QList<bool> up{true, false, true, true, true};
        for (qsizetype i = 0; i < adapters.size(); ++i) {
            QCOMPARE(adapters[i].Type, types[i]);
            QCOMPARE(adapters[i].Up, up[i]);
            // None is flagged virtual, not even the Hyper-V adapter; that one is passed over by
            // its description during selection.
            QVERIFY(!adapters[i].Virtual);
        }
        QCOMPARE(adapters[2].Description, QString("Hyper-V Virtual Ethernet Adapter"));
        // Only IPv4 addresses, in the adapter's order.
        QCOMPARE(adapters[3].IPv4Addresses, (QStringList{"192.168.1.20", "192.168.1.21"}));
        QCOMPARE(adapters[4].IPv4Addresses, QStringList());
        // The wired adapter is down and the up one is virtual: the Wi-Fi adapter's first address.
        QCOMPARE(ChooseAdapterAddress(adapters), QString("192.168.1.20"));
        // A null list head yields no records.
        QCOMPARE(DescribeWindowsAdapters(nullptr).size(), 0);
    }
#else
    // One row per name from FakeAdapters. Up only for operstate "up", so "unknown", "down" and
    // "dormant" all read as down. Virtual only for interfaces under devices/virtual, and Wi-Fi is
    // recognized by either marker.
    void describeLinuxAdapters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("up");
        QTest::addColumn<TAdapterType>("type");
        QTest::addColumn<bool>("isVirtual");
        QTest::addColumn<QStringList>("addresses");

        QTest::addRow("loopback") << "lo" << false << Other << true << QStringList{"127.0.0.1"};
        QTest::addRow("wired, link down") << "eth0" << false << Ethernet << false << QStringList{"10.0.0.2"};
        QTest::addRow("Wi-Fi by wireless entry") << "wlan0" << true << Wireless << false << QStringList{"192.168.1.20"};
        QTest::addRow("bridge under devices/virtual")
            << "docker0" << true << Ethernet << true << QStringList{"172.17.0.1"};
        // "eth1:1" is matched to eth1 by the part before the colon, and its address follows eth1's
        // own.
        QTest::addRow("labelled address joins its interface")
            << "eth1" << true << Ethernet << false << QStringList{"192.168.5.4", "192.168.5.5"};
        QTest::addRow("Wi-Fi by phy80211 link, dormant") << "wlp2s0" << false << Wireless << false << QStringList{};
        QTest::addRow("tunnel") << "tun0" << false << Other << true << QStringList{"10.8.0.1"};
        // With no sysfs entry the record stays down, Other and not virtual, but keeps its address.
        QTest::addRow("interface missing from sysfs") << "gone0" << false << Other << false << QStringList{"10.9.9.9"};
    }
    void describeLinuxAdapters() {
        QFETCH(QString, name);
        QFETCH(bool, up);
        QFETCH(TAdapterType, type);
        QFETCH(bool, isVirtual);
        QFETCH(QStringList, addresses);
        const QList<TAdapterRecord> adapters = FakeAdapters();
        // Records are looked up by name, and each name appears once.
        const auto found =
            std::find_if(adapters.begin(), adapters.end(), [&](const TAdapterRecord& a) { return a.Name == name; });
        QVERIFY(found != adapters.end());
        QCOMPARE(found->Up, up);
        QCOMPARE(found->Type, type);
        QCOMPARE(found->Virtual, isVirtual);
        QCOMPARE(found->IPv4Addresses, addresses);
    }

    void linuxAdaptersKeepOrderAndChoice() {
        const QList<TAdapterRecord> adapters = FakeAdapters();
        QStringList names;
        for (const TAdapterRecord& adapter : adapters)
            names << adapter.Name;
        // Order follows each name's first appearance in the entries, so gone0 comes last and
        // eth1:1 adds no record.
        QCOMPARE(names, (QStringList{"lo", "eth0", "wlan0", "docker0", "eth1", "wlp2s0", "tun0", "gone0"}));
        // eth0 is down, lo and tun0 are not Ethernet: the Wi-Fi adapter comes before eth1.
        QCOMPARE(ChooseAdapterAddress(adapters), QString("192.168.1.20"));
    }

#endif

    // Runs against the real machine, so it checks only what holds on any host. The "stale" fields
    // show that both are overwritten. No address means an empty host name; otherwise the address
    // must be a non-loopback IPv4 address and the host name must equal LocalHostName.
    void thisHost() {
        QCOMPARE(LocalHostName(), QSysInfo::machineHostName());

        TNetworkInfo info{"stale", "stale"};
        GetNetworkInfo(info);
        if (info.IPAddress.isEmpty()) {
            QCOMPARE(info.HostName, QString());
            return;
        }
        QHostAddress address;
        QVERIFY(address.setAddress(info.IPAddress));
        QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(!address.isLoopback());
        QCOMPARE(info.HostName, LocalHostName());

#ifndef _WIN32
        // On this host too, the loopback interface is known for what it is.
        const auto entries = ReadInterfaceAddresses();
        QVERIFY(entries.has_value());
        // Here the real /sys tree is read, and lo must come out as Other and virtual wherever it
        // appears.
        for (const TAdapterRecord& adapter : DescribeLinuxAdapters(*entries, "/sys")) {
            if (adapter.Name == "lo") {
                QCOMPARE(adapter.Type, Other);
                QVERIFY(adapter.Virtual);
            }
        }
#endif
    }
};

// Builds main around a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestNetworkInfo)
#include "tst_NetworkInfo.moc"
