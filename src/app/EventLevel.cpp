// SPDX-License-Identifier: MIT
#include "EventLevel.h"

#include <initializer_list>

namespace {

// One rule for recognising a log line by its fixed wording, with the two pieces found in order.
struct TPattern {
    const char* Start; // the line begins with this
    const char* Part;  // and holds this further on (empty: anything)
};

// True as soon as any pattern fits. An empty list, or no pattern that fits, gives false.
bool Matches(const QString& line, std::initializer_list<TPattern> patterns) {
    for (const TPattern& p : patterns) {
        const QString start = QString::fromUtf8(p.Start);
        // The search for Part begins where Start ends, so Part has to come after the prefix. An
        // empty Part is found right at that index, and an empty Start lets Part sit anywhere in
        // the line. For example, "Cannot open port 8000" fits {"Cannot open port ", ""}.
        if (line.startsWith(start) && line.indexOf(QString::fromUtf8(p.Part), start.size()) >= 0)
            return true;
    }
    return false;
}

} // namespace

TEventLevel EventLevel(const QString& line) {
    // The error patterns are tried before the warning patterns, so a line that fits patterns in
    // both lists is ranked an error.
    if (Matches(line, {{"USB-IO への書き込みに失敗しました", ""},
                       {"USBデバイスを開く権限がありません", ""},
                       {"USB-IO ", "を開く権限がありません"},
                       {"USB-IO ", "を開けません"},
                       {"設定ファイル ", "を保存できません"},
                       {"STOP を送信できませんでした", ""},
                       {"ポート ", "を開けません"},
                       // The same lines in English (translations/qzremote_en.ts).
                       {"Writing to the USB-IO failed", ""},
                       {"No permission to open the USB device", ""},
                       {"No permission to open USB-IO ", ""},
                       {"Cannot open USB-IO ", ""},
                       {"Cannot save the settings file ", ""},
                       {"Could not send STOP", ""},
                       {"Cannot open port ", ""}}))
        return TEventLevel::Error;
    // Patterns with an empty Start match their phrase wherever it appears in the line. An example
    // is the counts of lost lines, which begin with a number.
    if (Matches(line, {{"USBデバイスを使用できません", ""},
                       {"USB-IO は準備できていません", ""},
                       {"設定ファイル ", "を読み込めません"},
                       {"設定ファイル ", "を読み込めないため"},
                       {"IDが空です", ""},
                       {"IDが違います", ""},
                       {"送信タイムアウト ", ""},
                       {"", "からの接続を一時的に受け付けません"},
                       {"出力が滞ったため ", ""},
                       {"表示が追いつかないため ", ""},
                       {"ログが多すぎるため ", ""},
                       {"IDの誤りが多いため", ""},
                       {"ポート「", "の数ではないため"},
                       {"USB-IO が使用できなくなったため", ""},
                       {"プロトコル2の鍵を用意できません", ""},
                       {"Bind の値 ", "はIPアドレスではないため"},
                       {"Bind ", "is not an IP address"},
                       {"Protocol 2: wrong ID from ", ""},
                       {"USB device is not usable", ""},
                       {"USB-IO is not ready", ""},
                       {"Cannot read the settings file ", ""},
                       {"The ID is empty", ""},
                       {"Wrong ID", ""},
                       {"Transmit time-out ", ""},
                       {"Ignoring ", "for a while (too many wrong IDs)"},
                       {"", " lines could not be written: the output was blocked"},
                       {"", " lines left out: the display could not keep up"},
                       {"", " lines could not be written: too many log lines"},
                       {"Too many wrong IDs", ""},
                       {"Port '", "is not a number from 1 to 65535"},
                       {"Ended the session of ", "the USB-IO is no longer usable"},
                       {"Cannot prepare the protocol 2 key", ""}}))
        return TEventLevel::Warning;
    // A line that fits no pattern is information, and so is an empty line, since every pattern
    // needs some non-empty text to be found.
    return TEventLevel::Info;
}

QByteArray JournalPrefix(TEventLevel level) {
    // The enum's value is the priority itself, so Error gives "<3>" and Info gives "<6>".
    return '<' + QByteArray::number(int(level)) + '>';
}
