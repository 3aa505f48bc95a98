// SPDX-License-Identifier: MIT
#include "QzKeyPlatform.h"

#include <windows.h>

#include <timeapi.h>

namespace {

std::atomic<bool>* StopFlag = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    if (StopFlag == nullptr)
        return FALSE;
    StopFlag->store(true);
    // Closing the console, logging off and shutting down end the process once this returns: give the main thread
    // the moment it needs to release a held key.
    Sleep(200);
    return TRUE;
}

} // namespace

void InstallStopHandlers(std::atomic<bool>& flag) {
    // A millisecond instead of the default 15.6: every key edge would pay the timer's step.
    timeBeginPeriod(1);
    StopFlag = &flag;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

const TWaitMask* BlockStopSignalsOutsideWaits() {
    return nullptr;
}

bool PromptForId(QByteArray& id, const std::atomic<bool>& interrupted) {
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    const bool isConsole = GetConsoleMode(input, &saved) != FALSE;
    if (isConsole)
        SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    DWORD written = 0;
    if (output != INVALID_HANDLE_VALUE)
        WriteConsoleW(output, L"ID: ", 4, &written, nullptr);
    QString line;
    bool complete = false;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0 || interrupted.load())
            break;
        if (c == L'\n') {
            complete = true;
            break;
        }
        if (c != L'\r')
            line.append(QChar(c));
    }
    if (isConsole)
        SetConsoleMode(input, saved);
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
        CloseHandle(output);
    }
    CloseHandle(input);
    id = IdFromFileContents(line.toUtf8());
    return complete;
}
