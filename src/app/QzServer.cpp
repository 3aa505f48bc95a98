// SPDX-License-Identifier: MIT
#include "QzServer.h"

#include "IniFiles.h"
#include "LogEcho.h"
#include "NetworkInfo.h"
#include "ServerSettings.h"
#include "StreamWriter.h"
#include "ThreadCall.h"
#include "TitleBarPanel.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QShowEvent>
#include <QToolButton>

#include <unistd.h>

#include <utility>

namespace {
const QColor FormBackground(60, 60, 60);

// Dark box, white text: the look of the window's edit boxes and log.
void MakeDarkEditor(QWidget* editor) {
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, FormBackground);
    palette.setColor(QPalette::Text, Qt::white);
    editor->setPalette(palette);
}

// A label keeps its place and grows with its text, never shrinking below its designed size.
void FitLabel(QLabel* label, const QSize& designed) {
    label->resize(label->sizeHint().expandedTo(designed));
}

QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text, const QRect& designed) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setGeometry(designed);
    FitLabel(label, designed.size());
    return label;
}

QLineEdit* NewEdit(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    MakeDarkEditor(edit);
    return edit;
}

TyxButton* NewButton(QWidget* parent, const QString& name, const QRect& geometry, const QString& caption,
                     int psFontHeight) {
    auto* button = new TyxButton(parent, name);
    button->SetBounds(geometry.x(), geometry.y(), geometry.width(), geometry.height());
    button->SetFont(TFont{FormFont(24), clBlack});
    button->SetCaptionTop(7);
    button->SetCaptionVertCenter(false);
    button->Image()->SetTop(0);
    button->SetPsFont(TFont{FormFont(psFontHeight), clWindowText});
    button->CaptionA()->SetCaption(caption);
    return button;
}

QIcon EyeIcon() {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    QPainterPath outline;
    outline.moveTo(1.5, 10);
    outline.quadTo(10, 1.5, 18.5, 10);
    outline.quadTo(10, 18.5, 1.5, 10);
    painter.drawPath(outline);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(10, 10), 3, 3);
    return QIcon(pixmap);
}

// Runs an event handler so that nothing thrown inside it can reach the event loop.
template <typename F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        // The event is dropped; the window goes on.
    }
}
} // namespace

QFont FormFont(int pixelHeight) {
    QFont font;
    // Tahoma's metrics are closest to DejaVu Sans Condensed among the free fonts; kana and kanji take the
    // Japanese variant of Noto Sans CJK, not the Chinese shapes of the same code points.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(pixelHeight);
    return font;
}

QString TQZ_MainForm::StartCaption() {
    return tr("起動");
}

QString TQZ_MainForm::RunningCaption() {
    return tr("起動中");
}

TQZ_MainForm::TQZ_MainForm(const QString& settingsFolder, TKeyingServer& server, QWidget* parent,
                           const std::function<void(TLogMemo* log)>& logCreated)
    : TForm(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                        Qt::WindowSystemMenuHint),
      IdUDPServer1(server.Udp), Memo1(new TLogMemo(this)), TxTimer(server.TxTimer), Port(server.Settings.Port),
      Keying(server.Keying), ID(Keying.ID), ID_confirm(Keying.ID_confirm), Key(Keying.Key), BfKey(Keying.BfKey),
      TxTimeOut(Keying.TxTimeOut), ForceOff(Keying.ForceOff), FServer(server) {
    ShowMessage = [this](const QString& text) { ShowMessageBox(text); };
    FSettingsFolder = settingsFolder;

    CreateControls();
    ConnectServer();
    if (logCreated) {
        logCreated(Memo1);
    }
    FormCreate();
}

TQZ_MainForm::TQZ_MainForm(const QString& settingsFolder, QWidget* parent,
                           const std::function<void(TLogMemo* log)>& logCreated)
    : TQZ_MainForm(settingsFolder, std::make_unique<TKeyingServer>(), parent, logCreated) {}

