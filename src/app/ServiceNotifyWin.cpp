// SPDX-License-Identifier: MIT
#include "ServiceNotify.h"

namespace {

// Windows has no service manager listening for these lines: the program runs as a desktop program.
class TNoNotifier : public TServiceNotifier {
public:
    void Notify(const QByteArray&) override {}
};

} // namespace

std::unique_ptr<TServiceNotifier> MakeSystemdNotifier() {
    return std::make_unique<TNoNotifier>();
}

qintptr TakeHandedUdpSocket() {
    return -1; // no service manager hands sockets over
}
