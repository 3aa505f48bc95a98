<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>IniFiles</name>
    <message>
        <source>読み込み中にエラーが発生しました</source>
        <translation>an error occurred while reading</translation>
    </message>
    <message>
        <source>リンク先 %1 がありません</source>
        <translation>the link&apos;s target %1 is missing</translation>
    </message>
    <message>
        <source>改行などを含む値は書けません</source>
        <translation>a value with a line break cannot be written</translation>
    </message>
    <message>
        <source>書き込み中にエラーが発生しました</source>
        <translation>an error occurred while writing</translation>
    </message>
    <message>
        <source>設定ファイル %1 を読み込めません（%2）。既定値を使います</source>
        <translation>Cannot read the settings file %1 (%2); using the defaults</translation>
    </message>
    <message>
        <source>設定ファイル %1 を保存できません（%2）</source>
        <translation>Cannot save the settings file %1 (%2)</translation>
    </message>
    <message>
        <source>%1 は他のユーザー（uid %2）のものです</source>
        <translation>%1 belongs to another user (uid %2)</translation>
    </message>
    <message>
        <source>%1 は所有者以外も書き込めます</source>
        <translation>%1 can be written by others than its owner</translation>
    </message>
    <message>
        <source>%1 へのリンクです。リンクは使いません</source>
        <translation>it is a link to %1; links are not followed</translation>
    </message>
    <message>
        <source>通常のファイルではありません</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>大きすぎます（%1 バイトまで）</source>
        <translation>too large (at most %1 bytes)</translation>
    </message>
</context>
<context>
    <name>Language</name>
    <message>
        <source>日本語フォントがありません。fonts-noto-cjk を導入してください</source>
        <translation>No Japanese font is installed: install fonts-noto-cjk</translation>
    </message>
</context>
<context>
    <name>ServerSettings</name>
    <message>
        <source>設定ファイル %1 を読み込めないため、接続を受け付けません（%2）</source>
        <translation>Cannot read the settings file %1, so no connection is accepted (%2)</translation>
    </message>
    <message>
        <source>ポート「%1」は 1～65535 の数ではないため、%2 を使います</source>
        <translation>Port &apos;%1&apos; is not a number from 1 to 65535; using %2 instead</translation>
    </message>
</context>
<context>
    <name>TKeying</name>
    <message>
        <source>接続先 %1</source>
        <translation>Client %1</translation>
    </message>
    <message>
        <source>IDが違います</source>
        <translation>Wrong ID</translation>
    </message>
    <message>
        <source>送信タイムアウト %1 秒は負の値のため、既定の %2 秒にします</source>
        <translation>Transmit time-out of %1 s is negative; using the default of %2 s</translation>
    </message>
    <message>
        <source>送信タイムアウト %1 秒は長すぎるため、%2 秒（1時間）にします</source>
        <translation>Transmit time-out of %1 s is too long; using %2 s (1 hour)</translation>
    </message>
    <message>
        <source>%1 からの接続を一時的に受け付けません（IDの誤りが続いたため）</source>
        <translation>Ignoring %1 for a while (too many wrong IDs)</translation>
    </message>
    <message>
        <source>IDが一致しました（%1:%2）</source>
        <translation>ID accepted (%1:%2)</translation>
    </message>
    <message>
        <source>IDの誤りが多いため、この1分間に %1 件の接続要求に応答しませんでした</source>
        <translation>Too many wrong IDs: %1 connection requests left unanswered in the last minute</translation>
    </message>
    <message>
        <source>%1:%2 から %3 秒間受信がないため、接続を終了しました</source>
        <translation>Nothing received from %1:%2 for %3 s: session ended</translation>
    </message>
    <message>
        <source>%1:%2 から %3 ミリ秒間受信がないため、キーを解除しました</source>
        <translation>Nothing received from %1:%2 for %3 ms: key released</translation>
    </message>
    <message>
        <source>送信タイムアウトでキーを離しました</source>
        <translation>The transmit time-out released the key</translation>
    </message>
    <message>
        <source>%1 が別のポート %2 から送信しています（NAT の付け替え、ID の誤りには数えません）</source>
        <translation>%1 is sending from another port, %2 (NAT rebinding; not counted as a wrong ID)</translation>
    </message>
    <message>
        <source>USB-IO が使用できなくなったため、%1:%2 の接続を終了しました</source>
        <translation>Ended the session of %1:%2: the USB-IO is no longer usable</translation>
    </message>
    <message>
        <source>終了するため、%1:%2 の接続を終了しました</source>
        <translation>Ended the session of %1:%2: the program is ending</translation>
    </message>
    <message>
        <source>IDが変更されたため、%1:%2 の接続を終了しました</source>
        <translation>Ended the session of %1:%2: the ID was changed</translation>
    </message>
    <message>
        <source>IDが違うため、%1:%2 の接続を終了しました</source>
        <translation>Ended the session of %1:%2: wrong ID</translation>
    </message>
    <message>
        <source>%1:%2 が %3:%4 の接続を引き継ぎました</source>
        <translation>%1:%2 took over the session of %3:%4</translation>
    </message>
    <message>
        <source>%1:%2 の接続: キーダウン %3 回、合計 %4 秒</source>
        <translation>Session of %1:%2: %3 key-downs, key down for %4 s in all</translation>
    </message>
    <message>
        <source>IDを変更しました</source>
        <translation>The ID was changed</translation>
    </message>
