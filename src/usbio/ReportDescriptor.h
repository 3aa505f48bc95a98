// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the report lengths of a device are, worked out from its HID report descriptor.
// Lengths count the report ID byte, which a device without report IDs also gets (it reads as 0); a kind of
// report the device does not have is 0.
struct ReportDescriptorSummary {
    bool valid = false; // false: malformed, truncated, or a report longer than hidraw carries; all lengths 0
    bool usesReportIds = false;
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
};

// Walks the short items of a report descriptor (long items are skipped) and measures the longest input,
// output and feature report, per report ID.
ReportDescriptorSummary ParseReportDescriptor(const uint8_t* data, size_t size);
ReportDescriptorSummary ParseReportDescriptor(const std::vector<uint8_t>& descriptor);

inline HidCaps CapsOf(const ReportDescriptorSummary& s) {
    return {s.inputReportByteLength, s.outputReportByteLength};
}

// The report descriptor of a hidraw device as sysfs shows it: <sysfsRoot>/class/hidraw/<node>/device/
// report_descriptor, the node being the last part of the device path (/dev/hidraw3 -> hidraw3).
// Empty when there is none.
std::vector<uint8_t> ReadSysfsReportDescriptor(const QString& sysfsRoot, const std::string& devicePath);
