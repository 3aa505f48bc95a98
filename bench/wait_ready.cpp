// SPDX-License-Identifier: MIT
// qz-wait-ready: runs a program as a service manager would run a Type=notify service, and tells a script when the
// program says it is ready, so that scripts wait on readiness rather than on a log text.
//
//   qz-wait-ready --ready FILE -- PROGRAM [ARG...]
//
// The program runs as a child with NOTIFY_SOCKET set to a socket of this process's own. One line goes to FILE
// (usually a FIFO the script reads with a time-out): "READY=1" once the program sends READY=1, or "EXITED" if it
// ends first. SIGTERM, SIGINT and SIGHUP are passed on to the program; the exit status is the program's
// (128 + the signal's number when a signal ended it), so a script stops and waits for this process as for the
// program itself.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t child = 0;
int wakePipe[2] = {-1, -1};

void PassOn(int signal) {
    if (child > 0)
        ::kill(pid_t(child), signal);
}

void ChildEnded(int) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

int Usage() {
    std::fprintf(stderr, "usage: qz-wait-ready --ready FILE -- PROGRAM [ARG...]\n");
    return 2;
}

void Tell(const std::string& file, const char* line) {
    // Opened for each line and without blocking: a FIFO nobody reads must not hold the program up.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "qz-wait-ready: %s: %s\n", file.c_str(), std::strerror(errno));
        return;
    }
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    std::string readyFile;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--ready" && first + 1 < argc) {
            readyFile = argv[++first];
        } else if (arg == "--") {
            ++first;
            break;
        } else {
            return Usage();
        }
    }
    if (readyFile.empty() || first >= argc)
        return Usage();

    // The socket lives in a folder of its own, gone with this process.
    char folder[] = "/tmp/qz-wait-ready.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("qz-wait-ready: mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/notify";
    const int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (socketFd < 0 || ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        std::perror("qz-wait-ready: notify socket");
        ::rmdir(folder);
        return 1;
    }
    // The program may run as another user (hidemu --user).
    ::chmod(folder, 0755);
    ::chmod(path.c_str(), 0777);

    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        std::perror("qz-wait-ready: pipe");
        return 1;
    }
    struct sigaction onChild {};
    onChild.sa_handler = ChildEnded;
    onChild.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &onChild, nullptr);
    struct sigaction passOn {};
    passOn.sa_handler = PassOn;
    passOn.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &passOn, nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("qz-wait-ready: fork");
        return 1;
    }
    if (pid == 0) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::signal(signal, SIG_DFL);
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
        ::execvp(argv[first], argv + first);
        std::fprintf(stderr, "qz-wait-ready: %s: %s\n", argv[first], std::strerror(errno));
        ::_exit(127);
    }
    child = pid;

    bool ready = false;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(socketFd, buffer, sizeof buffer - 1, 0)) > 0) {
            buffer[n] = '\0';
            // One datagram holds one or more "KEY=value" lines.
            for (char* line = std::strtok(buffer, "\n"); line && !ready; line = std::strtok(nullptr, "\n")) {
                if (std::strcmp(line, "READY=1") == 0) {
                    ready = true;
                    Tell(readyFile, "READY=1");
                }
            }
        }
        while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {
        }
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
    }
    child = 0;
    if (!ready)
        Tell(readyFile, "EXITED");
    ::close(socketFd);
    ::unlink(path.c_str());
    ::rmdir(folder);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
