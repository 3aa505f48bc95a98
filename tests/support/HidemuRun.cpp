// SPDX-License-Identifier: MIT
#include "HidemuRun.h"
#include "StartLine.h"

#include "NotifySocket.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {
// A socket made by a thread that has entered the namespace stays in it, whichever thread uses it later;
// the thread itself ends right away, so the test's own threads never leave the host's namespace.
int SocketInNamespace(qint64 pid, const QByteArray& address) {
    // Stays -1 unless every step succeeds; the lambda writes it by reference, and the join below
    // makes that write visible before the return.
    int result = -1;
    std::thread([&] {
        // The namespace is taken from /proc of `pid`; with pid 0 (no process started) there is no
        // such entry, the open fails and the result stays -1.
        const int ns =
            ::open(QByteArray("/proc/" + QByteArray::number(pid) + "/ns/net").constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        // The namespace descriptor is closed whether or not setns worked, since it is not needed
        // once the thread is in the namespace or has given up.
        const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (!entered)
            return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.constData(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return;
        }
        result = fd;
    }).join();
    return result;
}
} // namespace

// The checks run in order and the first that fails gives its reason; an empty string means hidemu
// can run.
QString HidemuRun::Unavailable(const QString& hidemu) {
    if (::geteuid() != 0)
        return QStringLiteral("hidemu needs root (mount and network namespaces, FUSE)");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("hidemu needs /dev/fuse");
    if (!QFileInfo(hidemu).isExecutable())
        return QStringLiteral("hidemu was not built (libfuse3-dev missing?)");
    return {};
}

HidemuRun::HidemuRun(Options options) : FOptions(std::move(options)) {}

HidemuRun::~HidemuRun() {
    // Only a process still running is killed; waiting up to 10 s keeps the QProcess from being
    // destroyed while its process is still alive.
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->kill(); // hidemu's child dies with it
        FProcess->waitForFinished(10000);
    }
}

