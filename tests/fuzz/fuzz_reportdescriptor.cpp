// SPDX-License-Identifier: MIT
// The HID report-descriptor parser on arbitrary bytes: it must not crash, must give lengths only for a
// descriptor it accepts, and no length may exceed what hidraw carries.

#include "FuzzCheck.h"
#include "ReportDescriptor.h"

#include <cstdint>
#include <vector>

namespace {

bool Same(const ReportDescriptorSummary& a, const ReportDescriptorSummary& b) {
    return a.valid == b.valid && a.usesReportIds == b.usesReportIds &&
           a.inputReportByteLength == b.inputReportByteLength && a.outputReportByteLength == b.outputReportByteLength &&
           a.featureReportByteLength == b.featureReportByteLength;
}

// The most bits any single Input, Output or Feature item declares, by an independent walk of the items in
// 128-bit arithmetic: an accepted descriptor's report of that kind can be no shorter.
struct LongestItems {
    unsigned __int128 bits[3] = {0, 0, 0}; // input, output, feature
};

LongestItems WalkItems(const uint8_t* data, size_t size) {
    LongestItems longest;
    struct State {
        uint32_t size = 0, count = 0;
    } state;
    std::vector<State> stack;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == 0xFE) {
            if (pos + 1 >= size)
                break;
            pos += 3 + data[pos + 1];
            continue;
        }
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (pos + 1 + n > size)
            break;
        uint32_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= uint32_t(data[pos + 1 + i]) << (8 * i);
        pos += 1 + n;
        const uint8_t item = prefix & 0xFC;
        if (item == 0x80 || item == 0x90 || item == 0xB0) {
            const int kind = item == 0x80 ? 0 : item == 0x90 ? 1 : 2;
            const unsigned __int128 bits = (unsigned __int128)state.size * state.count;
            if (bits > longest.bits[kind])
                longest.bits[kind] = bits;
        } else if (item == 0x74) {
            state.size = value;
        } else if (item == 0x94) {
            state.count = value;
        } else if (item == 0xA4) {
            stack.push_back(state);
        } else if (item == 0xB4 && !stack.empty()) {
            state = stack.back();
            stack.pop_back();
        }
    }
    return longest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ReportDescriptorSummary s = ParseReportDescriptor(data, size);
    if (!s.valid) {
        FUZZ_CHECK(!s.usesReportIds && s.inputReportByteLength == 0 && s.outputReportByteLength == 0 &&
                   s.featureReportByteLength == 0);
        return 0;
    }
    for (const uint16_t length : {s.inputReportByteLength, s.outputReportByteLength, s.featureReportByteLength}) {
        // The report ID byte and at least one data byte, and never more than hidraw's 4096 bytes.
        FUZZ_CHECK(length == 0 || (length >= 2 && length <= 4096));
    }

    const LongestItems items = WalkItems(data, size);
    const uint16_t lengths[3] = {s.inputReportByteLength, s.outputReportByteLength, s.featureReportByteLength};
    for (int kind = 0; kind < 3; ++kind) {
        if (items.bits[kind] > 0)
            FUZZ_CHECK(lengths[kind] >= 2 && (unsigned __int128)(lengths[kind] - 1) * 8 >= items.bits[kind]);
    }

    std::vector<uint8_t> longer(data, data + size);
    // A long item carries nothing that bears on lengths.
    longer.insert(longer.end(), {0xFE, 0x01, 0x42, 0x00});
    FUZZ_CHECK(Same(ParseReportDescriptor(longer), s));
    // A short item cut off after its prefix makes the whole descriptor unusable.
    longer.push_back(0x96);
    FUZZ_CHECK(!ParseReportDescriptor(longer).valid);
    return 0;
}
