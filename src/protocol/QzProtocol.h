// SPDX-License-Identifier: MIT
#pragma once

// The facts the server, the keying client, the boards that stand in for the USB-IO board and the tests must
// agree on, written once. Plain C++ only, so that every program and library of ours can include it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace QzProtocol {

// ---- Keying datagrams (UDP) ----

// The server's port unless the operator sets another.
inline constexpr uint16_t DefaultPort = 50004;

// The server's answers to a handshake, and its word to the client in control when it ends.
inline constexpr char ReplyOk[] = "OK";
inline constexpr char ReplyNo[] = "NO";
inline constexpr char ReplyStop[] = "STOP";

// Bit 0 of a key byte is the key line; the other bits drive the board's other output lines as they are.
inline constexpr uint8_t KeyBit = 0x01;
constexpr bool IsKeyDown(uint8_t value) {
    return (value & KeyBit) != 0;
}
// `value` with the key line up (or down) and every other line as it was.
constexpr uint8_t KeyUp(uint8_t value) {
    return static_cast<uint8_t>(value & ~KeyBit);
}
constexpr uint8_t KeyDown(uint8_t value) {
    return static_cast<uint8_t>(value | KeyBit);
}

// The longest datagram the server reads; longer ones are dropped unhandled.
inline constexpr std::size_t MaxDatagramSize = 8192;

// The transmit time-out in whole seconds: the value of a first start, the longest allowed, and the value that
// switches it off.
inline constexpr int DefaultTxTimeOut = 5;
inline constexpr int MaxTxTimeOut = 3600;
inline constexpr int TxTimeOutOff = 0;

// ---- The USB-IO board's HID reports ----

// Every report the server writes has report ID 0; a frame is that byte and 64 data bytes.
inline constexpr uint8_t ReportId = 0x00;
inline constexpr std::size_t ReportFrameSize = 65;

// Port write: 00 20 01 J1.
inline constexpr uint8_t PortWriteCommand = 0x20;
inline constexpr uint8_t PortWriteJ1 = 0x01;
// Initialisation: 00 F9 00 00 00 00 00 FF.
inline constexpr uint8_t InitCommand = 0xF9;
inline constexpr std::size_t InitMarkerOffset = 7;
inline constexpr uint8_t InitMarker = 0xFF;

// Only bits 0 to 3 of J2 are input lines.
inline constexpr uint8_t J2Mask = 0x0F;

// The fixed bytes, zero-padded to `length` (the device's output report length, report ID included). A length
// shorter than the fixed bytes cuts them off.
inline std::vector<uint8_t> FramedReport(std::initializer_list<uint8_t> fixedBytes, std::size_t length) {
    std::vector<uint8_t> report(length, 0);
    std::copy_n(fixedBytes.begin(), std::min(fixedBytes.size(), length), report.begin());
    return report;
}

inline std::vector<uint8_t> PortWriteReport(uint8_t j1, std::size_t length = ReportFrameSize) {
    return FramedReport({ReportId, PortWriteCommand, PortWriteJ1, j1}, length);
}

inline std::vector<uint8_t> InitReport(std::size_t length = ReportFrameSize) {
    return FramedReport({ReportId, InitCommand, 0, 0, 0, 0, 0, InitMarker}, length);
}

// The J1 byte of a report as written to the board (report ID first), when it is a port write.
inline std::optional<uint8_t> DecodePortWrite(const uint8_t* report, std::size_t length) {
    if (report == nullptr || length < 4 || report[0] != ReportId || report[1] != PortWriteCommand ||
        report[2] != PortWriteJ1)
        return std::nullopt;
    return report[3];
}

// Whether a report as written to the board (report ID first) is the initialisation command. The board acts on
// the command byte alone.
inline bool IsInitReport(const uint8_t* report, std::size_t length) {
    return report != nullptr && length >= 2 && report[0] == ReportId && report[1] == InitCommand;
}

// The data bytes of the board's input report (what follows the report ID): data byte 0 echoes the command last
// written, data byte 1 is J1 and data byte 2 is J2.
inline std::vector<uint8_t> InputReportData(uint8_t command, uint8_t j1, uint8_t j2,
                                            std::size_t size = ReportFrameSize - 1) {
    return FramedReport({command, j1, j2}, size);
}
// The same with its report ID in front, `length` bytes in all.
inline std::vector<uint8_t> InputReport(uint8_t command, uint8_t j1, uint8_t j2, std::size_t length = ReportFrameSize) {
    std::vector<uint8_t> report = InputReportData(command, j1, j2, length > 0 ? length - 1 : 0);
    if (length > 0)
        report.insert(report.begin(), ReportId);
    return report;
}

// J1 and J2 as an input report carries them.
struct TPortInput {
    uint8_t J1 = 0;
    uint8_t J2 = 0;
};
// From the data bytes after the report ID; none when too short to carry both.
inline std::optional<TPortInput> DecodePortInput(const uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 3)
        return std::nullopt;
    return TPortInput{data[1], data[2]};
}

} // namespace QzProtocol