TQZ_MainForm::TQZ_MainForm(const QString& settingsFolder, std::unique_ptr<TKeyingServer> ownServer, QWidget* parent,
                           const std::function<void(TLogMemo* log)>& logCreated)
    : TQZ_MainForm(settingsFolder, *ownServer, parent, logCreated) {
    FOwnServer = std::move(ownServer);
}

TQZ_MainForm::~TQZ_MainForm() {
    // The boxes lose their focus as the widgets go, which must not reach this half-destroyed window.
    disconnect(Edit1, nullptr, this, nullptr);
    disconnect(Edit2, nullptr, this, nullptr);
    Guarded([this] { FormDestroy(); });
    // The service's lines reach the log no more once the window is gone.
    disconnect(&FServer, nullptr, this, nullptr);
    FOwnServer.reset();
}

void TQZ_MainForm::ConnectServer() {
    connect(&FServer, &TKeyingServer::LogLine, Memo1, &TLogMemo::Add);
    connect(&FServer, &TKeyingServer::Started, this, [this](quint16 port) {
        Edit1->setText(QString::number(port));
        yxButton1->CaptionA()->SetCaption(RunningCaption());
    });
    connect(&FServer, &TKeyingServer::Stopped, this, [this] { yxButton1->CaptionA()->SetCaption(StartCaption()); });
    connect(&FServer, &TKeyingServer::StartFailed, this, [this](const QString& error) {
        TKeyingServer* server = &FServer;
        Edit1->setText(QString::number(CallOn(server, [server] { return server->Udp->DefaultPort(); })));
        // Shown once the current event is over, as an error report would be, so that the device check
        // that may have led here finishes first and no nested loop runs inside it. It names the port, with the
        // socket layer's own words for the reason.
        const QString text = TKeyingServer::StartFailedLine(IdUDPServer1->DefaultPort(), error);
        QMetaObject::invokeMethod(
            this, [this, text] { Guarded([&] { ShowMessage(text); }); }, Qt::QueuedConnection);
    });
}

void TQZ_MainForm::SetUsbIo(TUSB_IO* usbIo) {
    if (FUsbIo) {
        disconnect(FUsbIo, nullptr, &FServer, nullptr);
        disconnect(&FServer, nullptr, FUsbIo, nullptr);
    }
    FUsbIo = usbIo;
    FServer.SetBoard(usbIo != nullptr ? &usbIo->Board() : nullptr);
    if (usbIo != nullptr) {
        connect(usbIo, &TUSB_IO::DebugJ1Written, &FServer, &TKeyingServer::DebugWrite);
        connect(&FServer, &TKeyingServer::DebugKeyReleased, usbIo, &TUSB_IO::ShowKeyUp);
    }
}

