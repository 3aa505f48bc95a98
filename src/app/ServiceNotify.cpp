// SPDX-License-Identifier: MIT
#include "ServiceNotify.h"

#include <QtGlobal>

#include <systemd/sd-daemon.h>

namespace {

class TSystemdNotifier : public TServiceNotifier {
public:
    void Notify(const QByteArray& state) override {
        if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
            return;
        // A manager that does not listen is no reason to stop keying.
        sd_notify(0, state.constData());
    }
};

} // namespace

std::unique_ptr<TServiceNotifier> MakeSystemdNotifier() {
    return std::make_unique<TSystemdNotifier>();
}
