// SPDX-License-Identifier: MIT
#include "SignalBridge.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace {
// Set by PreviousHandler; a volatile sig_atomic_t is the type a signal handler may write.
volatile std::sig_atomic_t PreviousHandlerRan = 0;
// A handler installed before a bridge, to show that the bridge hands SIGTERM and SIGHUP back to it
// when the bridge goes.
extern "C" void PreviousHandler(int) {
    PreviousHandlerRan = 1;
}
} // namespace

class SignalBridgeTest : public QObject {
    Q_OBJECT

private slots:
    void signalClosesWindow_data();
    void signalClosesWindow();
    void previousHandlersComeBack();
    void secondBridgeStaysOut();
};

// The last row sends the signal to the whole process from a thread other than the main one, so the
// signal may land on any thread that does not block it.
void SignalBridgeTest::signalClosesWindow_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("fromOtherThread");
    QTest::addRow("SIGTERM raised") << SIGTERM << false;
    QTest::addRow("SIGINT raised") << SIGINT << false;
    QTest::addRow("SIGHUP raised") << SIGHUP << false;
    QTest::addRow("SIGTERM sent to the process from another thread") << SIGTERM << true;
}

void SignalBridgeTest::signalClosesWindow() {
    QFETCH(int, signalNumber);
    QFETCH(bool, fromOtherThread);

    TSignalBridge bridge;
    QVERIFY(bridge.IsInstalled());
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    connect(&bridge, &TSignalBridge::TerminationRequested, &window, &QWidget::close);
    QSignalSpy spy(&bridge, &TSignalBridge::TerminationRequested);

    if (fromOtherThread) {
        // Joined before the checks, so the signal has been sent by then.
        std::thread([signalNumber] { ::kill(::getpid(), signalNumber); }).join();
    } else {
        std::raise(signalNumber);
    }
    // Nothing happens inside the handler: the window closes only once the event loop has run.
    QVERIFY(window.isVisible());
    // Runs the event loop for up to ten seconds until the request is emitted, once, carrying the
    // signal's number.
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
    QVERIFY(!window.isVisible());
}

void SignalBridgeTest::previousHandlersComeBack() {
    // PreviousHandler goes on SIGTERM and SIGHUP, and the earlier settings are kept so that the
    // end of the test can restore them for the tests that follow.
    struct sigaction previous {};
    previous.sa_handler = PreviousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction saved {};
    QCOMPARE(::sigaction(SIGTERM, &previous, &saved), 0);
    struct sigaction savedHup {};
    QCOMPARE(::sigaction(SIGHUP, &previous, &savedHup), 0);
    struct sigaction pipeBefore {};
    ::sigaction(SIGPIPE, nullptr, &pipeBefore);

    {
        TSignalBridge bridge;
        QVERIFY(bridge.IsInstalled());
        // While a bridge exists, SIGPIPE is ignored; once the bridge goes, SIGPIPE gets back the
        // handler it had before.
        struct sigaction pipeWhileBridged {};
        ::sigaction(SIGPIPE, nullptr, &pipeWhileBridged);
        QVERIFY(pipeWhileBridged.sa_handler == SIG_IGN);
    }
    // Cleared before each raise, so each check proves its own signal.
    PreviousHandlerRan = 0;
    std::raise(SIGTERM);
    QCOMPARE(int(PreviousHandlerRan), 1);
    PreviousHandlerRan = 0;
    std::raise(SIGHUP);
    QCOMPARE(int(PreviousHandlerRan), 1);
    struct sigaction pipeAfter {};
    ::sigaction(SIGPIPE, nullptr, &pipeAfter);
    QVERIFY(pipeAfter.sa_handler == pipeBefore.sa_handler);

    ::sigaction(SIGTERM, &saved, nullptr);
    ::sigaction(SIGHUP, &savedHup, nullptr);
}

void SignalBridgeTest::secondBridgeStaysOut() {
    TSignalBridge first;
    QVERIFY(first.IsInstalled());
    QSignalSpy spy(&first, &TSignalBridge::TerminationRequested);
    {
        TSignalBridge second;
        // Only one bridge installs at a time; the second reports that it did not.
        QVERIFY(!second.IsInstalled());
    }
    // The second one leaving takes nothing from the first.
    std::raise(SIGINT);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(0).toInt(), SIGINT);
}

// A full application, since the tests show a window.
QTEST_MAIN(SignalBridgeTest)
#include "tst_signalbridge.moc"
