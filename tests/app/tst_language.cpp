// SPDX-License-Identifier: MIT
// The operator's language: the choice from the locale and the command line, the translations installed, and
// both windows and their log lines in Japanese (the texts as written) and in English.

#include "Language.h"

#include "FakeHidBackend.h"
#include "HandedUdpSocket.h"
#include "KeyingServer.h"
#include "QzServer.h"
#include "USB_IO_Cnt.h"
#include "yxButton.h"
#include "StartLine.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

#include <memory>

// Checks the operator's language from end to end: how it is chosen from locale lists and from an
// option value, when a missing-font line is produced, and the texts that the main window, the
// board window and their log show in Japanese and in English. Each window test calls Use first, so
// the translators are in place before Build constructs the windows. Build then writes the two ini
// files into a fresh temporary folder, adds a fake board, and wires the keying server, the main
// form and the board window together. Show is called last and waits until the UDP server is
// active. cleanup destroys everything in reverse dependency order, so every row starts from the
// texts as written.
Q_DECLARE_METATYPE(TLanguage)

namespace {
// Written into USB_IO.ini as the current device. Its VID and PID match the values given to
// addDevice, so the fake board is the one the board window takes up.
const QString BoardLine = QStringLiteral("USB-IO Device VID=1352 PID=0120");

void WriteFile(const QString& path, const QString& text) {
    // Truncate keeps each ini file to exactly this text, even if the folder were reused.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // An empty string stands for a widget that has no accessible interface, so the comparison
    // fails instead of crashing.
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

// Where a label's text is inked; its box may reach further than the text, as the design's labels do.
QRect InkRect(QLabel* label) {
    // tightBoundingRect is measured from the baseline, so its top is negative. Adding the ascent
    // moves it to the top of the text line, and the label's position plus its contents offset puts
    // it in the parent's coordinates. For example, with a label at (10, 40), contents at (2, 1)
    // and an ascent of 12, a rect whose top is -10 ends up with its top at 43.
    const QFontMetrics metrics(label->font());
    const QRect contents = label->contentsRect();
    return metrics.tightBoundingRect(label->text())
        .translated(label->x() + contents.x(), label->y() + contents.y() + metrics.ascent());
}

// What the style leaves for a push button's text.
int ButtonTextRoom(QPushButton* button) {
    QStyleOptionButton option;
    // initFrom copies the button's state, font and palette, so the style measures with what the
    // button actually uses.
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

// What the style leaves for the text of a drop-down list's current item.
int ComboTextRoom(QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    // The edit field's rectangle can differ between editable and read-only boxes, so the flag must
    // match the box.
    option.editable = box->isEditable();
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
}
} // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row, so each row gets its own temporary folder and an empty message
    // list.
    void init();
    void cleanup();

    void chooseFromLocale_data();
    void chooseFromLocale();
    void parseOption_data();
    void parseOption();
    void missingFontLine_data();
    void missingFontLine();
    void qtOwnTexts();

    void mainWindow_data();
    void mainWindow();
    void boardWindow_data();
    void boardWindow();
    void captionsFit_data();
    void captionsFit();
    void logLines_data();
    void logLines();

private:
    // Replaces any earlier owner, which takes the earlier translators with it, then installs the
    // ones for this language under the new owner.
    void Use(TLanguage language);
    // Needs a live FDir from init. Call it after Use so that the windows' texts are translated
    // when they are created.
    void Build();
    // Fails the test unless the window is exposed and the UDP server becomes active within QTRY's
    // timeout.
    void Show();
    // The line naming the board in use has tests of its own.
    QStringList Lines() const {
        // The negative lookahead drops lines that begin with either language's board-in-use
        // prefix, and the rest passes through WithoutAddresses. Indexes into the result therefore
        // count only the lines these tests expect.
        return WithoutAddresses(
            FForm->Memo1->Text()
                .split(u'\n', Qt::SkipEmptyParts)
                .filter(QRegularExpression(QStringLiteral("^(?!使用する USB-IO: |USB-IO in use: )"))));
    }

    std::unique_ptr<QObject> FTranslations;
    std::unique_ptr<QTemporaryDir> FDir;
    // Points into objects that Build moves into FUsbIo. They stay valid only while FUsbIo lives.
    FakeHidBackend* FBackend = nullptr;
    ManualChangeSource* FSource = nullptr;
    // Kept so that logLines can read the board's path when removing it and can replace it with a
    // new board.
    std::shared_ptr<FakeHidDevice> FBoard;
    std::unique_ptr<TKeyingServer> FServer;
    std::unique_ptr<TQZ_MainForm> FForm;
    std::unique_ptr<TUSB_IO> FUsbIo;
    // Collects what would otherwise appear in message boxes, so that no dialog blocks the test.
    QStringList FMessages;
};

void LanguageTest::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FMessages.clear();
}

