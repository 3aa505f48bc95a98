// SPDX-License-Identifier: MIT
// The built qzkey against a stand-in server on loopback: where the ID comes from, what it prints, its exit
// status for each outcome, and Ctrl-C releasing a held key before the program ends.

#include "BuildPaths.h"
#include "LoopbackServer.h"
#include "LoopbackServer2.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace {
const QByteArray TheID = "JR1-qzkey-secret";

// Result of one run. ExitCode stays -1 when the process did not start, did not finish in time or
// did not exit normally, so such a run fails every exit-code comparison the tests make.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};
} // namespace

class QzKeyProgramTest : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void idFileWinsOverEnvironment();
    void morseReachesTheServer();
    void idFromStandardInput_data();
    void idFromStandardInput();
    void forgottenClient_data();
    void forgottenClient();
    void protocol2_data();
    void protocol2();
    void autoFallsBackToProtocol1();
    void interruptReleasesTheHeldKey_data();
    void interruptReleasesTheHeldKey();

private:
    // A qzkey process without a controlling terminal, so that it can never stop to prompt.
    std::unique_ptr<QProcess> Start(const QStringList& arguments, const QProcessEnvironment& environment);
    // Writes `input` to standard input and then closes it, so a program reading its ID from
    // standard input meets end of file right after those bytes.
    TRun Run(const QStringList& arguments, const QProcessEnvironment& environment, const QByteArray& input = {});
    // Starts from the test's own environment with QZ_ID removed. A null id leaves QZ_ID unset,
    // while an empty but non-null id sets it to the empty string.
    static QProcessEnvironment WithId(const QByteArray& id);
};

std::unique_ptr<QProcess> QzKeyProgramTest::Start(const QStringList& arguments,
                                                  const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // setsid in the child puts it in a new session with no controlling terminal, which is why the
    // "no ID and no terminal" row ends with an error instead of a prompt.
    process->setChildProcessModifier([] { ::setsid(); });
    // The protocol-1 stand-in is the server unless a row names the protocol.
    const QStringList protocol =
        arguments.contains(QStringLiteral("--protocol")) ? QStringList() : QStringList{"--protocol", "1"};
    // A row that names --protocol keeps its own choice. The executable's path comes from the
    // build-relative QZ_QZKEY_EXECUTABLE through TreePath.
    process->start(TreePath(QZ_QZKEY_EXECUTABLE), protocol + arguments);
    return process;
}

TRun QzKeyProgramTest::Run(const QStringList& arguments, const QProcessEnvironment& environment,
                           const QByteArray& input) {
    const auto process = Start(arguments, environment);
    TRun run;
    // Allows 30 s to start. On failure the TRun comes back with ExitCode -1 and empty Out and Err.
    if (!process->waitForStarted(30000)) {
        return run;
    }
    process->write(input);
    process->closeWriteChannel();
    // Allows 60 s to finish. After a timeout or a crash the process is killed and reaped before
    // returning, so no child outlives the test.
    if (!process->waitForFinished(60000) || process->exitStatus() != QProcess::NormalExit) {
        process->kill();
        process->waitForFinished();
        return run;
    }
    // Both channels are read only after the process has ended, so they hold all of its output.
    run.ExitCode = process->exitCode();
    run.Out = QString::fromUtf8(process->readAllStandardOutput());
    run.Err = QString::fromUtf8(process->readAllStandardError());
    return run;
}

QProcessEnvironment QzKeyProgramTest::WithId(const QByteArray& id) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QZ_ID"));
    if (!id.isNull()) {
        environment.insert(QStringLiteral("QZ_ID"), QString::fromUtf8(id));
    }
    return environment;
}

