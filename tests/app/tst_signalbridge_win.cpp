// SPDX-License-Identifier: MIT
// The Windows ways of asking the program to end: the console's control events and the messages to the bridge's
// window, each ending up where SIGTERM does.
#include "SignalBridge.h"

#include <QSignalSpy>
#include <QTest>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

class SignalBridgeWinTest : public QObject {
    Q_OBJECT

private slots:
    void consoleEvents_data();
    void consoleEvents();
    void endingEventsWaitForTheShutdown_data();
    void endingEventsWaitForTheShutdown();
    void closeMessage();
    void sessionEnd_data();
    void sessionEnd();
    void withoutBridgeNothingIsTaken();
    void secondBridgeStaysOut();
};

void SignalBridgeWinTest::consoleEvents_data() {
    QTest::addColumn<unsigned long>("controlType");
    QTest::addColumn<int>("signalNumber");
    QTest::addRow("Ctrl-C") << static_cast<unsigned long>(CTRL_C_EVENT) << SIGINT;
    QTest::addRow("Ctrl-Break") << static_cast<unsigned long>(CTRL_BREAK_EVENT) << SIGINT;
}

// The handler runs on a thread the system makes; the request reaches the main thread's loop.
void SignalBridgeWinTest::consoleEvents() {
    QFETCH(unsigned long, controlType);
    QFETCH(int, signalNumber);
    TSignalBridge bridge;
    QVERIFY(bridge.Window() != nullptr);
    QSignalSpy requested(&bridge, &TSignalBridge::TerminationRequested);
    bool taken = false;
    std::thread handler([&] { taken = TSignalBridge::OnConsoleControl(controlType); });
    handler.join();
    QVERIFY(taken);
    QVERIFY(requested.wait(5000));
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toInt(), signalNumber);
}

void SignalBridgeWinTest::endingEventsWaitForTheShutdown_data() {
    QTest::addColumn<unsigned long>("controlType");
    QTest::addRow("console closed") << static_cast<unsigned long>(CTRL_CLOSE_EVENT);
    QTest::addRow("log-off") << static_cast<unsigned long>(CTRL_LOGOFF_EVENT);
    QTest::addRow("shut-down") << static_cast<unsigned long>(CTRL_SHUTDOWN_EVENT);
}

// Windows ends the process when the handler returns: it must not return before the program has shut down,
// which ends with the bridge going.
void SignalBridgeWinTest::endingEventsWaitForTheShutdown() {
    QFETCH(unsigned long, controlType);
    auto bridge = std::make_unique<TSignalBridge>();
    QSignalSpy requested(bridge.get(), &TSignalBridge::TerminationRequested);
    std::atomic<bool> returned{false};
    bool taken = false;
    std::thread handler([&] {
        taken = TSignalBridge::OnConsoleControl(controlType);
        returned = true;
    });
    QVERIFY(requested.wait(5000));
    QCOMPARE(requested.first().first().toInt(), SIGTERM);
    // The program is shutting down now; the handler still holds the system back.
    QTest::qWait(300);
    QVERIFY(!returned.load());
    bridge.reset();
    handler.join();
    QVERIFY(returned.load());
    QVERIFY(taken);
}

// What taskkill (without /f) and QProcess::terminate() send.
void SignalBridgeWinTest::closeMessage() {
    TSignalBridge bridge;
    QSignalSpy requested(&bridge, &TSignalBridge::TerminationRequested);
    const HWND window = static_cast<HWND>(bridge.Window());
    QVERIFY(window != nullptr);
    // A top-level window, or neither WM_CLOSE nor the session messages would reach it.
    QCOMPARE(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    QVERIFY(!IsWindowVisible(window));
    SendMessageW(window, WM_CLOSE, 0, 0);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toInt(), SIGTERM);
    // Still there for the next request.
    QVERIFY(IsWindow(window));
}

void SignalBridgeWinTest::sessionEnd_data() {
    QTest::addColumn<bool>("ending");
    QTest::addRow("the session ends") << true;
    QTest::addRow("the end was called off") << false;
}

// The shutdown has to be done when the message is answered: SessionEnding comes before SendMessage returns.
void SignalBridgeWinTest::sessionEnd() {
    QFETCH(bool, ending);
    TSignalBridge bridge;
    const HWND window = static_cast<HWND>(bridge.Window());
    QVERIFY(window != nullptr);
    int shutdowns = 0;
    connect(&bridge, &TSignalBridge::SessionEnding, this, [&] { ++shutdowns; });
    QSignalSpy requested(&bridge, &TSignalBridge::TerminationRequested);
    // The session may end as far as we are concerned.
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
    SendMessageW(window, WM_ENDSESSION, ending ? TRUE : FALSE, 0);
    QCOMPARE(shutdowns, ending ? 1 : 0);
    QCOMPARE(requested.size(), 0);
}

void SignalBridgeWinTest::withoutBridgeNothingIsTaken() {
    QVERIFY(!TSignalBridge::OnConsoleControl(CTRL_C_EVENT));
    // Once a bridge has gone, an ending event is let through at once.
    { TSignalBridge bridge; }
    QVERIFY(!TSignalBridge::OnConsoleControl(CTRL_CLOSE_EVENT));
}

void SignalBridgeWinTest::secondBridgeStaysOut() {
    TSignalBridge first;
    QVERIFY(first.IsInstalled() || first.Window() != nullptr);
    {
        TSignalBridge second;
        QVERIFY(!second.IsInstalled());
        QCOMPARE(second.Window(), nullptr);
    }
    // The first still takes requests.
    QSignalSpy requested(&first, &TSignalBridge::TerminationRequested);
    QVERIFY(TSignalBridge::OnConsoleControl(CTRL_C_EVENT));
    QVERIFY(requested.wait(5000));
}

QTEST_GUILESS_MAIN(SignalBridgeWinTest)
#include "tst_signalbridge_win.moc"
