// SPDX-License-Identifier: MIT
#include "SimulatedBoard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class SimulatedConnection : public HidConnection {
public:
    // Shares the board, which outlives the backend while a connection holds it; all connections
    // read from one answer queue.
    explicit SimulatedConnection(std::shared_ptr<SimulatedBoard> board) : m_board(std::move(board)) {}

    bool write(const uint8_t* data, size_t length, uint32_t& error) override {
        return m_board->write(data, length, error);
    }
    int read(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        return m_board->read(buffer, capacity, timeoutMs);
    }

private:
    std::shared_ptr<SimulatedBoard> m_board;
};

} // namespace

SimulatedBoard::SimulatedBoard(std::chrono::milliseconds idleReportPeriod)
    : m_idlePeriod(idleReportPeriod), m_lastReport(std::chrono::steady_clock::now()) {}

bool SimulatedBoard::write(const uint8_t* report, size_t length, uint32_t& error) {
    // The board has no report IDs: the ID byte must be 0, and a report is at most 64 bytes after it.
    if (report == nullptr || length < 2 || length > ReportByteLength || report[0] != QzProtocol::ReportId) {
        error = EINVAL;
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // A port write sets J1 and an init report is counted; every valid report queues an answer
        // echoing its command byte.
        if (const std::optional<uint8_t> j1 = QzProtocol::DecodePortWrite(report, length))
            m_j1 = *j1;
        else if (QzProtocol::IsInitReport(report, length))
            ++m_inits;
        queueAnswerLocked(report[1]);
    }
    // The notification comes after the lock is released, so a woken reader can take the answer at
    // once.
    m_changed.notify_all();
    return true;
}

int SimulatedBoard::read(uint8_t* buffer, size_t capacity, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    // A negative timeout counts as 0: the loop checks once and returns 0 unless an answer or idle
    // report is due.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<uint8_t> report;
    for (;;) {
        if (!m_answers.empty()) {
            report = std::move(m_answers.front());
            m_answers.pop_front();
            break;
        }
        const Clock::time_point idleDue = m_lastReport + m_idlePeriod;
        const Clock::time_point now = Clock::now();
        // With nothing queued, a port report is produced once the idle period has passed since the
        // last report handed out.
        if (now >= idleDue) {
            report = reportLocked(QzProtocol::PortWriteCommand);
            break;
        }
        if (now >= deadline)
            return 0;
        // Sleeps until the deadline or the idle report, whichever comes first; writes and setJ2
        // wake it early. With a 100 ms idle period and the last report at 0, a read at 30 with
        // timeout 50 returns 0 at 80; a read at 90 returns an idle report at 100.
        m_changed.wait_until(lock, std::min(deadline, idleDue));
    }
    // Any report handed out restarts the idle period, so idle reports come only after silence.
    m_lastReport = Clock::now();
    // A buffer smaller than the report gets its first capacity bytes; the rest is dropped.
    const size_t n = std::min(capacity, report.size());
    std::memcpy(buffer, report.data(), n);
    return static_cast<int>(n);
}

uint8_t SimulatedBoard::j1() const {
    std::lock_guard lock(m_mutex);
    return m_j1;
}

uint8_t SimulatedBoard::j2() const {
    std::lock_guard lock(m_mutex);
    return m_j2;
}

void SimulatedBoard::setJ2(uint8_t j2) {
    {
        std::lock_guard lock(m_mutex);
        // Bits outside J2Mask are cleared; the queued port report lets a reader see the change
        // before the idle report.
        m_j2 = j2 & QzProtocol::J2Mask;
        queueAnswerLocked(QzProtocol::PortWriteCommand);
    }
    m_changed.notify_all();
}

int SimulatedBoard::initCount() const {
    std::lock_guard lock(m_mutex);
    return m_inits;
}

void SimulatedBoard::queueAnswerLocked(uint8_t command) {
    // When the queue is full, the oldest answer is dropped, so the queue never grows past
    // MaxQueuedReports.
    if (m_answers.size() >= MaxQueuedReports)
        m_answers.pop_front();
    m_answers.push_back(reportLocked(command));
}

std::vector<uint8_t> SimulatedBoard::reportLocked(uint8_t command) const {
    // Built from J1 and J2 as they stand when the report is made, not when it is read.
    return QzProtocol::InputReport(command, m_j1, m_j2, ReportByteLength);
}

SimulatedBoardBackend::SimulatedBoardBackend(std::shared_ptr<SimulatedBoard> board) : m_board(std::move(board)) {}

std::vector<HidDeviceInfo> SimulatedBoardBackend::enumerate() {
    HidDeviceInfo info;
    info.path = SimulatedBoard::Path;
    info.attributes = {SimulatedBoard::VendorID, SimulatedBoard::ProductID};
    info.productName = QString::fromLatin1(SimulatedBoard::ProductString);
    info.serialNumber = QStringLiteral("SIM0001");
    return {info};
}

HidCaps SimulatedBoardBackend::readCaps(const HidDeviceInfo& info) {
    if (info.path != SimulatedBoard::Path)
        return {};
    return {SimulatedBoard::ReportByteLength, SimulatedBoard::ReportByteLength};
}

std::unique_ptr<HidConnection> SimulatedBoardBackend::open(const HidDeviceInfo& info, uint32_t& error) {
    if (info.path != SimulatedBoard::Path) {
        error = ENOENT;
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(m_board);
}

CompositeHidBackend::CompositeHidBackend(std::vector<std::unique_ptr<HidBackend>> parts) : m_parts(std::move(parts)) {}

std::vector<HidDeviceInfo> CompositeHidBackend::enumerate() {
    std::vector<HidDeviceInfo> all;
    // The path-to-part table is rebuilt on each enumeration; readCaps and open find their part
    // through it.
    m_owners.clear();
    for (const auto& part : m_parts) {
        for (HidDeviceInfo& info : part->enumerate()) {
            m_owners.emplace_back(info.path, part.get());
            all.push_back(std::move(info));
        }
    }
    return all;
}

HidBackend* CompositeHidBackend::owner(const HidDeviceInfo& info) {
    for (const auto& [path, part] : m_owners) {
        // The first part listing a path owns it; a path missing from the last enumeration has no
        // owner.
        if (path == info.path)
            return part;
    }
    return nullptr;
}

HidCaps CompositeHidBackend::readCaps(const HidDeviceInfo& info) {
    HidBackend* part = owner(info);
    return part != nullptr ? part->readCaps(info) : HidCaps{};
}

std::unique_ptr<HidConnection> CompositeHidBackend::open(const HidDeviceInfo& info, uint32_t& error) {
    HidBackend* part = owner(info);
    if (part == nullptr) {
        error = ENOENT;
        return nullptr;
    }
    return part->open(info, error);
}
