// SPDX-License-Identifier: MIT
// The shipped udev rule grants access to exactly the boards the program accepts.
#include "PlatformHid.h"
#include "BuildPaths.h"
#include "UsbIoReports.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <set>
#include <utility>

class TestHidUdevRule : public QObject {
    Q_OBJECT

private slots:
    void grantsExactlyTheAcceptedBoards() {
        QFile file(TreePath(QZ_SOURCE_DIR) + "/packaging/linux/" + UdevRuleFileName);
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');

        // The user at the seat and, for a service without a seat, group plugdev; nobody else.
        // ATTRS{idVendor}=="vvvv", ATTRS{idProduct}=="pppp", TAG+="uaccess", GROUP="plugdev", MODE="0660"
        const QRegularExpression grant(QStringLiteral("^ATTRS\\{idVendor\\}==\"([0-9a-f]{4})\", "
                                                      "ATTRS\\{idProduct\\}==\"([0-9a-f]{4})\", "
                                                      "TAG\\+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"$"));
        std::set<std::pair<int, int>> granted;
        bool hidrawOnly = false;
        for (const QString& line : lines) {
            if (line == QStringLiteral("SUBSYSTEM!=\"hidraw\", GOTO=\"qz_usb_io_end\""))
                hidrawOnly = true;
            if (line.startsWith('#') || !(line.contains("uaccess") || line.contains("GROUP") || line.contains("MODE")))
                continue;
            const QRegularExpressionMatch m = grant.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QVERIFY2(hidrawOnly, "grants must come after the hidraw guard");
            QVERIFY(granted.insert({m.captured(1).toInt(nullptr, 16), m.captured(2).toInt(nullptr, 16)}).second);
        }
        const std::set<std::pair<int, int>> accepted{{0x1352, 0x0120}, {0x1352, 0x0121}, {0x04D8, 0xE47B},
                                                     {0x04D8, 0xE47C}, {0x04D8, 0xE47D}, {0x04D8, 0xE47E},
                                                     {0x04D8, 0xE47F}, {0x04D8, 0xE480}};
        QVERIFY(granted == accepted);
        // And the program's own check agrees, so the two cannot drift apart.
        for (const int vendor : {0x1352, 0x04D8}) {
            for (int product = 0; product <= 0xFFFF; ++product) {
                if (IsUsbIoBoard(uint16_t(vendor), uint16_t(product)) != (granted.count({vendor, product}) == 1))
                    QFAIL(qPrintable(QStringLiteral("%1:%2").arg(vendor, 4, 16).arg(product, 4, 16)));
            }
        }
    }

    void sortsBeforeTheSeatRules() {
        // 73-seat-late.rules turns the uaccess tag into the user's access right.
        QVERIFY(QString(UdevRuleFileName) < QString("73-seat-late.rules"));
        QVERIFY(QString(UdevRuleFileName).endsWith(".rules"));
    }
};

QTEST_GUILESS_MAIN(TestHidUdevRule)
#include "tst_hidudevrule.moc"
