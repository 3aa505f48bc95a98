// SPDX-License-Identifier: MIT
#include "DrawHelpers.h"
#include "ControlTypes.h"
#include "ImageFile.h"
#include "Persistent.h"
#include "Picture.h"
#include "TColor.h"

#include <QPalette>
#include <QTest>

// Registering these enums as metatypes lets QTest data columns and QFETCH carry them; without it
// the addColumn calls for roles and file kinds would not compile.
Q_DECLARE_METATYPE(QPalette::ColorRole)
Q_DECLARE_METATYPE(TImageFileKind)

class TestButtonHelpers : public QObject {
    Q_OBJECT

private slots:
    // Each named colour is pinned to a fixed TColor value, so any change to the encoding of system
    // or plain colours fails here before it shows up in painting.
    void namedColours() {
        QCOMPARE(clBtnFace, TColor(-16777201));
        QCOMPARE(clBtnShadow, TColor(-16777200));
        QCOMPARE(clBtnHighlight, TColor(-16777196));
        QCOMPARE(clWindowText, TColor(-16777208));
        QCOMPARE(clRed, RGB(255, 0, 0));
        QCOMPARE(clGreen, RGB(0, 128, 0));
        QCOMPARE(clSkyBlue, RGB(0xA6, 0xCA, 0xF0));
        // Red sits in the low byte: in 0x7575FF the low byte FF is red 255, and the two 0x75 bytes
        // above it are green and blue 117.
        QCOMPARE(RGB(255, 117, 117), TColor(0x7575FF));
    }

    void plainColours_data() {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<QColor>("rgb");
        QTest::addRow("red in the low byte") << clRed << QColor(255, 0, 0);
        QTest::addRow("green") << clGreen << QColor(0, 128, 0);
        QTest::addRow("sky blue") << clSkyBlue << QColor(0xA6, 0xCA, 0xF0);
        QTest::addRow("grey") << clGray << QColor(128, 128, 128);
        QTest::addRow("white") << clWhite << QColor(255, 255, 255);
        QTest::addRow("black") << clBlack << QColor(0, 0, 0);
    }

    // Each plain colour is checked in both directions. It must come out as its RGB under a default
    // palette, whose roles play no part, and converting that RGB back must give the same TColor.
    void plainColours() {
        QFETCH(TColor, color);
        QFETCH(QColor, rgb);
        QCOMPARE(ColorToRGB(color, QPalette()), rgb);
        QCOMPARE(QColorToTColor(rgb), color);
    }

    // System colours follow whatever palette they are drawn with.
    void systemColours_data() {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addRow("button face") << clBtnFace << QPalette::Button;
        QTest::addRow("button shadow") << clBtnShadow << QPalette::Dark;
        QTest::addRow("button highlight") << clBtnHighlight << QPalette::Light;
        QTest::addRow("window text") << clWindowText << QPalette::WindowText;
        // System colours can also be built from an index with SystemColor. Index 5 follows the
        // Base role and index 21 follows Shadow.
        QTest::addRow("window") << SystemColor(5) << QPalette::Base;
        QTest::addRow("3-D dark shadow") << SystemColor(21) << QPalette::Shadow;
    }

    // The role is set only for the Active group. ColorToRGB must therefore read the active colour,
    // or the odd value 1, 2, 3 would not come back.
    void systemColours() {
        QFETCH(TColor, color);
        QFETCH(QPalette::ColorRole, role);
        QPalette palette;
        palette.setColor(QPalette::Active, role, QColor(1, 2, 3));
        QCOMPARE(ColorToRGB(color, palette), QColor(1, 2, 3));
    }

    // An index with no palette role still gives a fixed colour. An index outside the table, such
    // as 200, falls back to black.
    void systemColoursWithoutARole() {
        QCOMPARE(ColorToRGB(SystemColor(2), QPalette()), QColor(153, 180, 209));
        QCOMPARE(ColorToRGB(SystemColor(200), QPalette()), QColor(0, 0, 0));
    }