void QzKeyProgramTest::outcomes_data() {
    // %PORT% becomes the stand-in server's port, %CLOSED% a port that nothing listens on.
    QTest::addColumn<QStringList>("arguments");
    // A null QByteArray, as in QByteArray(), means WithId leaves QZ_ID unset.
    QTest::addColumn<QByteArray>("id"); // null: no QZ_ID
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QByteArray>("keys");

    // Shared by the rows that only log in. Across the rows, 0 means the server accepted, 1 that it
    // refused, 2 no reply or a refused port, and 3 a local error.
    const QStringList login{"--port", "%PORT%", "127.0.0.1", "login"};
    QTest::addRow("login accepted") << login << TheID << false << 0 << "OK "
                                    << "" << QByteArray();
    QTest::addRow("login refused") << login << QByteArray("wrong") << false << 1 << "NO "
                                   << "" << QByteArray();
    // The silent server never answers, and --timeout 300 bounds the wait, which is why the message
    // names 300 ms.
    QTest::addRow("no answer") << QStringList{"--port", "%PORT%", "--timeout", "300", "127.0.0.1", "login"} << TheID
                               << true << 2 << ""
                               << "no reply within 300 ms" << QByteArray();
    // The port was free a moment before qzkey runs, so the datagram meets no listener.
    QTest::addRow("port refused") << QStringList{"--port", "%CLOSED%", "127.0.0.1", "login"} << TheID << false << 2
                                  << ""
                                  << "the port refused the datagram" << QByteArray();
    QTest::addRow("byte as is") << QStringList{"--port", "%PORT%", "localhost", "byte", "0x82"} << TheID << false << 0
                                << "OK "
                                << "" << QByteArray("\x82");
    // The explicit length 4 is needed because the literal holds zero bytes, where the one-argument
    // QByteArray constructor would stop.
    QTest::addRow("key held and released")
        << QStringList{"--port", "%PORT%", "127.0.0.1", "key", "--down", "250"} << TheID << false << 0 << "OK "
        << "" << QByteArray("\x01\x01\x01\x00", 4);
    // 99999 is outside the 16-bit port range, so it is rejected locally with exit 3.
    QTest::addRow("bad port") << QStringList{"--port", "99999", "127.0.0.1", "login"} << TheID << false << 3 << ""
                              << "Bad port '99999'" << QByteArray();
    // Names under .invalid never resolve, so the lookup fails before anything is sent.
    QTest::addRow("unknown host") << QStringList{"--port", "%PORT%", "no-such-host.invalid", "login"} << TheID << false
                                  << 3 << ""
                                  << "Unknown host 'no-such-host.invalid'" << QByteArray();
    QTest::addRow("text without Morse code")
        << QStringList{"--port", "%PORT%", "127.0.0.1", "morse", "CQ#"} << TheID << false << 3 << ""
        << "'#' has no Morse code" << QByteArray();
    // No QZ_ID and, through setsid, no terminal to ask on.
    QTest::addRow("no ID and no terminal") << login << QByteArray() << false << 3 << ""
                                           << "No ID" << QByteArray();
    // QByteArray("") is empty but not null, so QZ_ID is set to the empty string.
    QTest::addRow("empty ID from the environment") << login << QByteArray("") << false << 3 << ""
                                                   << "The ID is empty" << QByteArray();
}

void QzKeyProgramTest::outcomes() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, id);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QByteArray, keys);

    TLoopbackServer server({TheID, silent});
    arguments.replaceInStrings(QStringLiteral("%PORT%"), QString::number(server.Port()));
    // The closed port comes from binding a UDP socket to an ephemeral loopback port and letting it
    // go out of scope, so nothing listens on it afterwards.
    quint16 closed = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        closed = probe.localPort();
    }
    arguments.replaceInStrings(QStringLiteral("%CLOSED%"), QString::number(closed));
    const TRun run = Run(arguments, WithId(id));
    // On failure the message shows the actual exit code and what the program wrote to standard
    // error.
    QVERIFY2(run.ExitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.ExitCode).arg(run.Err)));
    if (out.isEmpty()) {
        QVERIFY2(run.Out.isEmpty(), qPrintable(run.Out));
    } else {
        // "OK 0.123 ms": the answer and the round-trip time.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1\\d+\\.\\d{3} ms\\n$").arg(out)).match(run.Out).hasMatch(),
                 qPrintable(run.Out));
    }
    if (err.isEmpty()) {
        QVERIFY2(run.Err.isEmpty(), qPrintable(run.Err));
    } else {
        // Every error message starts with the program's name.
        QVERIFY2(run.Err.startsWith(QStringLiteral("qzkey: ")) && run.Err.contains(err), qPrintable(run.Err));
    }
    // Compared even for rows that fail, where the expected value is empty.
    QCOMPARE(server.Keys(), keys);
    // A local error sends nothing at all.
    if (exitCode == 3) {
        QVERIFY(server.Received().empty());
    }
    // The ID never shows in what the program prints.
    if (id.size() > 2) {
        QVERIFY(!run.Out.contains(QString::fromUtf8(id)) && !run.Err.contains(QString::fromUtf8(id)));
    }
}

