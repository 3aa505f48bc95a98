// SPDX-License-Identifier: MIT
#include "SignalBridge.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace {

constexpr wchar_t WindowClassName[] = L"QzRemoteSessionWindow";

// The console handler runs on a thread of its own: it reaches the bridge only under this lock, which the bridge
// takes to go.
std::mutex BridgeLock;
TSignalBridge* Current = nullptr;
std::atomic<bool> EndAtOnce{false};

// Set once the bridge has gone after a shutdown, for a console handler that holds the system back meanwhile.
// Made once and kept, so that a handler still waiting on it never sees it closed.
HANDLE ShutDown() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Windows ends the process once the handler of these returns, or a few seconds later.
bool EndsProcess(DWORD controlType) {
    return controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT || controlType == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI ConsoleHandler(DWORD controlType) {
    return TSignalBridge::OnConsoleControl(controlType) ? TRUE : FALSE;
}

LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* bridge = reinterpret_cast<TSignalBridge*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (bridge != nullptr) {
        switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != FALSE)
                emit bridge->SessionEnding();
            return 0;
        case WM_CLOSE:
            emit bridge->TerminationRequested(SIGTERM);
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window, never shown: session messages and WM_CLOSE go to top-level windows only, and a headless
// program has no other.
HWND MakeSessionWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = SessionWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClassName;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExW(WS_EX_TOOLWINDOW, WindowClassName, L"QzControlServer", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

} // namespace

TSignalBridge::TSignalBridge(QObject* parent) : QObject(parent) {
    {
        const std::lock_guard<std::mutex> lock(BridgeLock);
        if (Current != nullptr)
            return; // another bridge owns the handlers
        Current = this;
    }
    ResetEvent(ShutDown());
    const HWND window = MakeSessionWindow();
    if (window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        FWindow = window;
    }
    // A window program has no console of its own: started from one (headless, say), it joins that console, so
    // that Ctrl-C there and the console's closing reach it.
    if (GetConsoleWindow() == nullptr)
        AttachConsole(ATTACH_PARENT_PROCESS);
    const bool console = SetConsoleCtrlHandler(ConsoleHandler, TRUE) != FALSE;
    FInstalled = window != nullptr && console;
}

TSignalBridge::~TSignalBridge() {
    {
        const std::lock_guard<std::mutex> lock(BridgeLock);
        if (Current != this)
            return;
        Current = nullptr;
    }
    EndAtOnce = false;
    SetConsoleCtrlHandler(ConsoleHandler, FALSE);
    if (FWindow != nullptr) {
        const HWND window = static_cast<HWND>(FWindow);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    SetEvent(ShutDown());
}

void TSignalBridge::SetEndAtOnce(bool atOnce) {
    EndAtOnce = atOnce;
}

bool TSignalBridge::OnConsoleControl(unsigned long controlType) {
    if (EndAtOnce)
        ExitProcess(0);
    {
        const std::lock_guard<std::mutex> lock(BridgeLock);
        if (Current == nullptr)
            return false;
        const int signalNumber = EndsProcess(controlType) ? SIGTERM : SIGINT;
        TSignalBridge* bridge = Current;
        QMetaObject::invokeMethod(
            bridge, [bridge, signalNumber] { emit bridge->TerminationRequested(signalNumber); }, Qt::QueuedConnection);
    }
    if (EndsProcess(controlType)) {
        // Returning lets Windows end the process: not before the key is up, "STOP" sent and the settings saved.
        // Windows itself waits no longer than a few seconds for the handler.
        WaitForSingleObject(ShutDown(), 20000);
    }
    return true;
}
