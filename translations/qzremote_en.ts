<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Language</name>
    <message>
        <source>日本語フォントがありません。fonts-noto-cjk を導入してください</source>
        <translation>No Japanese font is installed: install fonts-noto-cjk</translation>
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
</context>
</TS>
