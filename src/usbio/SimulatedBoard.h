// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"
#include "QzProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A USB-IO board in software, for trying the program without hardware. It takes the port-write report
// (00 20 01 J1 ...) and the initialisation report (00 F9 ...) and answers every write with an input report
// carrying J1 and J2 (data bytes 1 and 2); when nothing is written it still reports now and then, as a board
// that is polled would. Thread-safe: written on the main thread, read on a reader thread.
class SimulatedBoard {
public:
    static constexpr uint16_t VendorID = 0x1352;
    static constexpr uint16_t ProductID = 0x0120;
    // The report ID and 64 data bytes, both ways.
    static constexpr uint16_t ReportByteLength = QzProtocol::ReportFrameSize;
    static constexpr uint8_t J2Idle = 0x0F;        // inputs pulled up, nothing connected
    static constexpr size_t MaxQueuedReports = 64; // what hidraw buffers; older answers are dropped
    static constexpr char ProductString[] = "Simulated USB-IO";
    static constexpr char Path[] = "simulated:usb-io";

    explicit SimulatedBoard(std::chrono::milliseconds idleReportPeriod = std::chrono::milliseconds(1000));

    // A report as written to the device, report ID first. False with `error` (errno values) when the board
    // would refuse it.
    bool write(const uint8_t* report, size_t length, uint32_t& error);
    // An input report, report ID first, into `buffer`; its length, or 0 when none came within `timeoutMs`.
    int read(uint8_t* buffer, size_t capacity, int timeoutMs);

    uint8_t j1() const;
    uint8_t j2() const;
    // Sets the input port as if its lines changed; the board reports it at once.
    void setJ2(uint8_t j2);
    int initCount() const;

private:
    std::vector<uint8_t> reportLocked(uint8_t command) const;
    // Queues the answer to `command`, dropping the oldest when the queue is full.
    void queueAnswerLocked(uint8_t command);

    const std::chrono::milliseconds m_idlePeriod;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_answers;
    std::chrono::steady_clock::time_point m_lastReport;
    uint8_t m_j1 = 0;
    uint8_t m_j2 = J2Idle;
    int m_inits = 0;
};

// One simulated board as a HidBackend of its own.
class SimulatedBoardBackend : public HidBackend {
public:
    explicit SimulatedBoardBackend(std::shared_ptr<SimulatedBoard> board = std::make_shared<SimulatedBoard>());

    std::vector<HidDeviceInfo> enumerate() override;
    HidCaps readCaps(const HidDeviceInfo& info) override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& info, uint32_t& error) override;

    SimulatedBoard& board() { return *m_board; }

private:
    std::shared_ptr<SimulatedBoard> m_board;
};

// Several backends as one: their device lists one after the other, each device served by the backend that
// listed it.
class CompositeHidBackend : public HidBackend {
public:
    explicit CompositeHidBackend(std::vector<std::unique_ptr<HidBackend>> parts);

    std::vector<HidDeviceInfo> enumerate() override;
    HidCaps readCaps(const HidDeviceInfo& info) override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& info, uint32_t& error) override;

private:
    HidBackend* owner(const HidDeviceInfo& info);

    std::vector<std::unique_ptr<HidBackend>> m_parts;
    std::vector<std::pair<std::string, HidBackend*>> m_owners; // path -> backend, from the last enumerate()
};