void LanguageTest::cleanup() {
    // The board window goes first because it was built with the form passed in. The form then goes
    // before the server, because the form was given a reference to the server.
    FUsbIo.reset();
    FForm.reset();
    FServer.reset();
    FBoard.reset();
    // The translators go with their owner: the next test starts from the texts as written.
    FTranslations.reset();
    FDir.reset();
}

void LanguageTest::Use(TLanguage language) {
    FTranslations = std::make_unique<QObject>();
    QVERIFY(InstallTranslations(language, FTranslations.get()));
}

void LanguageTest::Build() {
    // Ends in a slash because the file names are appended directly.
    const QString folder = FDir->path() + u'/';
    WriteFile(folder + QStringLiteral("USB_IO.ini"),
              QStringLiteral("[CurrentDevice]\nCurrentDevice=%1\n").arg(BoardLine));
    // The port is bound here and handed over, so that tests running at the same time never meet on one.
    THandedUdpSocket socket;
    // A port of zero would mean the socket was never bound, and the ini file would then name no
    // usable port.
    QVERIFY(socket.Port() != 0);
    WriteFile(folder + QStringLiteral("QzControlServer.ini"),
              QStringLiteral("[SERVER]\nPort=%1\nID=JA1-secret\n").arg(socket.Port()));
    auto backend = std::make_unique<FakeHidBackend>();
    // Taken before the backend is moved into the board window, which then owns it.
    FBackend = backend.get();
    FBoard = FBackend->addDevice("/dev/hidraw3", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    auto source = std::make_unique<ManualChangeSource>();
    FSource = source.get();

    FServer = std::make_unique<TKeyingServer>();
    // The server takes over the already-bound socket instead of binding the port from the ini file
    // a second time.
    QVERIFY(FServer->Udp->Adopt(socket.Hand()));
    FForm = std::make_unique<TQZ_MainForm>(folder, *FServer);
    FForm->ShowMessage = [this](const QString& text) { FMessages << text; };
    FUsbIo = std::make_unique<TUSB_IO>(folder, std::move(backend), std::move(source), FForm.get());
    // Links the form to the board window after both exist, since each is constructed without the
    // other.
    FForm->SetUsbIo(FUsbIo.get());
    FUsbIo->ShowMessage = [this](QMessageBox::Icon, const QString& text) { FMessages << text; };
}

void LanguageTest::Show() {
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    QTRY_VERIFY(FForm->IdUDPServer1->Active());
}

void LanguageTest::chooseFromLocale_data() {
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<TLanguage>("language");

    // As QLocale::system().uiLanguages() gives them for LANG, and for LANGUAGE lists.
    QTest::addRow("LANG=C") << QStringList{"C"} << TLanguage::Japanese;
    // These rows mean the fallback is Japanese when the locale says nothing: C, POSIX or an empty
    // list.
    QTest::addRow("POSIX") << QStringList{"POSIX"} << TLanguage::Japanese;
    QTest::addRow("nothing at all") << QStringList{} << TLanguage::Japanese;
    QTest::addRow("LANG=ja_JP.UTF-8") << QStringList{"ja-JP", "ja-Jpan-JP", "ja"} << TLanguage::Japanese;
    // Any list that names a language, but neither Japanese nor English first, chooses English. The
    // fr and zh rows show this.
    QTest::addRow("LANG=en_US.UTF-8") << QStringList{"en-US", "en-Latn-US", "en"} << TLanguage::English;
    QTest::addRow("LANG=en_GB.UTF-8") << QStringList{"en-GB", "en-Latn-GB", "en"} << TLanguage::English;
    QTest::addRow("LANG=fr_FR.UTF-8") << QStringList{"fr-FR", "fr-Latn-FR", "fr"} << TLanguage::English;
    QTest::addRow("LANG=zh_CN.UTF-8") << QStringList{"zh-CN", "zh-Hans-CN", "zh"} << TLanguage::English;
    QTest::addRow("LANGUAGE=ja:en") << QStringList{"ja", "ja-Jpan-JP", "en", "en-US"} << TLanguage::Japanese;
    QTest::addRow("LANGUAGE=en:ja") << QStringList{"en", "en-Latn-US", "ja", "ja-JP"} << TLanguage::English;
    // Entries for other languages are passed over, and the first of ja or en decides. Here fr is
    // skipped and ja wins.
    QTest::addRow("LANGUAGE=fr:ja") << QStringList{"fr", "fr-Latn-FR", "ja", "ja-JP"} << TLanguage::Japanese;
    QTest::addRow("underscore form") << QStringList{"ja_JP"} << TLanguage::Japanese;
    // The choice compares the whole language subtag, so "jv" does not count as Japanese just
    // because it starts with "j".
    QTest::addRow("Javanese is not Japanese") << QStringList{"jv-ID"} << TLanguage::English;
}

void LanguageTest::chooseFromLocale() {
    QFETCH(QStringList, uiLanguages);
    QFETCH(TLanguage, language);
    QCOMPARE(ChooseLanguage(uiLanguages), language);
}

void LanguageTest::parseOption_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("known");
    QTest::addColumn<TLanguage>("language");

    // Only the bare codes ja and en are accepted, and LanguageCode gives the same string back.
    QTest::addRow("ja") << "ja" << true << TLanguage::Japanese;
    QTest::addRow("en") << "en" << true << TLanguage::English;
    // For unknown values the language column is never read, because the optional is empty.
    QTest::addRow("empty") << "" << false << TLanguage::Japanese;
    QTest::addRow("a locale name") << "en_US" << false << TLanguage::Japanese;
    QTest::addRow("a language we lack") << "fr" << false << TLanguage::Japanese;
}