// The file holds the accepted ID and QZ_ID holds "wrong", so exit 0 together with the server
// receiving exactly TheID shows the file was used. The file's trailing newline is not sent.
void QzKeyProgramTest::idFileWinsOverEnvironment() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString idFile = dir.filePath(QStringLiteral("id"));
    QFile file(idFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TheID + "\n");
    file.close();

    TLoopbackServer server({TheID});
    const QStringList arguments{"--id-file", idFile, "--port", QString::number(server.Port()), "127.0.0.1", "login"};
    QCOMPARE(Run(arguments, WithId("wrong")).ExitCode, 0);
    QCOMPARE(server.Received(), std::vector<QByteArray>{TheID});

    // A missing ID file gives exit 3 even though QZ_ID holds the accepted ID, so a failed file
    // read does not fall back to the environment.
    const TRun missing = Run({"--id-file", dir.filePath(QStringLiteral("none")), "127.0.0.1", "login"}, WithId(TheID));
    QCOMPARE(missing.ExitCode, 3);
    QVERIFY2(missing.Err.contains(QStringLiteral("Cannot read the ID file")), qPrintable(missing.Err));
}

void QzKeyProgramTest::morseReachesTheServer() {
    TLoopbackServer server({TheID});
    // "EAT" at 60 words a minute (dit 20 ms) with repeats every 30 ms: E = .; A = .-; T = -.
    const TRun run =
        Run({"--port", QString::number(server.Port()), "127.0.0.1", "morse", "eat", "--wpm", "60", "--repeat", "30"},
            WithId(TheID));
    QCOMPARE(run.ExitCode, 0);
    // The explicit length 10 keeps the zero bytes, which would otherwise end the literal.
    QCOMPARE(server.Keys(), QByteArray("\x01\x00"             // E
                                       "\x01\x00\x01\x01\x00" // A: the dah of 60 ms repeats at 30 ms
                                       "\x01\x01\x00",
                                       10));
}

void QzKeyProgramTest::idFromStandardInput_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    // Only the first line is the ID, and the rest of the input is ignored.
    QTest::addRow("first line") << TheID + "\nrest\n" << 0 << QString();
    QTest::addRow("nothing") << QByteArray() << 3 << "The ID is empty";
    // An empty first line counts as an empty ID even though the real ID follows on the next line.
    QTest::addRow("empty first line") << QByteArray("\n") + TheID << 3 << "The ID is empty";
}

void QzKeyProgramTest::idFromStandardInput() {
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    TLoopbackServer server({TheID});
    const TRun run =
        Run({"--id-file", "-", "--port", QString::number(server.Port()), "127.0.0.1", "login"}, WithId("wrong"), input);
    QVERIFY2(run.ExitCode == exitCode, qPrintable(run.Err));
    QVERIFY2(run.Err.contains(err), qPrintable(run.Err));
    // A failed read sends nothing, not even a login.
    QCOMPARE(server.Received(), exitCode == 0 ? std::vector<QByteArray>{TheID} : std::vector<QByteArray>{});
}