void TQZ_MainForm::CreateControls() {
    setObjectName(QStringLiteral("QZ_MainForm"));
    setWindowTitle(QStringLiteral("QZ REMOTE SERVER V4.1"));
    setFixedSize(FormWidth, FormHeight);
    setFont(FormFont(22));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FormBackground);
    setPalette(palette);
    setAutoFillBackground(true);

    Edit1 = NewEdit(this, QStringLiteral("Edit1"), QRect(98, 143, 114, 35));
    // What the boxes hold is what the next start uses and what is saved.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) {
        PostTo(&FServer, [server = &FServer, port = PortFromText(text)] { server->Settings.Port = port; });
    });
    // A port that is no port is said once, when the operator has finished typing it, and the box shows the one used.
    connect(Edit1, &QLineEdit::editingFinished, this, [this] {
        const TPortSetting checked = CheckPort(Edit1->text());
        if (checked.Note.isEmpty())
            return;
        Memo1->Add(checked.Note);
        Edit1->setText(QString::number(checked.Port));
    });
    Edit1->setToolTip(tr("変更したポートは、次にサーバーを起動したときに使われます"));
    Label1 = NewLabel(this, QStringLiteral("Label1"), tr("ポート"), QRect(32, 153, 52, 27));

    Memo1->setObjectName(QStringLiteral("Memo1"));
    // A flood of handshakes never pushes a session's lines out of the log.
    Memo1->IsFloodLine = &TLogEcho::IsFloodLine;
    Memo1->setGeometry(260, 137, 354, 308);
    Memo1->setTabChangesFocus(true);
    MakeDarkEditor(Memo1);

    Edit2 = NewEdit(this, QStringLiteral("Edit2"), QRect(98, 197, 114, 35));
    // The ID is a password in all but name: shown only on request.
    Edit2->setEchoMode(QLineEdit::Password);
    connect(Edit2, &QLineEdit::textChanged, this, [this](const QString& text) {
        PostTo(&FServer, [server = &FServer, text] { server->Settings.ID = text; });
    });
    // What the box shows is what handshakes are compared with, once the operator has finished typing it.
    connect(Edit2, &QLineEdit::editingFinished, this,
            [this] { PostTo(&FServer, [server = &FServer, id = Edit2->text()] { server->ChangeID(id); }); });
    Label2 = NewLabel(this, QStringLiteral("Label2"), tr("ID"), QRect(56, 205, 23, 27));

    IDRevealButton = new QToolButton(this);
    IDRevealButton->setObjectName(QStringLiteral("IDRevealButton"));
    IDRevealButton->setGeometry(218, 199, 34, 31);
    IDRevealButton->setCheckable(true);
    IDRevealButton->setIcon(EyeIcon());
    IDRevealButton->setIconSize(QSize(20, 20));
    IDRevealButton->setToolTip(tr("IDを表示"));
    IDRevealButton->setFocusPolicy(Qt::TabFocus);
    connect(IDRevealButton, &QToolButton::toggled, this,
            [this](bool shown) { Edit2->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });

    yxButton1 = NewButton(this, QStringLiteral("yxButton1"), QRect(62, 283, 150, 52), StartCaption(), 21);
    yxButton1->SetPsGradBeginColor(clBtnFace);
    yxButton1->SetPsGradEndColor(RGB(255, 117, 117));
    yxButton1->SetGroupIndex(1);
    yxButton1->SetChg_text(true);
    yxButton1->OnClick = [this](QObject* sender) { Guarded([&] { yxButton1Click(sender); }); };

    yxButton3 = NewButton(this, QStringLiteral("yxButton3"), QRect(62, 377, 150, 52), tr("ＵＳＢ"), 11);
    yxButton3->OnClick = [this](QObject* sender) { Guarded([&] { yxButton3Click(sender); }); };

    yxButton4 = NewButton(this, QStringLiteral("yxButton4"), QRect(450, 440, 150, 52), tr("クリア"), 11);
    yxButton4->SetVisible(false);
    yxButton4->OnClick = [this](QObject* sender) { Guarded([&] { yxButton4Click(sender); }); };

    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    ReadyAction = new QAction(QStringLiteral("ReadyAction"), ActionList1);
    ReadyAction->setObjectName(QStringLiteral("ReadyAction"));
    connect(ReadyAction, &QAction::triggered, this, [this] { Guarded([this] { ReadyActionExecute(); }); });

    TitleBarPanel1 = new TTitleBarPanel(this);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(tr("クリア"));
    N1->setObjectName(QStringLiteral("N1"));
    connect(N1, &QAction::triggered, this, [this] { Guarded([this] { N1Click(); }); });
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(Memo1->viewport()->mapToGlobal(pos)); });

    Label3 = NewLabel(this, QStringLiteral("Label3"), QStringLiteral("IP"), QRect(52, 80, 20, 27));

    // Keyboard order: port, log, ID, start, USB, clear.
    setTabOrder(Edit1, Memo1);
    setTabOrder(Memo1, Edit2);
    setTabOrder(Edit2, IDRevealButton);
    setTabOrder(IDRevealButton, yxButton1);
    setTabOrder(yxButton1, yxButton3);
    setTabOrder(yxButton3, yxButton4);
    Edit1->setFocus();
}

