// SPDX-License-Identifier: MIT
// Painting of the custom button on a screen of device pixel ratio 2: the same logical geometry, composed in
// full detail rather than enlarged.
#include "yxButton.h"

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <memory>

class TestYxButtonHiDpi : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void captionInFullDetail();
    void frameCoversWholePixels();

private:
    // What the shown button looks like, in device pixels.
    QImage Grab();

    std::unique_ptr<QWidget> FHost;
    TyxButton* FButton = nullptr; // 150 x 52 with a plain white face
};

void TestYxButtonHiDpi::init() {
    FHost = std::make_unique<QWidget>();
    FHost->resize(200, 80);
    FButton = new TyxButton(FHost.get(), QStringLiteral("b"));
    FButton->SetBounds(10, 10, 150, 52);
    FButton->SetGradation(false);
    FButton->SetColor(clWhite);
}

void TestYxButtonHiDpi::cleanup() {
    FHost.reset();
}

QImage TestYxButtonHiDpi::Grab() {
    FHost->show();
    if (!QTest::qWaitForWindowExposed(FHost.get()))
        return QImage();
    return FButton->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestYxButtonHiDpi::captionInFullDetail() {
    FButton->SetButtonStyle(bsFlatNoFrame);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    FButton->SetFont(TFont{font, clBlack});
    FButton->CaptionA()->SetCaption(QStringLiteral("Qz&8"));
    const QImage image = Grab();
    QCOMPARE(FButton->devicePixelRatioF(), 2.0);
    QCOMPARE(image.size(), QSize(300, 104));
    // Enlarged from the logical size, every 2 x 2 block would be one colour; drawn at the full density, the
    // edges of the text fall inside blocks.
    int detailed = 0;
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QSet<QRgb> block{image.pixel(x, y), image.pixel(x + 1, y), image.pixel(x, y + 1),
                                   image.pixel(x + 1, y + 1)};
            if (block.size() > 1)
                ++detailed;
        }
    }
    QVERIFY2(detailed > 10, qPrintable(QString::number(detailed)));
    // The face still covers the whole logical button, corner pixels included.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(299, 103), qRgb(255, 255, 255));
}

// A one-pixel outline is one logical pixel: a whole 2 x 2 block, not half of two blocks.
void TestYxButtonHiDpi::frameCoversWholePixels() {
    QVERIFY(FButton->SetButtonStyle(bsRoundRect));
    FButton->CaptionA()->SetCaption(QString());
    const QImage image = Grab();
    const QRgb frame = qRgb(0x75, 0x75, 0x75);
    for (int x : {148, 149, 150, 151}) {
        QCOMPARE(image.pixel(x, 0), frame);
        QCOMPARE(image.pixel(x, 1), frame);
        QCOMPARE(image.pixel(x, 2), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(x, 102), frame);
        QCOMPARE(image.pixel(x, 103), frame);
    }
}

int main(int argc, char** argv) {
    // Set before the application exists: every screen then has device pixel ratio 2.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestYxButtonHiDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_yxbutton_hidpi.moc"