void QzKeyProgramTest::forgottenClient_data() {
    QTest::addColumn<QByteArray>("idAfter");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addRow("logs in again") << QByteArray() << 0 << "logged in again and re-sent the key state";
    QTest::addRow("new login refused") << QByteArray("changed") << 5 << "a new login failed";
}

void QzKeyProgramTest::forgottenClient() {
    QFETCH(QByteArray, idAfter);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    // The two rows differ only in idAfter. The held key repeats every 20 ms for 300 ms, and the
    // exit code and message tell whether the program's new login succeeded.
    TLoopbackServer server({TheID, false, 0, 2, idAfter});
    const TRun run =
        Run({"--port", QString::number(server.Port()), "127.0.0.1", "key", "--down", "300", "--repeat", "20"},
            WithId(TheID));
    QVERIFY2(run.ExitCode == exitCode, qPrintable(run.Err));
    QVERIFY2(run.Err.contains(err), qPrintable(run.Err));
}

void QzKeyProgramTest::protocol2_data() {
    QTest::addColumn<QStringList>("arguments"); // %HOST% becomes the server's address, %PORT% its port
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("boardReady");
    QTest::addColumn<int>("stopAfterWrites");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QByteArray>("writes");

    // Rows with %HOST% get --port added by protocol2. Here the exit codes are 0 on success, 1 for
    // a wrong ID, 6 with no board and 4 when the server stops.
    QTest::addRow("login") << QStringList{"%HOST%", "login"} << false << TheID << true << 0 << 0 << "OK "
                           << "" << QByteArray();
    // The port travels inside the host argument in brackets, so no --port is added.
    QTest::addRow("login over IPv6, port in the host")
        << QStringList{"[::1]:%PORT%", "login"} << true << TheID << true << 0 << 0 << "OK "
        << "" << QByteArray();
    QTest::addRow("wrong ID") << QStringList{"--timeout", "600", "%HOST%", "login"} << false << QByteArray("wrong")
                              << true << 0 << 1 << "NO"
                              << "" << QByteArray();
    QTest::addRow("key held and released")
        << QStringList{"%HOST%", "key", "--down", "250"} << false << TheID << true << 0 << 0 << "OK "
        << "" << QByteArray("\x01\x01\x01\x00", 4);
    QTest::addRow("morse over IPv6") << QStringList{"--port", "%PORT%", "::1", "morse", "e", "--wpm", "60"} << true
                                     << TheID << true << 0 << 0 << "OK "
                                     << "" << QByteArray("\x01\x00", 2);
    // `out` is a pattern, hence the escaped parentheses.
    QTest::addRow("status") << QStringList{"%HOST%", "status"} << false << TheID << true << 0 << 0
                            << "OK .*\nboard: ready\nkey: up \\(J1 0x00\\)\ntime-out: not fired\nlate edges: 0"
                            << "" << QByteArray();
    QTest::addRow("no board") << QStringList{"%HOST%", "key", "--down", "250"} << false << TheID << false << 0 << 6
                              << "OK "
                              << "no usable board" << QByteArray();
    // With stopAfterWrites 2 the run ends with exit 4 and STOP long before the 60 s hold is over.
    // Only the first two writes are compared.
    QTest::addRow("server stops") << QStringList{"%HOST%", "key", "--down", "60000"} << false << TheID << true << 2 << 4
                                  << "OK .*\nSTOP"
                                  << "" << QByteArray("\x01\x01", 2);
}

