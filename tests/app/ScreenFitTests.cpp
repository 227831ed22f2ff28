// The status window on a screen of a given size (QT_QPA_PLATFORM names an offscreen screen,
// VELKORA_TEST_SCREEN its size): it fits, and its content scrolls when the screen is too low.
#include "LaunchedController.h"

#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace velkora;

using namespace testing_support;

namespace {

class ScreenFit : public LaunchedController
{
};

TEST_F(ScreenFit, TheWindowFitsTheScreen)
{
    const QList<QByteArray> size = qgetenv("VELKORA_TEST_SCREEN").split('x');
    ASSERT_EQ(size.size(), 2) << "VELKORA_TEST_SCREEN names no size";
    const QSize screenSize(size.at(0).toInt(), size.at(1).toInt());
    const QScreen *screen = app->window->screen();
    ASSERT_EQ(screen->geometry().size(), screenSize) << "the offscreen screen was not configured";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window));
    app->showWindow();

    const QRect area = screen->availableGeometry();
    const QRect frame = app->window->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.y() << " " << frame.height();
    auto *scroller = qobject_cast<QScrollArea *>(app->window->centralWidget());
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->widget()->size(), QSize(560, 840));
    QScrollBar *bar = scroller->verticalScrollBar();
    if (area.height() >= 1000) {
        EXPECT_EQ(scroller->size(), QSize(560, 840));
        EXPECT_FALSE(bar->isVisible());
    } else {
        EXPECT_LT(scroller->height(), 840);
        // The whole frame is used: no more than a few pixels of the screen are left below it.
        EXPECT_LE(area.bottom() - frame.bottom(), 8);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(scroller->viewport()->width(), 560);
        EXPECT_EQ(bar->maximum(), 840 - scroller->viewport()->height());
        // The last line can be scrolled into view.
        bar->setValue(bar->maximum());
        EXPECT_EQ(scroller->widget()->mapTo(scroller->viewport(), QPoint(0, 840)).y(),
                  scroller->viewport()->height());
    }
}

} // namespace