bool HidemuRun::Start() {
    // FDir is made with the object, so a failed temporary folder shows up only here.
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    // The folder is the settings folder of the user who runs the program: it must be theirs, and nobody else
    // may write it, or the program refuses its settings.
    uid_t uid = ::geteuid();
    // Without `user` the folder goes to the test's own effective user and group.
    gid_t gid = ::getegid();
    if (!FOptions.user.isEmpty()) {
        // "uid:gid", or a user name.
        bool uidOk = false;
        bool gidOk = false;
        // "1000:1000" gives uid and gid 1000; "1000" alone has an empty second section, so gidOk
        // is false and the whole text is looked up as a user name; an unknown name leaves the
        // effective ids in place.
        const uint givenUid = FOptions.user.section(u':', 0, 0).toUInt(&uidOk);
        const uint givenGid = FOptions.user.section(u':', 1, 1).toUInt(&gidOk);
        if (uidOk && gidOk) {
            uid = givenUid;
            gid = givenGid;
        } else if (const passwd* entry = ::getpwnam(FOptions.user.toLocal8Bit().constData())) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    const QByteArray folder = QFile::encodeName(FDir.path());
    // 0755: only the owner may write the folder, everybody may enter and read it.
    if (::chown(folder.constData(), uid, gid) != 0 || ::chmod(folder.constData(), 0755) != 0) {
        FError = QStringLiteral("cannot hand %1 to the program's user").arg(FDir.path());
        return false;
    }
    const QString program = FDir.filePath(QStringLiteral("QzControlServer"));
    const QString fifo = FDir.filePath(QStringLiteral("control"));
    // The folder is fresh, so the copy never meets an existing file; any failing step, including
    // the FIFO, ends Start with the same error.
    if (!QFile::copy(FOptions.program, program) ||
        !WriteText(FDir.filePath(QStringLiteral("USB_IO.ini")),
                   QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(FOptions.boardLine)) ||
        !WriteText(FDir.filePath(QStringLiteral("QzControlServer.ini")),
                   QStringLiteral("[SERVER]\nPort=%1\nID=%2\n[TxTimeOut]\nTime(S)=%3\n")
                       .arg(FOptions.port)
                       .arg(FOptions.id)
                       .arg(FOptions.txTimeOut)) ||
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
        FError = QStringLiteral("cannot prepare %1").arg(FDir.path());
        return false;
    }
    // Only the two settings files are handed to the program's user, readable and writable by that
    // user alone.
    for (const char* name : {"USB_IO.ini", "QzControlServer.ini"}) {
        const QByteArray path = QFile::encodeName(FDir.filePath(QString::fromLatin1(name)));
        if (::chown(path.constData(), uid, gid) != 0 || ::chmod(path.constData(), 0600) != 0) {
            FError = QStringLiteral("cannot hand %1 to the program's user").arg(QString::fromLocal8Bit(path));
            return false;
        }
    }
    // Everything after "--" is the program's own command line, run from the copy inside the
    // folder.
    QStringList arguments{QStringLiteral("--log"),
                          FDir.filePath(QStringLiteral("hid.log")),
                          QStringLiteral("--netns"),
                          QStringLiteral("--control"),
                          fifo,
                          QStringLiteral("--timeout"),
                          QString::number(FOptions.timeoutSeconds)};
    if (!FOptions.user.isEmpty())
        arguments << QStringLiteral("--user") << FOptions.user;
    // Japanese, whatever the locale: the log lines that callers wait for are the texts as written.
    arguments << FOptions.deviceArgs << QStringLiteral("--") << program << QStringLiteral("-platform")
              << QStringLiteral("offscreen") << QStringLiteral("--language") << QStringLiteral("ja");

    // The program says when it listens, as it does to the service manager; it may run as another user.
    FNotify = std::make_unique<TNotifySocket>();
    const QByteArray notifyPath = QFile::encodeName(FNotify->Path());
    const QByteArray notifyFolder = QFile::encodeName(QFileInfo(FNotify->Path()).path());
    // The socket's folder must be enterable and the socket writable by others, or a program
    // running as another user could not send its notifications.
    if (!FNotify->IsBound() || ::chmod(notifyFolder.constData(), 0755) != 0 ||
        ::chmod(notifyPath.constData(), 0777) != 0) {
        FError = QStringLiteral("cannot bind a notify socket");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), FNotify->Path());
    // Each entry is "KEY=value"; section(u'=', 1) keeps everything after the first '=', so "A=b=c"
    // sets A to "b=c", and an entry without '=' sets an empty value.
    for (const QString& entry : std::as_const(FOptions.extraEnvironment))
        environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(environment);
    FProcess->setWorkingDirectory(FDir.path());
    // Files, not pipes: nothing the program writes can ever wait for a reader.
    FProcess->setStandardOutputFile(FDir.filePath(QStringLiteral("stdout.txt")));
    FProcess->setStandardErrorFile(FDir.filePath(QStringLiteral("stderr.txt")));
    FProcess->start(FOptions.hidemu, arguments);
    // On failure FProcess stays set, so the destructor still sees it.
    if (!FProcess->waitForStarted(30000)) {
        FError = FProcess->errorString();
        return false;
    }
    return true;
}

qint64 HidemuRun::Pid() const {
    // 0 before Start has made the process.
    return FProcess ? FProcess->processId() : 0;
}

qint64 HidemuRun::ProgramPid() const {
    // The children file of hidemu's main thread lists its child process ids separated by spaces.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(Pid()));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    // An unreadable file or an empty list gives 0, since value(0) of an empty list is an empty
    // string.
    return QString::fromLatin1(children.readAll()).split(u' ', Qt::SkipEmptyParts).value(0).toLongLong();
}

std::unique_ptr<QUdpSocket> HidemuRun::Socket(const QString& address) const {
    const int fd = SocketInNamespace(Pid(), address.toLatin1());
    if (fd < 0)
        return nullptr;
    auto socket = std::make_unique<QUdpSocket>();
    // BoundState, as the descriptor is already bound inside the namespace; on failure the
    // descriptor was not taken over, so it is closed here.
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite)) {
        ::close(fd);
        return nullptr;
    }
    return socket;
}