void QzKeyProgramTest::protocol2() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, id);
    QFETCH(bool, boardReady);
    QFETCH(int, stopAfterWrites);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QByteArray, writes);

    const QHostAddress address(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    TLoopbackServer2 server({TheID, address, boardReady, stopAfterWrites, qz2::TEvent::Stop});
    // A zero port fails the row before qzkey runs.
    QVERIFY(server.Port() != 0);
    arguments.replaceInStrings(QStringLiteral("%PORT%"), QString::number(server.Port()));
    // Only rows that name %HOST% get --port prepended. The others carry the port themselves.
    if (arguments.contains(QStringLiteral("%HOST%"))) {
        arguments.replaceInStrings(QStringLiteral("%HOST%"), address.toString());
        arguments.prepend(QString::number(server.Port()));
        arguments.prepend(QStringLiteral("--port"));
    }
    // These prepends run in reverse, so the command line begins "--playout 500 --protocol 2".
    // Because --protocol is then present, Start adds no protocol of its own.
    arguments.prepend(QStringLiteral("2"));
    arguments.prepend(QStringLiteral("--protocol"));
    // The stand-in plays edges out on the real clock: a generous playout keeps a slow machine from making an edge
    // late, which qzkey would rightly report.
    arguments.prepend(QStringLiteral("500"));
    arguments.prepend(QStringLiteral("--playout"));
    const TRun run = Run(arguments, WithId(id));
    QVERIFY2(run.ExitCode == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(run.ExitCode).arg(run.Err)));
    // Anchored only at the start, so further output may follow the expected text.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + out).match(run.Out).hasMatch(), qPrintable(run.Out));
    QVERIFY2(err.isEmpty() ? run.Err.isEmpty() : run.Err.contains(err), qPrintable(run.Err));
    // A null `writes` skips the check. Otherwise the first writes must match, and on success with
    // non-empty `writes` the whole sequence must match.
    if (!writes.isNull()) {
        QCOMPARE(server.Writes().left(writes.size()), writes);
    }
    if (exitCode == 0 && !writes.isEmpty()) {
        QCOMPARE(server.Writes(), writes);
    }
}

void QzKeyProgramTest::autoFallsBackToProtocol1() {
    TLoopbackServer server({TheID});
    const TRun run = Run({"--protocol", "auto", "--port", QString::number(server.Port()), "127.0.0.1", "byte", "0x80"},
                         WithId(TheID));
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    QVERIFY2(run.Err.contains(QStringLiteral("logging in with protocol 1")), qPrintable(run.Err));
    QCOMPARE(server.Keys(), QByteArray("\x80"));
    // The hello, then the ID: nothing of protocol 2 reached the stand-in after its answer.
    const std::vector<QByteArray> received = server.Received();
    // Exactly three datagrams: the first starts like the hello and the second is the ID.
    QCOMPARE(received.size(), size_t{3});
    QVERIFY(received[0].startsWith("\xffQZ"));
    QCOMPARE(received[1], TheID);
}

// Every signal is expected to end the run the same way: key released and exit 130.
void QzKeyProgramTest::interruptReleasesTheHeldKey_data() {
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGINT") << int{SIGINT};
    QTest::addRow("SIGTERM") << int{SIGTERM};
    QTest::addRow("SIGHUP, a closed terminal") << int{SIGHUP};
}

// The key is held for 600000 ms with repeats every 20 ms, so only the signal ends the run. Waiting
// for three keys ensures the key is down before the signal is sent.
void QzKeyProgramTest::interruptReleasesTheHeldKey() {
    QFETCH(int, signal);
    TLoopbackServer server({TheID});
    const auto process =
        Start({"--port", QString::number(server.Port()), "127.0.0.1", "key", "--down", "600000", "--repeat", "20"},
              WithId(TheID));
    QVERIFY(process->waitForStarted(30000));
    QVERIFY(server.WaitForKeys(3));
    ::kill(static_cast<pid_t>(process->processId()), signal);
    QVERIFY(process->waitForFinished(60000));
    // A normal exit with 130, rather than death by the signal, shows the program handled it.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 130);
    QVERIFY(QString::fromUtf8(process->readAllStandardError()).contains(QStringLiteral("released")));
    // The release arrives as a further key. It must be the last byte and the only zero byte, so
    // the key was released once, at the end.
    QVERIFY(server.WaitForKeys(4));
    const QByteArray keys = server.Keys();
    QCOMPARE(keys.back(), '\x00');
    QCOMPARE(keys.count('\x00'), 1);
}

QTEST_GUILESS_MAIN(QzKeyProgramTest)
#include "tst_qzkey_program.moc"