    void roundRectShape_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("diameter");
        QTest::addRow("new button") << 76 << 27 << 10;
        QTest::addRow("main window button") << 101 << 41 << 10;
        QTest::addRow("odd diameter") << 50 << 30 << 7;
        QTest::addRow("diameter beyond the height") << 60 << 20 << 40;
    }

    // Whatever the diameter, even one taller than the rectangle, the region must keep the full
    // bounding box. It must drop all four corner pixels and keep the middle of each edge and the
    // centre.
    void roundRectShape() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, diameter);
        const QRegion r = RoundRectShape(TRect{0, 0, width, height}, diameter, diameter);
        QCOMPARE(r.boundingRect(), QRect(0, 0, width, height));
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(width - 1, 0), QPoint(0, height - 1), QPoint(width - 1, height - 1)})
            QVERIFY2(!r.contains(corner), qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
        for (const QPoint edge : {QPoint(width / 2, 0), QPoint(width / 2, height - 1), QPoint(0, height / 2),
                                  QPoint(width - 1, height / 2), QPoint(width / 2, height / 2)})
            QVERIFY2(r.contains(edge), qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));
    }

    // A diameter of 0 or 1 gives a plain rectangle. A zero-width rectangle gives an empty region
    // whatever the diameter.
    void roundRectShapeSquareOrEmpty() {
        QCOMPARE(RoundRectShape(TRect{0, 0, 20, 10}, 0, 0), QRegion(0, 0, 20, 10));
        QCOMPARE(RoundRectShape(TRect{0, 0, 20, 10}, 1, 1), QRegion(0, 0, 20, 10));
        QVERIFY(RoundRectShape(TRect{0, 0, 0, 10}, 10, 10).isEmpty());
    }

    // The extension runs from the last dot of the last path component and keeps its case. A dot
    // inside a folder name gives no extension, and a trailing dot gives "." alone. The kind is
    // matched case-insensitively, but only ASCII letters fold: the dotless ı is not taken for 'i',
    // so ".ıpg" stays Other.
    void fileExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<TImageFileKind>("kind");
        QTest::addRow("png") << "/a/b.png"
                             << ".png" << TImageFileKind::Png;
        QTest::addRow("Png") << "b.Png"
                             << ".Png" << TImageFileKind::Png;
        QTest::addRow("jpeg") << "c.jpeg"
                              << ".jpeg" << TImageFileKind::Jpeg;
        QTest::addRow("JPG") << "d.JPG"
                             << ".JPG" << TImageFileKind::Jpeg;
        QTest::addRow("jPeG") << "e.jPeG"
                              << ".jPeG" << TImageFileKind::Jpeg;
        QTest::addRow("bmp") << "f.bmp"
                             << ".bmp" << TImageFileKind::Bmp;
        QTest::addRow("last dot counts") << "g.png.bak"
                                         << ".bak" << TImageFileKind::Other;
        QTest::addRow("gif") << "h.gif"
                             << ".gif" << TImageFileKind::Other;
        QTest::addRow("no dot") << "picture"
                                << "" << TImageFileKind::Other;
        QTest::addRow("dot in the folder only") << "/x/dir.png/picture"
                                                << "" << TImageFileKind::Other;
        QTest::addRow("dot at the end") << "name."
                                        << "." << TImageFileKind::Other;
        QTest::addRow("no ASCII folding beyond ASCII")
            << QString::fromUtf8("i.\u0131pg") << QString::fromUtf8(".\u0131pg") << TImageFileKind::Other;
    }

    void fileExtension() {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QFETCH(TImageFileKind, kind);
        QCOMPARE(ExtractFileExt(path), ext);
        QCOMPARE(ImageFileKindOf(path), kind);
    }

    // Keyboard modifiers and mouse buttons merge into one set. ssDouble is pinned to bit 6, so the
    // flag layout cannot shift unnoticed.
    void shiftState() {
        const TShiftState s = ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton | Qt::MiddleButton);
        QCOMPARE(int(s), int(ssShift | ssCtrl | ssLeft | ssMiddle));
        QCOMPARE(int(ssDouble), 1 << 6);
        QCOMPARE(int(ShiftStateOf(Qt::AltModifier, Qt::RightButton)), int(ssAlt | ssRight));
    }

    // Assign copies the graphic kind and size from the source. Assigning nullptr fails, sets the
    // error text when a string is given, and leaves the target's earlier picture in place.
    void pictureAssign() {
        TPicture source;
        source.SetEncoded(TGraphicKind::Png, QImage(4, 3, QImage::Format_RGB32));
        TPicture target;
        QVERIFY(target.Assign(&source));
        QCOMPARE(target.Kind(), TGraphicKind::Png);
        QCOMPARE(target.Width(), 4);
        QString error;
        QVERIFY(!target.Assign(nullptr, &error));
        QCOMPARE(error, QString::fromUtf8("nil を TPicture に代入することはできません"));
        QCOMPARE(target.Kind(), TGraphicKind::Png);
    }
};

QTEST_MAIN(TestButtonHelpers)
#include "tst_button_helpers.moc"
