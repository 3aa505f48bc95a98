// SPDX-License-Identifier: MIT
#include "ServiceNotify.h"

#include <QtGlobal>

#include <systemd/sd-daemon.h>
#include <sys/socket.h>
#include <unistd.h>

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

qintptr TakeHandedUdpSocket() {
    const int count = sd_listen_fds(1);
    if (count < 1)
        return -1;
    // Anything else handed over is none of ours.
    for (int fd = SD_LISTEN_FDS_START + 1; fd < SD_LISTEN_FDS_START + count; ++fd)
        ::close(fd);
    if (sd_is_socket(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_DGRAM, -1) <= 0) {
        ::close(SD_LISTEN_FDS_START);
        return -1;
    }
    return SD_LISTEN_FDS_START;
}