void LanguageTest::parseOption() {
    QFETCH(QString, value);
    QFETCH(bool, known);
    QFETCH(TLanguage, language);
    const std::optional<TLanguage> parsed = ParseLanguage(value);
    QCOMPARE(parsed.has_value(), known);
    if (known) {
        QCOMPARE(*parsed, language);
        QCOMPARE(LanguageCode(*parsed), value);
    }
}

void LanguageTest::missingFontLine_data() {
    QTest::addColumn<TLanguage>("language");
    QTest::addColumn<QStringList>("japaneseFamilies");
    QTest::addColumn<bool>("warned");

    // A warning appears only for Japanese with no Japanese font family. It must be a single line
    // that names the fonts-noto-cjk package.
    QTest::addRow("Japanese without a font") << TLanguage::Japanese << QStringList{} << true;
    QTest::addRow("Japanese with a font") << TLanguage::Japanese << QStringList{"Noto Sans CJK JP"} << false;
    QTest::addRow("English needs none") << TLanguage::English << QStringList{} << false;
}

void LanguageTest::missingFontLine() {
    QFETCH(TLanguage, language);
    QFETCH(QStringList, japaneseFamilies);
    QFETCH(bool, warned);
    const QString line = MissingJapaneseFontLine(language, japaneseFamilies);
    QCOMPARE(!line.isEmpty(), warned);
    if (warned) {
        QVERIFY2(line.contains(QStringLiteral("fonts-noto-cjk")), qPrintable(line));
        QVERIFY(!line.contains(u'\n'));
    }
}

