// SPDX-License-Identifier: MIT
#include "PlatformHid.h"

#include "SimulatedBoard.h"

#if defined(__linux__) || defined(_WIN32)
#include "HidapiBackend.h"
#endif
#if defined(__linux__)
#include "UdevChangeSource.h"
#elif defined(_WIN32)
#include "WinDeviceChangeSource.h"
#endif

#include <cerrno>
#include <vector>

#if !defined(__linux__) && !defined(_WIN32)
namespace {

// A platform without HID access of ours yet: lists nothing.
class NoHidBackend : public HidBackend {
public:
    // Lists no device, so a controller over it stays empty; open always fails with ENOENT.
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidCaps readCaps(const HidDeviceInfo&) override { return {}; }
    std::unique_ptr<HidConnection> open(const HidDeviceInfo&, uint32_t& error) override {
        error = ENOENT;
        return nullptr;
    }
};

} // namespace
#endif

std::unique_ptr<HidBackend> MakePlatformHidBackend(bool simulateBoard) {
    std::vector<std::unique_ptr<HidBackend>> parts;
#if defined(__linux__) || defined(_WIN32)
    // The platform backend goes first, so its devices come before the simulated board in a
    // composite enumeration.
    parts.push_back(std::make_unique<HidapiBackend>());
#else
    parts.push_back(std::make_unique<NoHidBackend>());
#endif
    // Without simulation, the single platform backend is handed back as is, with no composite
    // around it.
    if (!simulateBoard)
        return std::move(parts.front());
    parts.push_back(std::make_unique<SimulatedBoardBackend>());
    return std::make_unique<CompositeHidBackend>(std::move(parts));
}

std::unique_ptr<DeviceChangeSource> MakePlatformDeviceChangeSource(QObject* parent) {
#if defined(__linux__)
    return std::make_unique<UdevChangeSource>(parent);
#elif defined(_WIN32)
    return std::make_unique<WinDeviceChangeSource>(parent);
#else
    // Elsewhere the plain base source is returned, so callers get a source in every build.
    return std::make_unique<DeviceChangeSource>(parent);
#endif
}