void TQZ_MainForm::FormCreate() {
    IniFilename = FSettingsFolder + QString::fromLatin1(ServerSettingsFileName);
    Memo1->Clear();
    FServer.Load(IniFilename);
    move(FServer.Settings.Left, FServer.Settings.Top);
    Edit1->setText(QString::number(Port));
    TNetworkInfo info;
    GetNetworkInfo(info);
    Label3->setText(info.IPAddress);
    FitLabel(Label3, QSize(20, 27));
}

void TQZ_MainForm::FormShow() {
    const auto [port, id] = CallOn(&FServer, [this] {
        ForceOff = false;
        return std::pair(Port, ID);
    });
    Edit1->setText(QString::number(port));
    Edit2->setText(id);
    if (FUsbIo) {
        FUsbIo->ReadyACtion = ReadyAction;
        FUsbIo->ParentMemo = Memo1;
    }
}

void TQZ_MainForm::FormDestroy() {
    if (FDestroyed) {
        return;
    }
    FDestroyed = true;
    const QString stopFailure = CallOn(&FServer, [this, left = x(), top = y()] {
        const QString failure = FServer.Finish();
        FServer.Settings.Left = left;
        FServer.Settings.Top = top;
        FServer.Save();
        return failure;
    });

    // Reported only now: what the user set is saved whether or not the peer could be told.
    if (!stopFailure.isEmpty()) {
        ShowMessage(TKeyingServer::StopFailedText(stopFailure));
    }
}

void TQZ_MainForm::yxButton1Click(QObject*) {
    PostTo(&FServer, [server = &FServer] { server->StartOrStop(); });
}

void TQZ_MainForm::yxButton3Click(QObject*) {
    if (FUsbIo) {
        FUsbIo->show();
        FUsbIo->raise();
        FUsbIo->activateWindow();
    }
}

void TQZ_MainForm::yxButton4Click(QObject*) {
    Memo1->Clear();
}

void TQZ_MainForm::N1Click() {
    yxButton4->Click();
}

void TQZ_MainForm::ReadyActionExecute() {
    PostTo(&FServer, [server = &FServer] { server->FollowBoard(); });
    yxButton1->Click();
}

void TQZ_MainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the task bar is shown again by the system; that is no new showing.
    if (!event->spontaneous()) {
        Guarded([this] { FormShow(); });
    }
}

void TQZ_MainForm::closeEvent(QCloseEvent* event) {
    // From here on datagrams are read and dropped.
    PostTo(&FServer, [server = &FServer] { server->Udp->SetShuttingDown(true); });
    event->accept();
    emit Closed();
}

void TQZ_MainForm::ShowMessageBox(const QString& text) {
    if (!FErrorOutput) {
        const QString program = QCoreApplication::applicationName();
        FErrorOutput = std::make_unique<TStreamWriter>(
            STDERR_FILENO, [program](qint64, const QString& line) { return StandardErrorLine(program, line); },
            TLogEcho::LostLinesNotice());
    }
    FErrorOutput->Post(text);
    // Without a screen nobody could answer a box; standard error is the report then.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.exec();
}

void TQZ_MainForm::IdUDPServer1UDPRead(const QByteArray& AData, const QString& PeerIP, quint16 PeerPort) {
    CallOn(&FServer, [&] { FServer.UDPRead(AData, PeerIP, PeerPort); });
}

void TQZ_MainForm::ReleaseKey() {
    CallOn(&FServer, [this] { FServer.ReleaseKey(); });
}

void TQZ_MainForm::TxTimerTimer() {
    CallOn(&FServer, [this] { FServer.TxTimerTimer(); });
}