void LanguageTest::qtOwnTexts() {
    // Qt's own catalogue is a separate install, so without it these texts would stay untranslated
    // and the test would prove nothing.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm")))
        QSKIP("Qt's own Japanese (qt6-translations-l10n) is not installed");
    Use(TLanguage::Japanese);
    // A message box's button, as Qt's own dialogs show it.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
    // Resetting first removes the Japanese translators, so the English lookup cannot fall through
    // to them.
    FTranslations.reset();
    Use(TLanguage::English);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

void LanguageTest::mainWindow_data() {
    QTest::addColumn<TLanguage>("language");
    QTest::addColumn<QStringList>("texts"); // port, ID, start, running, USB, clear, ID tool tip

    QTest::addRow("Japanese") << TLanguage::Japanese
                              << QStringList{"ポート", "ID", "起動", "起動中", "ＵＳＢ", "クリア", "IDを表示"};
    QTest::addRow("English") << TLanguage::English
                             << QStringList{"Port", "ID", "Start", "Running", "USB", "Clear", "Show the ID"};
}

void LanguageTest::mainWindow() {
    QFETCH(TLanguage, language);
    QFETCH(QStringList, texts);
    Use(language);
    Build();

    // The title stays the same in every language.
    QCOMPARE(FForm->windowTitle(), QStringLiteral("QZ REMOTE SERVER V4.1"));
    QCOMPARE(FForm->Label1->text(), texts[0]);
    QCOMPARE(FForm->Label2->text(), texts[1]);
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), texts[2]);
    QCOMPARE(FForm->yxButton3->CaptionA()->Caption(), texts[4]);
    QCOMPARE(FForm->yxButton4->CaptionA()->Caption(), texts[5]);
    QCOMPARE(FForm->N1->text(), texts[5]);
    QCOMPARE(FForm->IDRevealButton->toolTip(), texts[6]);
    // The names a screen reader speaks are the captions in the same language.
    QCOMPARE(AccessibleName(FForm->yxButton1), texts[2]);
    QCOMPARE(AccessibleName(FForm->yxButton3), texts[4]);

    Show();
    // Once the UDP server is active, the start button shows the running caption, and its
    // accessible name follows.
    QCOMPARE(FForm->yxButton1->CaptionA()->Caption(), texts[3]);
    QCOMPARE(AccessibleName(FForm->yxButton1), texts[3]);
}

void LanguageTest::boardWindow_data() {
    QTest::addColumn<TLanguage>("language");
    // caption, device list, device in use, J1 group, J2 group, initialise, debug, save, close
    QTest::addColumn<QStringList>("texts");

    QTest::addRow("Japanese") << TLanguage::Japanese
                              << QStringList{"USB-IO コントロール",
                                             "USB デバイスリスト",
                                             "使用するデバイス",
                                             "J1 OUTPUT",
                                             "INPUT disable",
                                             "初期化",
                                             "デバッグ",
                                             "保存",
                                             "終了"};
    // The second group's title differs between the rows ("disable" in Japanese, "disabled" in
    // English), so it is compared per row and not shared.
    QTest::addRow("English") << TLanguage::English
                             << QStringList{"USB-IO Control", "USB device list", "Device in use", "J1 OUTPUT",
                                            "INPUT disabled", "Initialise",      "Debug",         "Save",
                                            "Close"};
}

