// SPDX-License-Identifier: MIT
#pragma once

// READY=1 to the service manager's socket (NOTIFY_SOCKET), as the program says it, for the benchmarks' own small
// servers, which do without libsystemd: qz-wait-ready and the scripts then wait for them and for the program alike.
// Nothing when NOTIFY_SOCKET is unset.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

inline void NotifyReady() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    const size_t length = std::strlen(path);
    sockaddr_un address{};
    if (length >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    static const char ready[] = "READY=1";
    ::sendto(fd, ready, sizeof ready - 1, 0, reinterpret_cast<const sockaddr*>(&address),
             socklen_t(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}