bool HidemuRun::Control(const QString& command) const {
    // hidemu holds the FIFO open for reading from its start, so this never blocks.
    const int fd = ::open(QFile::encodeName(FDir.filePath(QStringLiteral("control"))).constData(),
                          O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray line = command.toUtf8() + '\n';
    // One write per line; a partial write counts as failure.
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    return written;
}

QStringList HidemuRun::LogLines() {
    // The whole file is read again from its start on each call.
    QFile file(FDir.filePath(QStringLiteral("stdout.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The stamp is a date, a time with milliseconds and a space; lines without it, such as the
    // empty piece after the last newline, are dropped.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    QStringList lines;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const auto match = stamped.match(QString::fromUtf8(raw));
        // The line naming the board in use has tests of its own; whether the keying thread's priority could be
        // raised depends on the machine, not on the board.
        if (match.hasMatch() && !match.captured(1).startsWith(QStringLiteral("使用する USB-IO: ")) &&
            !match.captured(1).startsWith(QStringLiteral("キーイング用スレッドの優先度")) &&
            !match.captured(1).startsWith(QStringLiteral("Could not raise the keying thread")))
            lines << WithoutAddresses(match.captured(1));
    }
    return lines;
}

std::vector<HidemuRun::Event> HidemuRun::Events(const QString& kind) const {
    std::vector<Event> events;
    QFile file(FDir.filePath(QStringLiteral("hid.log")));
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Blank lines and lines of one field are skipped, as is any line whose first field is not
        // `kind` when a kind is given.
        const QStringList f = QString::fromUtf8(raw).split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 2 || (!kind.isEmpty() && f[0] != kind))
            continue;
        Event e;
        e.kind = f[0];
        e.ns = f[1].toLongLong();
        // A field such as "#2" gives 2; a missing field or one without '#' gives 0.
        const auto handle = [&](int i) { return f.value(i).startsWith(u'#') ? f[i].mid(1).toInt() : 0; };
        // A write or read with fewer than six fields falls through the other branches and is kept
        // with only its kind and time.
        if ((e.kind == QLatin1String("write") || e.kind == QLatin1String("read")) && f.size() >= 6) {
            // write NS LEN HEX PATH #H
            e.data = QByteArray::fromHex(f[3].toLatin1());
            e.path = f[4];
            e.handle = handle(5);
        } else if (e.kind == QLatin1String("open") || e.kind == QLatin1String("close")) {
            // open PATH NS flags=0xF #H, close PATH NS #H
            e.path = f[1];
            e.ns = f.value(2).toLongLong();
            e.handle = handle(f.size() - 1);
        } else if (e.kind == QLatin1String("unplug") || e.kind == QLatin1String("plug")) {
            // plug and unplug name the path as the third field, or leave it empty.
            e.path = f.value(2);
        }
        events.push_back(e);
    }
    return events;
}

bool HidemuRun::WaitReady(int ms) {
    // False at once when Start did not get as far as the notify socket and the process; otherwise
    // the wait also ends when the process stops running.
    return FNotify && FProcess &&
           FNotify->WaitFor("READY=1", ms, [this] { return FProcess->state() != QProcess::NotRunning; });
}

QList<QByteArray> HidemuRun::Notifications() {
    return FNotify ? FNotify->Lines() : QList<QByteArray>();
}

int HidemuRun::Terminate(int ms) {
    if (!FProcess)
        return -1;
    // terminate sends SIGTERM to hidemu, which passes it on to the program.
    FProcess->terminate();
    if (!FProcess->waitForFinished(ms))
        return -1;
    // -1 covers no process, no end within `ms` and an end by a signal; only a normal exit gives
    // its code.
    return FProcess->exitStatus() == QProcess::NormalExit ? FProcess->exitCode() : -1;
}