</context>
<context>
    <name>TKeyingServer</name>
    <message>
        <source>IDが空です。誰でも接続できます</source>
        <translation>The ID is empty: anyone can connect</translation>
    </message>
    <message>
        <source>起動しました</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>USB-IO は準備できていません</source>
        <translation>USB-IO is not ready</translation>
    </message>
    <message>
        <source>STOP を送信できませんでした: %1</source>
        <translation>Could not send STOP: %1</translation>
    </message>
    <message>
        <source>STOP を %1:%2 に送信しました</source>
        <translation>Sent STOP to %1:%2</translation>
    </message>
    <message>
        <source>送信タイムアウトでデバッグモードの J1-0 を LOW にしました</source>
        <translation>The transmit time-out set debug mode&apos;s J1-0 LOW</translation>
    </message>
    <message>
        <source>起動しました（ポート %1: %2）</source>
        <translation>Started (port %1: %2)</translation>
    </message>
    <message>
        <source>ポート %1 を開けません: %2</source>
        <translation>Cannot open port %1: %2</translation>
    </message>
    <message>
        <source>Bind の値 %1 はIPアドレスではないため、接続を受け付けません</source>
        <translation>Bind %1 is not an IP address: the server does not listen</translation>
    </message>
</context>
<context>
    <name>TKeyingThread</name>
    <message>
        <source>キーイング用スレッドの優先度を上げられませんでした（優先度なしでも動作します）</source>
        <translation>Could not raise the keying thread's priority (keying works without it)</translation>
    </message>
</context>
<context>
    <name>TLogEcho</name>
    <message>
        <source>出力が滞ったため %1 行を書き出せませんでした</source>
        <translation>%1 lines could not be written: the output was blocked</translation>
    </message>
    <message>
        <source>ログが多すぎるため %1 行を書き出せませんでした</source>
        <translation>%1 lines could not be written: too many log lines</translation>
    </message>
</context>
<context>
    <name>TLogMemo</name>
    <message>
        <source>表示が追いつかないため %1 行を省略しました</source>
        <translation>%1 lines left out: the display could not keep up</translation>
    </message>
</context>
<context>
    <name>TProtocol2Service</name>
    <message>
        <source>プロトコル2の鍵を用意できません。プロトコル2は使えません</source>
        <translation>Cannot prepare the protocol 2 key: protocol 2 is not answered</translation>
    </message>
    <message>
        <source>プロトコル1の接続に切り替わりました</source>
        <translation>The key went over to a protocol 1 client</translation>
    </message>
</context>
<context>
    <name>TQZ_MainForm</name>
    <message>
        <source>起動</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>起動中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>IDを表示</source>
        <translation>Show the ID</translation>
    </message>
    <message>
        <source>ＵＳＢ</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>クリア</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>変更したポートは、次にサーバーを起動したときに使われます</source>
        <translation>A changed port is used the next time the server starts</translation>
    </message>
</context>
<context>
    <name>TUSB_IO</name>
    <message>
        <source>LOW</source>
        <translation>LOW</translation>
    </message>
    <message>
        <source>HIGH</source>
        <translation>HIGH</translation>
    </message>
    <message>
        <source>USB-IO コントロール</source>
        <translation>USB-IO Control</translation>
    </message>
    <message>
        <source>USB デバイスリスト</source>
        <translation>USB device list</translation>
    </message>
    <message>
        <source>使用するデバイス</source>
        <translation>Device in use</translation>
    </message>
    <message>
        <source>J1 OUTPUT</source>
        <translation>J1 OUTPUT</translation>
    </message>
    <message>
        <source>J2 INPUT</source>
        <translation>J2 INPUT</translation>
    </message>
    <message>
        <source>初期化</source>
        <translation>Initialise</translation>
    </message>
    <message>
        <source>デバッグ</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>INPUT</source>
        <translation>INPUT</translation>
    </message>
    <message>
        <source>INPUT disable</source>
        <translation>INPUT disabled</translation>
    </message>
    <message>
        <source>デバイスが選択されていません</source>
        <translation>No device is selected</translation>
    </message>
    <message>
        <source>デバイスを初期化しました<byte value="xd"/>
デバイスを抜き差ししてください。</source>
        <translation>The device has been initialised.<byte value="xd"/>
Unplug it and plug it in again.</translation>
    </message>
</context>
<context>
    <name>UsbIoBoard</name>
    <message>
        <source>USB-IO への書き込みが回復しました</source>
        <translation>Writing to the USB-IO works again</translation>
    </message>
    <message>
        <source>USB-IO への書き込みに失敗しました: %1</source>
        <translation>Writing to the USB-IO failed: %1</translation>
    </message>
    <message>
        <source>USBデバイスを使用できません</source>
        <translation>USB device is not usable</translation>
    </message>
    <message>
        <source>USBデバイスを使用できます</source>
        <translation>USB device is usable</translation>
    </message>
    <message>
        <source>停止しました</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>USB-IO %1 を開く権限がありません: ユーザー %2 をグループ %3 に加えてください（確認: ls -l %1 と id）</source>
        <translation>No permission to open USB-IO %1: add user %2 to the group %3 (check with: ls -l %1 and id)</translation>
    </message>
    <message>
        <source>USB-IO %1 を開けません: %2</source>
        <translation>Cannot open USB-IO %1: %2</translation>
    </message>
    <message>
        <source>USB-IO %1 を開けました</source>
        <translation>USB-IO %1 opened</translation>
    </message>
    <message>
        <source>使用する USB-IO: %1（シリアル番号 %2、%3）</source>
        <translation>USB-IO in use: %1 (serial number %2, %3)</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>none</translation>
    </message>
</context>
</TS>
