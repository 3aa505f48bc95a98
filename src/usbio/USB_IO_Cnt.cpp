// SPDX-License-Identifier: MIT
#include "USB_IO_Cnt.h"

#include "DeviceListBox.h"
#include "IniFiles.h"
#include "UsbIoReports.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>

#include <tuple>
#include <utility>

namespace {

const QLatin1StringView kIniName(UsbIoSettingsFileName);

// The window is designed at 192 pixels per inch and shown at 96: every design length is halved.
constexpr int Half(int designPixels) {
    return designPixels / 2;
}

void Place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(Half(left), Half(top), Half(width), Half(height));
}

// Labels size themselves to their text from a fixed top-left corner.
void PlaceLabel(QLabel* label, int left, int top) {
    label->move(Half(left), Half(top));
    label->adjustSize();
}

QFont WindowFont() {
    QFont font;
    const QString family = ChooseWindowFontFamily(QFontDatabase::families());
    if (!family.isEmpty())
        font.setFamilies({family});
    font.setPixelSize(Half(24));
    return font;
}

QComboBox* NewBitSelector(QWidget* parent, const QString& name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(false);
    box->addItems({TUSB_IO::tr("LOW"), TUSB_IO::tr("HIGH")});
    box->setCurrentIndex(0);
    box->setEnabled(false);
    // The design's 50-pixel selector holds "HIGH" beside a narrow drop-down button; the default style's
    // wider button and margins would cut the text.
    box->setStyleSheet(QStringLiteral("QComboBox { padding: 0px 0px 0px 3px; } "
                                      "QComboBox::drop-down { width: 13px; }"));
    // The open list leaves room for its items as the style lays them out; the design width alone would cut
    // "HIGH" short.
    box->ensurePolished();
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth());
    return box;
}

// A frame whose top line runs through the middle of its caption, as on the design, so that the bit names
// placed below the caption stay clear of the line.
QGroupBox* NewGroupBox(QWidget* parent, const QString& name, const QString& title) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    const int captionHeight = QFontMetrics(box->font()).height();
    box->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; "
                                      "margin-top: %1px; } "
                                      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
                                      "left: 6px; padding: 0px 2px; }")
                           .arg(captionHeight / 2));
    return box;
}

QLabel* NewBitLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Return and Escape do not reach a button that lacks the focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TUSB_IO::TUSB_IO(const QString& settingsFolder, UsbIoBoard& board, QWidget* parent)
    : TForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      TxPortJ1(board.TxPortJ1), RxPortJ1(board.RxPortJ1), RxPortJ2(board.RxPortJ2), BfPortJ1(board.BfPortJ1),
      BfPortJ2(board.BfPortJ2), InTimer(board.InTimer), HidCtl(board.HidCtl), FBoard(board), IniFolder(settingsFolder) {
    ShowMessage = [this](QMessageBox::Icon icon, const QString& text) { ShowMessageBox(icon, text); };

    CreateControls();
    ConnectBoard();
    FormCreate();
}

TUSB_IO::TUSB_IO(const QString& settingsFolder, std::unique_ptr<HidBackend> backend,
                 std::unique_ptr<DeviceChangeSource> changeSource, QWidget* parent)
    : TUSB_IO(settingsFolder, std::make_unique<UsbIoBoard>(std::move(backend), std::move(changeSource)), parent) {}

TUSB_IO::TUSB_IO(const QString& settingsFolder, std::unique_ptr<UsbIoBoard> ownBoard, QWidget* parent)
    : TUSB_IO(settingsFolder, *ownBoard, parent) {
    FOwnBoard = std::move(ownBoard);
}

TUSB_IO::~TUSB_IO() {
    FormDestroy();
    // The board's lines reach the log no more once the window is gone.
    disconnect(&FBoard, nullptr, this, nullptr);
    FOwnBoard.reset();
}

