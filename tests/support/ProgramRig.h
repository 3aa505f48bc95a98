// SPDX-License-Identifier: MIT
#pragma once

// The program as it ships (TProgram: the keying service, the board service and their windows) in a settings folder
// of its own, on one fake board below the HID layer, listening on a port of the system's choosing, bound before the
// program is made and handed to it, so that tests running at the same time never meet on a port: the rig of the tests
// that need the whole program in-process rather than one of its parts. Link qz_app and qz_fake_hid.

#include "FakeHidBackend.h"
#include "HandedUdpSocket.h"
#include "ProgramRun.h"
#include "KeyingServer.h"
#include "Program.h"
#include "QzServer.h"
#include "USB_IO_Cnt.h"
#include "UsbIoBoard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TProgramRig {
    // First, so that it goes last: the program writes its settings into it as it shuts down.
    QTemporaryDir FDir;

public:
    // The board's device line, as USB_IO.ini saves it.
    static QString BoardLine() { return QStringLiteral("Fake USB-IO Device VID=1352 PID=0120"); }

    // `serverIni` is written as QzControlServer.ini, with %PORT% as the port bound for the program (port 0 is
    // refused as a setting). The log echo goes nowhere.
    explicit TProgramRig(QString serverIni = QStringLiteral("[SERVER]\nPort=%PORT%\nID=abc\n")) {
        THandedUdpSocket socket;
        if (!FDir.isValid() || socket.Port() == 0)
            return;
        serverIni.replace(QStringLiteral("%PORT%"), QString::number(socket.Port()));
        const QString folder = FDir.path() + u'/';
        if (!WriteText(folder + QStringLiteral("USB_IO.ini"),
                       QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine())) ||
            !WriteText(folder + QStringLiteral("QzControlServer.ini"), serverIni))
            return;
        auto backend = std::make_unique<FakeHidBackend>();
        Backend = backend.get();
        Board = backend->addDevice("fake:0", 0x1352, 0x0120, QStringLiteral("Fake USB-IO"));
        auto changes = std::make_unique<ManualChangeSource>();
        Changes = changes.get();
        Program = std::make_unique<TProgram>(
            folder, std::move(backend), std::move(changes), [](const QByteArray&) {}, false, TServerOverrides{},
            QString(), socket.Hand());
    }

    // Shows the main window as the program does, and waits until the first device check has taken the board into
    // use and the server listens; false if that did not happen.
    bool Start(int timeoutMs = 10000) {
        if (!Program)
            return false;
        Program->MainForm()->show();
        return QTest::qWaitFor([this] { return Program->Server()->Active(); }, timeoutMs);
    }

    QString Folder() const { return FDir.path() + u'/'; }
    TQZ_MainForm* MainForm() const { return Program->MainForm(); }
    TUSB_IO* UsbIo() const { return Program->UsbIo(); }
    TKeyingServer* Server() const { return Program->Server(); }
    quint16 Port() const { return Program->Server()->Udp->BoundPort(); }

    std::shared_ptr<FakeHidDevice> Board;
    FakeHidBackend* Backend = nullptr;
    ManualChangeSource* Changes = nullptr;
    std::unique_ptr<TProgram> Program;
};
