// SPDX-License-Identifier: MIT
#include "ReportDescriptor.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <vector>

namespace {

enum ItemType : uint8_t { Main = 0, Global = 1, Local = 2 };

enum MainTag : uint8_t { Input = 0x8, Output = 0x9, Collection = 0xA, Feature = 0xB, EndCollection = 0xC };

enum GlobalTag : uint8_t { ReportSize = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };

constexpr uint8_t LongItemPrefix = 0xFE;
// hidraw moves at most 4096 bytes per report, the report ID byte included (older kernels' buffer; newer
// ones allow more but no board of ours needs it), so no longer report can be read or written whole.
constexpr uint64_t MaxReportBytes = 4096;
constexpr uint64_t MaxReportBits = (MaxReportBytes - 1) * 8;
// Nesting beyond this is no real device; it only guards the push stack.
constexpr size_t MaxPushDepth = 64;

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits per report ID, one table per report kind.
struct ReportBits {
    std::map<uint32_t, uint64_t> input, output, feature;
};

// Sums stay within MaxReportBits, so they can neither wrap nor exceed a 16-bit length.
uint16_t LongestInBytes(const std::map<uint32_t, uint64_t>& bits) {
    uint64_t longest = 0;
    for (const auto& [id, n] : bits)
        longest = std::max(longest, n);
    if (longest == 0)
        return 0;
    return static_cast<uint16_t>((longest + 7) / 8 + 1); // the report ID byte
}

} // namespace

ReportDescriptorSummary ParseReportDescriptor(const uint8_t* data, size_t size) {
    const ReportDescriptorSummary invalid;
    GlobalState global;
    std::vector<GlobalState> pushed;
    ReportBits bits;
    int depth = 0;
    bool sawReportId = false;
    bool sawMainWithoutId = false;

    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == LongItemPrefix) {
            // Prefix, data size, long tag, data.
            if (pos + 3 > size)
                return invalid;
            const size_t length = data[pos + 1];
            if (pos + 3 + length > size)
                return invalid;
            pos += 3 + length;
            continue;
        }
        const size_t dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        if (pos + 1 + dataSize > size)
            return invalid;
        uint32_t value = 0;
        for (size_t i = 0; i < dataSize; ++i)
            value |= uint32_t(data[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        if (type == Main) {
            switch (tag) {
            case Input:
            case Output:
            case Feature: {
                // Both factors are below 2^32, so the product fits; the sum is checked before it can wrap.
                const uint64_t n = uint64_t(global.reportSize) * global.reportCount;
                auto& table = tag == Input ? bits.input : tag == Output ? bits.output : bits.feature;
                uint64_t& total = table[global.reportId];
                if (n > MaxReportBits - total)
                    return invalid;
                total += n;
                if (global.reportId == 0)
                    sawMainWithoutId = true;
                break;
            }
            case Collection:
                ++depth;
                break;
            case EndCollection:
                if (--depth < 0)
                    return invalid;
                break;
            default:
                return invalid;
            }
        } else if (type == Global) {
            switch (tag) {
            case ReportSize:
                global.reportSize = value;
                break;
            case ReportCount:
                global.reportCount = value;
                break;
            case ReportId:
                // Report ID 0 is reserved for "no report IDs"; IDs are one byte.
                if (value == 0 || value > 0xFF)
                    return invalid;
                global.reportId = value;
                sawReportId = true;
                break;
            case Push:
                if (pushed.size() >= MaxPushDepth)
                    return invalid;
                pushed.push_back(global);
                break;
            case Pop:
                if (pushed.empty())
                    return invalid;
                global = pushed.back();
                pushed.pop_back();
                break;
            default:
                break; // usage page, logical and physical ranges, units: no bearing on lengths
            }
        } else if (type != Local) {
            return invalid; // the reserved item type
        }
    }
    // Open collections, or reports with and without an ID mixed, are no descriptor a host accepts.
    if (depth != 0 || (sawReportId && sawMainWithoutId))
        return invalid;

    ReportDescriptorSummary s;
    s.inputReportByteLength = LongestInBytes(bits.input);
    s.outputReportByteLength = LongestInBytes(bits.output);
    s.featureReportByteLength = LongestInBytes(bits.feature);
    s.usesReportIds = sawReportId;
    s.valid = true;
    return s;
}

ReportDescriptorSummary ParseReportDescriptor(const std::vector<uint8_t>& descriptor) {
    return ParseReportDescriptor(descriptor.data(), descriptor.size());
}

std::vector<uint8_t> ReadSysfsReportDescriptor(const QString& sysfsRoot, const std::string& devicePath) {
    const QString path = QString::fromStdString(devicePath);
    const QString node = path.section(QLatin1Char('/'), -1);
    if (node.isEmpty() || node == QLatin1String(".") || node == QLatin1String(".."))
        return {};
    QFile file(sysfsRoot + QLatin1String("/class/hidraw/") + node + QLatin1String("/device/report_descriptor"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // sysfs files report no size; read what there is, bounded by the largest descriptor a device may have.
    const QByteArray bytes = file.read(4096);
    return {bytes.begin(), bytes.end()};
}