void LanguageTest::boardWindow() {
    QFETCH(TLanguage, language);
    QFETCH(QStringList, texts);
    Use(language);
    Build();

    QCOMPARE(FUsbIo->windowTitle(), texts[0]);
    QCOMPARE(FUsbIo->Label1->text(), texts[1]);
    QCOMPARE(FUsbIo->Label17->text(), texts[2]);
    QCOMPARE(FUsbIo->GroupBox1->title(), texts[3]);
    QCOMPARE(FUsbIo->GroupBox2->title(), texts[4]);
    QCOMPARE(FUsbIo->Button3->text(), texts[5]);
    QCOMPARE(FUsbIo->CheckBox1->text(), texts[6]);
    QCOMPARE(FUsbIo->Button2->text(), texts[7]);
    QCOMPARE(FUsbIo->Button1->text(), texts[8]);
    QCOMPARE(AccessibleName(FUsbIo->Button3), texts[5]);
    QCOMPARE(AccessibleName(FUsbIo->Button2), texts[7]);
    QCOMPARE(AccessibleName(FUsbIo->Button1), texts[8]);
    QCOMPARE(AccessibleName(FUsbIo->CheckBox1), texts[6]);
    // The bit levels read the same in both.
    QCOMPARE(FUsbIo->J1b0->itemText(0), QStringLiteral("LOW"));
    QCOMPARE(FUsbIo->J1b0->itemText(1), QStringLiteral("HIGH"));
}

void LanguageTest::captionsFit_data() {
    QTest::addColumn<TLanguage>("language");
    QTest::addRow("Japanese") << TLanguage::Japanese;
    QTest::addRow("English") << TLanguage::English;
}

// Every caption is measured against the room its control leaves it, and no control that sizes itself to its
// text runs into its neighbour.
void LanguageTest::captionsFit() {
    QFETCH(TLanguage, language);
    Use(language);
    Build();
    Show();
    // Both windows must be shown so that their geometry and fonts are final before anything is
    // measured.
    FUsbIo->show();
    QVERIFY(QTest::qWaitForWindowExposed(FUsbIo.get()));

    // Main window: the labels left of their boxes, the button captions within their buttons in either font.
    for (QLabel* label : {FForm->Label1, FForm->Label2}) {
        const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
        // Each label must end before the edit box to its right begins, and must not overflow its
        // own width.
        QVERIFY2(label->x() + width <= FForm->Edit1->x(), qPrintable(label->text()));
        QVERIFY2(width <= label->width(), qPrintable(label->text()));
    }
    for (TyxButton* button : {FForm->yxButton1, FForm->yxButton3, FForm->yxButton4}) {
        for (const QString& caption :
             {button->CaptionA()->Caption(), TQZ_MainForm::StartCaption(), TQZ_MainForm::RunningCaption()}) {
            // Only yxButton1 switches between the start and running captions, so the other buttons
            // are measured against their own caption alone.
            if (button != FForm->yxButton1 && caption != button->CaptionA()->Caption())
                continue;
            for (const QFont& font : {button->Font().Font, button->PsFont().Font}) {
                const int width = QFontMetrics(font).horizontalAdvance(caption);
                // Both fonts the button can draw with are checked, with 8 pixels held back. An
                // 80-pixel button allows captions up to 72 pixels wide.
                QVERIFY2(width <= button->width() - 8, qPrintable(caption));
            }
        }
    }

    // Board window: labels inside the window, group titles inside their frames, button and check box texts
    // within what the style leaves them, the bit levels within their drop-down lists.
    for (QLabel* label : {FUsbIo->Label1, FUsbIo->Label17}) {
        const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(width <= label->width(), qPrintable(label->text()));
        // Labels in the board window have no box to their right, so they are checked against the
        // window's edge instead.
        QVERIFY2(label->geometry().right() < FUsbIo->width(), qPrintable(label->text()));
    }
    for (QGroupBox* group : {FUsbIo->GroupBox1, FUsbIo->GroupBox2}) {
        const int width = QFontMetrics(group->font()).horizontalAdvance(group->title());
        // The 20 pixels allow room for the frame and title indent around the group's title.
        QVERIFY2(width + 20 <= group->width(), qPrintable(group->title()));
    }
    for (QPushButton* button : {FUsbIo->Button1, FUsbIo->Button2, FUsbIo->Button3}) {
        const int width = QFontMetrics(button->font()).horizontalAdvance(button->text());
        QVERIFY2(width <= ButtonTextRoom(button), qPrintable(button->text()));
    }
    // The size hint already includes the indicator and spacing, so the hint is compared rather
    // than the text width alone.
    QVERIFY2(FUsbIo->CheckBox1->sizeHint().width() <= FUsbIo->CheckBox1->width(),
             qPrintable(FUsbIo->CheckBox1->text()));
    for (QComboBox* box : {FUsbIo->J1b0, FUsbIo->J2b0}) {
        for (int i = 0; i < box->count(); ++i) {
            const int width = QFontMetrics(box->font()).horizontalAdvance(box->itemText(i));
            // The message names the font family and size actually used, since the room left
            // depends on the style and fonts on the machine running the test.
            QVERIFY2(width <= ComboTextRoom(box), qPrintable(QStringLiteral("%1: %2 of %3 pixels, in %4 %5")
                                                                 .arg(box->itemText(i))
                                                                 .arg(width)
                                                                 .arg(ComboTextRoom(box))
                                                                 .arg(QFontInfo(box->font()).family())
                                                                 .arg(box->font().pointSizeF())));
        }
    }

    // No two controls of a window overlap.
    for (QWidget* window : {static_cast<QWidget*>(FForm.get()), static_cast<QWidget*>(FUsbIo.get())}) {
        // Each visible child widget is paired with its rectangle. Labels use their ink rectangle,
        // because a label's box may overlap a neighbour while its text does not.
        QList<QPair<QString, QRect>> shown;
        for (QObject* child : window->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // Hidden widgets and separate windows, such as the board window if it is a child of
            // the form, cannot collide with the window's controls.
            if (widget == nullptr || !widget->isVisible() || widget->isWindow())
                continue;
            auto* label = qobject_cast<QLabel*>(widget);
            shown.append({widget->objectName(), label != nullptr ? InkRect(label) : widget->geometry()});
        }
        // Each unordered pair is compared once, so n controls give n(n-1)/2 checks.
        for (qsizetype i = 0; i < shown.size(); ++i)
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!shown[i].second.intersects(shown[j].second),
                         qPrintable(shown[i].first + QStringLiteral(" / ") + shown[j].first));
    }
}

