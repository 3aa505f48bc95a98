#include "LogEcho.h"

#include "LogMemo.h"

QByteArray FormatLogEchoLine(const QDateTime& localTime, const QString& line) {
    QString flat = line;
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    flat.replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
    return (localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + flat + QLatin1Char('\n')).toUtf8();
}

void WriteAndFlush(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

TLogEcho::TLogEcho(TLogMemo* memo, TSink sink, QObject* parent)
    : QObject(parent),
      FSink(sink ? std::move(sink) : TSink([](const QByteArray& bytes) { WriteAndFlush(stdout, bytes); })) {
    if (memo) {
        connect(memo, &TLogMemo::lineAdded, this,
                [this](const QString& line) { FSink(FormatLogEchoLine(QDateTime::currentDateTime(), line)); });
    }
}

TLogEcho::~TLogEcho() = default;
