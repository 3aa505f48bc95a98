// SPDX-License-Identifier: MIT
#pragma once

#include "Form.h"
#include "KeyingServer.h"
#include "LogMemo.h"

#include <QByteArray>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class TStreamWriter;
class TTitleBarPanel;
class TUSB_IO;
class TyxButton;

// The form's font: Tahoma, or the nearest installed sans serif where Tahoma is missing; Japanese text falls
// back to a Japanese font rather than to whichever CJK font comes first.
QFont FormFont(int pixelHeight);

// The main window, a view of the keying service: the host's address, the UDP port and the ID, the start button,
// the button that opens the USB-IO window, and the log. Its start button starts the service when the board is
// usable and stops it when it is not; at exit the service tells the last peer "STOP" and saves
// QzControlServer.ini. The service may run on a thread of its own: the window hears from it by queued signals
// and reaches it by queued calls, waiting for it only where it needs an answer.
class TQZ_MainForm : public TForm {
    Q_OBJECT
    Q_DISABLE_COPY(TQZ_MainForm)

public:
    static constexpr int FormWidth = 659;
    static constexpr int FormHeight = 503;

    // `settingsFolder` holds QzControlServer.ini (with a trailing separator). The window shows `server`, which
    // must outlive it. FormCreate runs here, after `logCreated` has been given the log (to attach to it whatever
    // must see FormCreate's lines too).
    TQZ_MainForm(const QString& settingsFolder, TKeyingServer& server, QWidget* parent = nullptr,
                 const std::function<void(TLogMemo* log)>& logCreated = {});
    // The same with a keying service of its own.
    explicit TQZ_MainForm(const QString& settingsFolder, QWidget* parent = nullptr,
                          const std::function<void(TLogMemo* log)>& logCreated = {});
    // FormDestroy runs here.
    ~TQZ_MainForm() override;

    TKeyingServer& Server() const { return FServer; }
    // The board window: its board is the one the service keys, and the window is opened by the USB button and
    // given the log and the ready action when this window is shown.
    void SetUsbIo(TUSB_IO* usbIo);

    // Components, in the window's order.
    TUdpServer* IdUDPServer1;
    QLineEdit* Edit1 = nullptr; // the UDP port
    QLabel* Label1 = nullptr;
    TLogMemo* Memo1;
    QLineEdit* Edit2 = nullptr; // the ID, shown masked
    QLabel* Label2 = nullptr;
    TyxButton* yxButton1 = nullptr; // start
    TyxButton* yxButton3 = nullptr; // opens the USB-IO window
    TyxButton* yxButton4 = nullptr; // clears the log; never visible
    // Transmit time-out; runs only while the key is held down.
    QTimer* const TxTimer;
    QObject* ActionList1 = nullptr;
    QAction* ReadyAction = nullptr; // executed by the USB-IO window after each device check
    TTitleBarPanel* TitleBarPanel1 = nullptr;
    QMenu* PopupMenu1 = nullptr; // the log's context menu
    QAction* N1 = nullptr;
    QLabel* Label3 = nullptr;              // the host's IPv4 address
    QToolButton* IDRevealButton = nullptr; // shows the ID in clear while checked
    QString IniFilename;
    int& Port;

    // The handshake and key state; the fields below are its members under the window's names. They belong to
    // the service's thread: the window itself reaches them only through CallOn.
    TKeying& Keying;
    QString& ID;
    bool& ID_confirm;
    int& Key;
    int& BfKey;
    int& TxTimeOut;
    bool& ForceOff;

    // Shows a failure to the user (a modal message box; also written to standard error). Replaceable so the
    // texts can be checked without a blocking dialog.
    std::function<void(const QString& text)> ShowMessage;

    // Event handlers.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void yxButton1Click(QObject* Sender);
    void yxButton3Click(QObject* Sender);
    void yxButton4Click(QObject* Sender);
    void N1Click();
    void ReadyActionExecute();
    // Handler of every datagram the server reads (on the service's thread).
    void IdUDPServer1UDPRead(const QByteArray& AData, const QString& PeerIP, quint16 PeerPort);
    void TxTimerTimer();

    // The start button's captions while stopped and while running, in the language shown.
    static QString StartCaption();
    static QString RunningCaption();

    // Takes the key line up if the board may hold it down: the first step of every way the program ends.
    void ReleaseKey();

signals:
    // The window was closed: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TQZ_MainForm(const QString& settingsFolder, std::unique_ptr<TKeyingServer> ownServer, QWidget* parent,
                 const std::function<void(TLogMemo* log)>& logCreated);

    void CreateControls();
    void ConnectServer();
    void ShowMessageBox(const QString& text);

    // Set only when the window made its own service.
    std::unique_ptr<TKeyingServer> FOwnServer;
    TKeyingServer& FServer;
    QPointer<TUSB_IO> FUsbIo;
    QString FSettingsFolder;
    bool FDestroyed = false;
    // Standard error for message texts, made on first use; a stalled stream never holds up the window.
    std::unique_ptr<TStreamWriter> FErrorOutput;
};