void LanguageTest::logLines_data() {
    QTest::addColumn<TLanguage>("language");
    // board usable, started, board unusable, not ready, board given up
    QTest::addColumn<QStringList>("lines");

    QTest::addRow("Japanese") << TLanguage::Japanese
                              << QStringList{"USBデバイスを使用できます", "起動しました", "USBデバイスを使用できません",
                                             "USB-IO は準備できていません", "停止しました"};
    QTest::addRow("English") << TLanguage::English
                             << QStringList{"USB device is usable", "Started", "USB device is not usable",
                                            "USB-IO is not ready", "Stopped"};
}

// The lines of a start with the board present, of the board's loss and return, and of the exit.
void LanguageTest::logLines() {
    QFETCH(TLanguage, language);
    QFETCH(QStringList, lines);
    Use(language);
    Build();
    Show();
    // A start with the board present logs "usable" followed by "started".
    QCOMPARE(Lines(), (QStringList{lines[0], lines[1]}));

    // Removing the device and firing the change source is how the board window learns the board is
    // gone.
    FBackend->removeDevice(FBoard->info().path);
    FSource->fire();
    QTRY_VERIFY(!FUsbIo->Ready());
    // The losing lines follow the first two, so the slice starts at index 2.
    QCOMPARE(Lines().mid(2), (QStringList{lines[2], lines[3]}));

    // The board returns at a different path with the same VID and PID, so it still matches
    // BoardLine.
    FBoard = FBackend->addDevice("/dev/hidraw4", 0x1352, 0x0120, QStringLiteral("USB-IO"));
    FSource->fire();
    QTRY_VERIFY(FUsbIo->Ready());
    QCOMPARE(Lines().mid(4), (QStringList{lines[0], lines[1]}));

    // Destroying the board window writes the final line into the form's log, which outlives it.
    FUsbIo.reset();
    QCOMPARE(Lines().mid(6), QStringList{lines[4]});
}

QTEST_MAIN(LanguageTest)
#include "tst_language.moc"