void TUSB_IO::ConnectBoard() {
    connect(&FBoard, &UsbIoBoard::DeviceLinesChanged, this, &TUSB_IO::ShowDeviceLines);
    connect(&FBoard, &UsbIoBoard::ChosenLineChanged, this, [this](int row) { DevListBox->setCurrentRow(row); });
    // From a board on another thread, a burst of key writes changes J1 at every datagram: the window shows the
    // last state once, and the board's thread posts no more than one call for it at a time.
    connect(
        &FBoard, &UsbIoBoard::PortStateChanged, this,
        [this] {
            if (thread() == QThread::currentThread()) {
                ShowPortState();
                return;
            }
            if (!FPortStatePending.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        FPortStatePending = false;
                        ShowPortState();
                    },
                    Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(&FBoard, &UsbIoBoard::InputEnableChanged, this,
            [this](bool enabled) { GroupBox2->setTitle(enabled ? tr("INPUT") : tr("INPUT disable")); });
    connect(&FBoard, &UsbIoBoard::LogLine, this, &TUSB_IO::Log);
    connect(&FBoard, &UsbIoBoard::ReadyChecked, this, [this] {
        if (ReadyACtion)
            ReadyACtion->trigger();
    });
}

void TUSB_IO::ShowDeviceLines(const QStringList& lines) {
    DevListBox->clear();
    DevListBox->addItems(lines);
}

void TUSB_IO::CreateControls() {
    setObjectName(QStringLiteral("USB_IO"));
    setWindowTitle(tr("USB-IO コントロール"));
    setFont(WindowFont());
    setFixedSize(Half(1056), Half(668));

    Label1 = new QLabel(tr("USB デバイスリスト"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    PlaceLabel(Label1, 80, 16);

    DevListBox = new DeviceListBox(this);
    DevListBox->setObjectName(QStringLiteral("DevListBox"));
    Place(DevListBox, 64, 50, 882, 162);
    DevListBox->OnClick = [this] { DevListBoxClick(); };

    Label17 = new QLabel(tr("使用するデバイス"), this);
    Label17->setObjectName(QStringLiteral("Label17"));
    PlaceLabel(Label17, 88, 224);

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setReadOnly(true);
    Place(Edit2, 64, 260, 882, 32);

    GroupBox1 = NewGroupBox(this, QStringLiteral("GroupBox1"), tr("J1 OUTPUT"));
    Place(GroupBox1, 40, 312, 938, 130);

    J1Label0 = NewBitLabel(GroupBox1, QStringLiteral("J1Label0"));
    J1Label1 = NewBitLabel(GroupBox1, QStringLiteral("J1Label1"));
    J1Label2 = NewBitLabel(GroupBox1, QStringLiteral("J1Label2"));
    J1Label3 = NewBitLabel(GroupBox1, QStringLiteral("J1Label3"));
    J1Label4 = NewBitLabel(GroupBox1, QStringLiteral("J1Label4"));
    J1Label5 = NewBitLabel(GroupBox1, QStringLiteral("J1Label5"));
    J1Label6 = NewBitLabel(GroupBox1, QStringLiteral("J1Label6"));
    J1Label7 = NewBitLabel(GroupBox1, QStringLiteral("J1Label7"));
    J1b0 = NewBitSelector(GroupBox1, QStringLiteral("J1b0"));
    J1b1 = NewBitSelector(GroupBox1, QStringLiteral("J1b1"));
    J1b2 = NewBitSelector(GroupBox1, QStringLiteral("J1b2"));
    J1b3 = NewBitSelector(GroupBox1, QStringLiteral("J1b3"));
    J1b4 = NewBitSelector(GroupBox1, QStringLiteral("J1b4"));
    J1b5 = NewBitSelector(GroupBox1, QStringLiteral("J1b5"));
    J1b6 = NewBitSelector(GroupBox1, QStringLiteral("J1b6"));
    J1b7 = NewBitSelector(GroupBox1, QStringLiteral("J1b7"));
    static constexpr int bitLeft[8] = {32, 144, 256, 368, 480, 592, 704, 816};
    static constexpr int labelLeft[8] = {54, 166, 276, 390, 504, 618, 730, 842};
    static constexpr int j1LabelTop[8] = {32, 32, 32, 30, 32, 30, 32, 32};
    static constexpr int j1BitTop[8] = {68, 68, 68, 66, 68, 66, 66, 68};
    const auto j1Selectors = J1Selectors();
    for (int n = 0; n < 8; ++n)
        Place(j1Selectors[size_t(n)], bitLeft[n], j1BitTop[n], 100, 32);

    GroupBox2 = NewGroupBox(this, QStringLiteral("GroupBox2"), tr("J2 INPUT"));
    Place(GroupBox2, 40, 454, 938, 130);

    J2Label0 = NewBitLabel(GroupBox2, QStringLiteral("J2Label0"));
    J2Label1 = NewBitLabel(GroupBox2, QStringLiteral("J2Label1"));
    J2Label2 = NewBitLabel(GroupBox2, QStringLiteral("J2Label2"));
    J2Label3 = NewBitLabel(GroupBox2, QStringLiteral("J2Label3"));
    J2b0 = NewBitSelector(GroupBox2, QStringLiteral("J2b0"));
    J2b1 = NewBitSelector(GroupBox2, QStringLiteral("J2b1"));
    J2b2 = NewBitSelector(GroupBox2, QStringLiteral("J2b2"));
    J2b3 = NewBitSelector(GroupBox2, QStringLiteral("J2b3"));
    static constexpr int j2LabelTop[4] = {32, 30, 32, 32};
    static constexpr int j2BitTop[4] = {68, 66, 68, 68};
    const auto j2Selectors = J2Selectors();
    for (int n = 0; n < 4; ++n)
        Place(j2Selectors[size_t(n)], bitLeft[n], j2BitTop[n], 100, 32);

    Button3 = NewButton(GroupBox2, QStringLiteral("Button3"), tr("初期化"));
    Place(Button3, 594, 64, 150, 50);

    CheckBox1 = new QCheckBox(tr("デバッグ"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(false);
    Place(CheckBox1, 64, 596, 194, 34);

    Button2 = NewButton(this, QStringLiteral("Button2"), tr("保存"));
    Place(Button2, 634, 596, 150, 50);
    Button1 = NewButton(this, QStringLiteral("Button1"), tr("終了"));
    Place(Button1, 796, 596, 150, 50);

    // Bit-name labels keep their design corner; FormCreate sets their texts and sizes.
    const auto j1Labels = J1Labels();
    for (int n = 0; n < 8; ++n)
        j1Labels[size_t(n)]->move(Half(labelLeft[n]), Half(j1LabelTop[n]));
    const auto j2Labels = J2Labels();
    for (int n = 0; n < 4; ++n)
        j2Labels[size_t(n)]->move(Half(labelLeft[n]), Half(j2LabelTop[n]));

    // Keyboard order of the design.
    const QList<QWidget*> order = {DevListBox, Button2, Edit2, J1b0, J1b1, J1b2, J1b3,    J1b4,    J1b5,
                                   J1b6,       J1b7,    J2b0,  J2b1, J2b2, J2b3, Button3, Button1, CheckBox1};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // User actions only: selecting from code (ShowPortState, SetReady, FormClose) raises none of these.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    using Handler = void (TUSB_IO::*)();
    static constexpr Handler j1Handlers[8] = {&TUSB_IO::J1b0Change, &TUSB_IO::J1b1Change, &TUSB_IO::J1b2Change,
                                              &TUSB_IO::J1b3Change, &TUSB_IO::J1b4Change, &TUSB_IO::J1b5Change,
                                              &TUSB_IO::J1b6Change, &TUSB_IO::J1b7Change};
    for (int n = 0; n < 8; ++n) {
        const Handler handler = j1Handlers[n];
        connect(j1Selectors[size_t(n)], &QComboBox::currentIndexChanged, this, [this, handler] { (this->*handler)(); });
    }
}

std::array<QComboBox*, 8> TUSB_IO::J1Selectors() const {
    return {J1b0, J1b1, J1b2, J1b3, J1b4, J1b5, J1b6, J1b7};
}

std::array<QComboBox*, 4> TUSB_IO::J2Selectors() const {
    return {J2b0, J2b1, J2b2, J2b3};
}

std::array<QLabel*, 8> TUSB_IO::J1Labels() const {
    return {J1Label0, J1Label1, J1Label2, J1Label3, J1Label4, J1Label5, J1Label6, J1Label7};
}

std::array<QLabel*, 4> TUSB_IO::J2Labels() const {
    return {J2Label0, J2Label1, J2Label2, J2Label3};
}

// ---- Window lifecycle ----

void TUSB_IO::FormCreate() {
    IniFilename = IniFolder + kIniName;
    QString problem;
    FSettings = ReadUsbIoSettings(IniFilename, &problem);
    // Logged once the main window's log is known; the defaults apply meanwhile.
    if (!problem.isEmpty())
        PendingLines << IniReadFailedLine(IniFilename, problem);

    move(FSettings.Left, FSettings.Top);
    Edit2->setText(FSettings.CurrentDevice);

    const auto j1Labels = J1Labels();
    for (int n = 0; n < 8; ++n) {
        j1Labels[size_t(n)]->setText(FSettings.J1Labels[size_t(n)]);
        j1Labels[size_t(n)]->adjustSize();
    }
    const auto j2Labels = J2Labels();
    for (int n = 0; n < 4; ++n) {
        j2Labels[size_t(n)]->setText(FSettings.J2Labels[size_t(n)]);
        j2Labels[size_t(n)]->adjustSize();
    }

    OnBoard([this](UsbIoBoard& board) {
        board.SetChoice(FSettings.CurrentDevice, FSettings.CurrentSerial);
        board.TxPortJ1 = FSettings.OutPortJ1;
        board.InTimer = FSettings.InTimer;
        board.SetInputEnable(false);
    });
    ReadyACtion = nullptr;
    EnableClick = false;
}

void TUSB_IO::FormShow() {
    ShowPortState();
}

void TUSB_IO::FormClose() {
    if (CheckBox1->isChecked()) {
        CheckBox1->setChecked(false);
        CheckBox1Click();
    }

    FSettings.Top = pos().y();
    FSettings.Left = pos().x();
    // J1 as the board last showed it; the key line is stored released.
    std::tie(FSettings.OutPortJ1, FSettings.InTimer) =
        OnBoard([](UsbIoBoard& board) { return std::pair(board.RxPortJ1, board.InTimer); });
    const bool saveDevice = std::exchange(FSaveDevice, false);
    if (saveDevice) {
        FSettings.CurrentDevice = Edit2->text();
        // The serial number of the board found for that line, so that a twin is never taken for it.
        FSettings.CurrentSerial = OnBoard([](UsbIoBoard& board) { return board.ChoiceSerial(); });
    }
    QString error;
    if (!WriteUsbIoSettings(IniFilename, FSettings, saveDevice, &error))
        Log(IniSaveFailedLine(IniFilename, error));
}

void TUSB_IO::FormDestroy() {
    DeviceFree();
}

void TUSB_IO::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (!ShownBefore) {
        ShownBefore = true;
        QWidget* mainForm = MainForm ? MainForm.data() : parentWidget();
        if (mainForm != nullptr && mainForm->isVisible()) {
            const QRect own = frameGeometry();
            move(mainForm->frameGeometry().center() - QPoint(own.width() / 2, own.height() / 2));
        }
    }
    FormShow();
}

void TUSB_IO::closeEvent(QCloseEvent* event) {
    FormClose();
    // Accepting hides the window; it is never destroyed by closing.
    event->accept();
}

void TUSB_IO::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // Not a way of closing this window.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return presses the button that has the focus, and nothing else.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TUSB_IO::ShowMessageBox(QMessageBox::Icon icon, const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, QString(), shown, QMessageBox::Ok, this);
    box.exec();
}

// ---- Buttons, debug mode and bit selectors ----

void TUSB_IO::Button1Click() {
    close();
}

void TUSB_IO::Button2Click() {
    if (Current() != nullptr) {
        // Saved with everything else as the window closes: one write of the file.
        FSaveDevice = true;
    } else {
        QApplication::beep();
        ShowMessage(QMessageBox::Information, tr("デバイスが選択されていません"));
    }
    close();
}

void TUSB_IO::Button3Click() {
    DeviceInit();
}

void TUSB_IO::CheckBox1Click() {
    const bool checked = CheckBox1->isChecked();
    PostToBoard([checked](UsbIoBoard& board) {
        if (!board.InputEnable())
            return;
        if (checked)
            board.WatchTimerStop();
        else
            board.WatchTimerStart();
    });
    EnableClick = checked;
    for (QComboBox* box : J1Selectors())
        box->setEnabled(checked);
    for (QComboBox* box : J2Selectors())
        box->setEnabled(checked);
}

void TUSB_IO::J1bChange(int bit) {
    if (!EnableClick)
        return;
    const uint8_t mask = uint8_t(1u << bit);
    const bool high = J1Selectors()[size_t(bit)]->currentIndex() == 1;
    PostToBoard([this, mask, high](UsbIoBoard& board) {
        board.TxPortJ1 = high ? uint8_t(board.TxPortJ1 | mask) : uint8_t(board.TxPortJ1 & ~mask);
        const bool written = board.IOWrite(board.TxPortJ1);
        // A key line set down here is the keying's to release, at exit and by the time-out; told on the board's
        // thread, which is the keying's.
        emit DebugJ1Written(board.TxPortJ1, written);
    });
}

void TUSB_IO::ShowKeyUp() {
    const QSignalBlocker quiet(J1b0);
    J1b0->setCurrentIndex(0);
}

void TUSB_IO::J1b0Change() {
    J1bChange(0);
}
void TUSB_IO::J1b1Change() {
    J1bChange(1);
}
void TUSB_IO::J1b2Change() {
    J1bChange(2);
}
void TUSB_IO::J1b3Change() {
    J1bChange(3);
}
void TUSB_IO::J1b4Change() {
    J1bChange(4);
}
void TUSB_IO::J1b5Change() {
    J1bChange(5);
}
void TUSB_IO::J1b6Change() {
    J1bChange(6);
}
void TUSB_IO::J1b7Change() {
    J1bChange(7);
}

void TUSB_IO::ShowPortState() {
    // Also while debug editing: the selectors then show what the board took, not only what was picked.
    if (!isVisible())
        return;
    const auto [rxJ1, rxJ2] = OnBoard([](UsbIoBoard& board) { return std::pair(board.RxPortJ1, board.RxPortJ2); });
    const auto j1 = J1Selectors();
    for (int n = 0; n < 8; ++n) {
        const QSignalBlocker quiet(j1[size_t(n)]);
        j1[size_t(n)]->setCurrentIndex((rxJ1 >> n) & 1);
    }
    const auto j2 = J2Selectors();
    for (int n = 0; n < 4; ++n) {
        const QSignalBlocker quiet(j2[size_t(n)]);
        j2[size_t(n)]->setCurrentIndex((rxJ2 >> n) & 1);
    }
}

// ---- Board access ----

void TUSB_IO::DeviceInit() {
    const TDeviceInitResult result = OnBoard([](UsbIoBoard& board) { return board.DeviceInit(); });
    switch (result.Outcome) {
    case TDeviceInitResult::TOutcome::NoDevice:
        return;
    case TDeviceInitResult::TOutcome::Written:
        ShowMessage(QMessageBox::Information, tr("デバイスを初期化しました\r\nデバイスを抜き差ししてください。"));
        close();
        return;
    case TDeviceInitResult::TOutcome::Failed:
        ShowMessage(QMessageBox::Warning, result.Error);
        return;
    }
}

void TUSB_IO::Log(const QString& line) {
    if (!ParentMemo)
        return;
    const QStringList pending = std::exchange(PendingLines, {});
    for (const QString& waiting : pending)
        ParentMemo->Add(waiting);
    ParentMemo->Add(line);
}

// ---- Device list and selection ----

void TUSB_IO::DevListBoxClick() {
    const int row = DevListBox->currentRow();
    // Without a line picked the board in use stays as it is, its input included.
    if (DevListBox->count() == 0 || row < 0 || !DevListBox->item(row)->isSelected())
        return;
    Edit2->setText(DevListBox->item(row)->text());
    PostToBoard([row](UsbIoBoard& board) { board.ChooseLine(row); });
}
