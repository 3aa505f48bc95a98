#include "CommandLine.h"
#include "PlatformHid.h"
#include "Program.h"
#include "SettingsLocation.h"

#include <QApplication>

#include <cstdio>

namespace {
void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char** argv) {
    // Qt's own options (-platform, -display, ...) are taken out of the arguments here.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QzControlServer"));
    QApplication::setApplicationVersion(ProgramVersion());

    const TCommandLine commandLine = ParseCommandLine(QApplication::arguments());
    switch (commandLine.Action) {
    case TCommandLine::TAction::ShowHelp:
    case TCommandLine::TAction::ShowVersion:
        Print(stdout, commandLine.Message);
        return 0;
    case TCommandLine::TAction::Fail:
        Print(stderr, commandLine.Message + QStringLiteral("\nTry --help.\n"));
        return 2;
    case TCommandLine::TAction::Run:
        break;
    }

    TProgram program(SettingsFolder(), MakePlatformHidBackend(commandLine.SimulateBoard),
                     MakePlatformDeviceChangeSource());
    return program.Run();
}
