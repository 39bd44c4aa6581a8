/*
 * Moves a small widget off centre, calls center_window() on it and compares the middle of its
 * frame with the middle of its screen.
 */
#include "views/center_window.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

class TestCenterWindow : public QObject {
    Q_OBJECT

private slots:
    void centres_on_the_screen() {
        QWidget window;
        window.resize(300, 200);
        window.move(5, 7);
        center_window(&window);
        const QPoint centre = window.screen()->geometry().center();
        // QRect::center() works in whole pixels, so one pixel of difference is rounding.
        QVERIFY(qAbs(window.frameGeometry().center().x() - centre.x()) <= 1);
        QVERIFY(qAbs(window.frameGeometry().center().y() - centre.y()) <= 1);
    }
};

QTEST_MAIN(TestCenterWindow)
#include "test_center_window.moc"
