// SPDX-License-Identifier: MIT
#include "CommandLine.h"
#include "DeviceListing.h"
#include "Language.h"
#include "LogEcho.h"
#include "PlatformHid.h"
#include "Program.h"
#include "QzServer.h"
#include "ServerSettings.h"
#include "SettingsLocation.h"
#include "USB_IO_Cnt.h"
#include "UsbIoSettings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i) {
        rawArguments << QString::fromLocal8Bit(argv[i]);
    }
    // An explicit -platform still wins over this.
    if (AsksForTextOnly(rawArguments) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Headless, no GUI object is made at all: no display, no platform plugin, no fonts. Otherwise Qt's own options
    // (-platform, -display, ...) are taken out of the arguments here.
    std::unique_ptr<QCoreApplication> app;
    if (AsksForHeadless(rawArguments)) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        // Ties the windows to the installed desktop entry and its icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.qzremote.QzControlServer"));
    }
    QCoreApplication::setApplicationName(QStringLiteral("QzControlServer"));
    QCoreApplication::setApplicationVersion(ProgramVersion());

    const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    switch (commandLine.Action) {
    case TCommandLine::TAction::ShowHelp:
    case TCommandLine::TAction::ShowVersion:
        WriteAndFlush(stdout, commandLine.Message.toUtf8());
        return 0;
    case TCommandLine::TAction::Fail:
        WriteAndFlush(stderr, (commandLine.Message + QStringLiteral("\nTry --help.\n")).toUtf8());
        return BadArgumentsExitCode;
    case TCommandLine::TAction::ListDevices: {
        QByteArray listing;
        for (const TListedDevice& device : ListDevices(*MakePlatformHidBackend(commandLine.SimulateBoard)))
            listing += (ListingLine(device) + u'\n').toUtf8();
        WriteAndFlush(stdout, listing);
        if (listing.isEmpty())
            WriteAndFlush(stderr, QByteArrayLiteral("No HID device found.\n"));
        return 0;
    }
    case TCommandLine::TAction::Run:
        break;
    }

    // Every option is checked before anything is written: a refused one leaves the settings as they were.
    TServerOverrides overrides;
    overrides.Port = commandLine.Port;
    overrides.TxTimeOut = commandLine.TxTimeOut;
    if (commandLine.IdFile) {
        QString error;
        overrides.ID = ReadIdFile(*commandLine.IdFile, &error);
        if (!overrides.ID) {
            WriteAndFlush(stderr, (error + u'\n').toUtf8());
            return BadArgumentsExitCode;
        }
    }
    QString chosenDevice;
    if (commandLine.Device) {
        const std::vector<TListedDevice> devices = ListDevices(*MakePlatformHidBackend(commandLine.SimulateBoard));
        const int found = FindDevice(devices, *commandLine.Device);
        if (found < 0) {
            QString message = QStringLiteral("Unknown device '%1' for --device. ").arg(*commandLine.Device);
            message += devices.empty() ? QStringLiteral("No HID device is present.\n")
                                       : QStringLiteral("The devices present:\n");
            for (const TListedDevice& device : devices)
                message += QStringLiteral("  ") + ListingLine(device) + u'\n';
            WriteAndFlush(stderr, message.toUtf8());
            return BadArgumentsExitCode;
        }
        chosenDevice = devices[size_t(found)].Line;
    }

    // After the command line, whose help stays English; before the windows, whose texts are made once.
    const TLanguage language = commandLine.Language.value_or(ChooseLanguage(QLocale::system().uiLanguages()));
    if (!InstallTranslations(language, app.get()))
        WriteAndFlush(stderr, QByteArrayLiteral("The program's translation is missing; the texts stay Japanese.\n"));

    QStringList settingsProblems;
    const QString settingsFolder = SettingsFolder(
        {QString::fromLatin1(ServerSettingsFileName), QString::fromLatin1(UsbIoSettingsFileName)}, &settingsProblems);
    if (!chosenDevice.isEmpty()) {
        // As the board window's save button does: the other values of the file stay as they are.
        const QString usbIoFile = settingsFolder + QString::fromLatin1(UsbIoSettingsFileName);
        QString problem;
        TUsbIoSettings usbIo = ReadUsbIoSettings(usbIoFile, &problem);
        usbIo.CurrentDevice = chosenDevice;
        QString error;
        if (!problem.isEmpty() || !WriteUsbIoSettings(usbIoFile, usbIo, true, &error)) {
            WriteAndFlush(stderr, QStringLiteral("Cannot save the choice of --device in %1: %2.\n")
                                      .arg(usbIoFile, problem.isEmpty() ? error : problem)
                                      .toUtf8());
            return 1;
        }
    }
    TProgram program(settingsFolder, MakePlatformHidBackend(commandLine.SimulateBoard),
                     MakePlatformDeviceChangeSource(), {}, commandLine.Headless, overrides, commandLine.Bind);
    for (const QString& line : std::as_const(settingsProblems))
        program.Log(line);
    // Without a Japanese font every caption is a row of boxes; the package name at least is readable. Headless,
    // nothing is drawn.
    if (!commandLine.Headless) {
        const QString fontLine = MissingJapaneseFontLine(language, QFontDatabase::families(QFontDatabase::Japanese));
        if (!fontLine.isEmpty())
            program.Log(fontLine);
    }
    return program.Run();
}
