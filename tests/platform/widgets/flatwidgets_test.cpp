/*
 * Drives the flat widgets with simulated pointer and key events and reads back their state,
 * signals, style hints and grabbed pixels. The tests build widgets straight away and create no
 * QApplication, so one must exist before they run.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <cstdint>

#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatbutton.h"
#include "platform/widgets/flatcombobox.h"
#include "platform/widgets/flathint.h"
#include "platform/widgets/flatprogressbar.h"
#include "platform/widgets/flattitlebar.h"

namespace tessaroy {
namespace {

struct BarCase {
    const char* name;
    std::int64_t minimum;
    std::int64_t maximum;
    std::int64_t position;
    std::int64_t wantPosition;
    int wantFilled;  // of 93 inner pixels
};

TEST(FlatProgressBarTest, KeepsPositionInRangeAndFillsInProportion) {
    // A 95-pixel bar has a one-pixel frame on each side, which leaves 93. Half of that is 46.5 and
    // counts as 46, so the width is rounded down. The empty range must not lead to a division by
    // zero, and 3 GiB is more than a 32-bit int holds, so the sums have to stay in 64 bits.
    const BarCase cases[] = {
        {"half", 0, 100, 50, 50, 46},
        {"full", 0, 100, 100, 100, 93},
        {"above the maximum", 0, 100, 250, 100, 93},
        {"below the minimum", 10, 20, 3, 10, 0},
        {"empty range of a 0-byte clip", 0, 0, 0, 0, 0},
        {"clip of several GiB", 0, std::int64_t(6) << 30, std::int64_t(3) << 30,
         std::int64_t(3) << 30, 46},
    };
    for (const BarCase& c : cases) {
        FlatProgressBar bar;
        bar.resize(95, 16);
        bar.setMinimum(c.minimum);
        bar.setMaximum(c.maximum);
        // Set last, since the position is held within the range in force at that moment.
        bar.setPosition(c.position);
        EXPECT_EQ(bar.position(), c.wantPosition) << c.name;
        EXPECT_EQ(bar.filledWidth(), c.wantFilled) << c.name;
    }
}

TEST(FlatProgressBarTest, LoweringTheMaximumDragsThePositionAndThePicture) {
    FlatProgressBar bar;
    bar.resize(95, 16);
    bar.setElementColor(Qt::green);
    bar.setBackgroundColor(Qt::white);
    bar.setPosition(80);
    // Pulls the position from 80 down to 40, which is now the maximum, so the bar is full and
    // green as far as pixel 90.
    bar.setMaximum(40);
    EXPECT_EQ(bar.position(), 40);
    const QImage img = bar.grab().toImage();
    EXPECT_EQ(img.pixelColor(90, 8), QColor(Qt::green));
    // The old 80 does not come back. 40 of 200 fills about 18 of the 93 pixels, so pixel 10 is
    // green and pixel 80 shows the background; pixel 0 is the frame.
    bar.setMaximum(200);
    const QImage half = bar.grab().toImage();
    EXPECT_EQ(half.pixelColor(10, 8), QColor(Qt::green));
    EXPECT_EQ(half.pixelColor(80, 8), QColor(Qt::white));
    EXPECT_EQ(half.pixelColor(0, 8), QColor(Qt::black));
}

TEST(FlatButtonTest, FaceFollowsPointerAndButton) {
    FlatButton button("Add Movie");
    // The first four colors are checked here: at rest, under the pointer, pressed, and the frame.
    button.setColors({Qt::blue, Qt::green, Qt::red, Qt::black, Qt::white, Qt::gray});
    button.resize(97, 35);
    QSignalSpy clicks(&button, &FlatButton::clicked);
    EXPECT_EQ(button.currentFace(), QColor(Qt::blue));
    // Sent by hand, so the result does not hang on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.currentFace(), QColor(Qt::green));
    QTest::mousePress(&button, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(button.currentFace(), QColor(Qt::red));
    EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(Qt::red));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(clicks.count(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.currentFace(), QColor(Qt::blue));
    const QImage img = button.grab().toImage();
    EXPECT_EQ(img.pixelColor(2, 2), QColor(Qt::blue));
    // The corner belongs to the frame, whereas (2, 2) above lies inside it and shows the face.
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
}

TEST(FlatTitlebarTest, DraggingMovesTheWindowBySameDistance) {
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    FlatTitlebar bar("Caption", &window);
    bar.setGeometry(0, 0, 300, 21);
    window.show();
    const QPoint start = window.pos();
    QTest::mousePress(&bar, Qt::LeftButton, {}, {50, 10});
    QTest::mouseMove(&bar, {90, 40});
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, {90, 40});
    // From (50, 10) to (90, 40) the pointer travels 40 to the right and 30 down, and the window
    // has to travel the same.
    EXPECT_EQ(window.pos(), start + QPoint(40, 30));
    // Once released, moving the pointer leaves the window where it is.
    const QPoint after = window.pos();
    QTest::mouseMove(&bar, {10, 10});
    EXPECT_EQ(window.pos(), after);
}

TEST(FlatTitlebarTest, CaptionIsYellowWhileTheWindowIsNotActive) {
    QWidget window;
    FlatTitlebar bar("Caption", &window);
    bar.setGeometry(0, 0, 300, 21);
    // A window that has not been shown cannot be active, so the yellow caption can be checked on
    // any platform.
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(bar.currentTextColor(), QColor(255, 255, 0));
    window.show();
    window.activateWindow();
    // Some platforms do not activate windows; there only the white caption goes unchecked.
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "no window activation here";
    EXPECT_EQ(bar.currentTextColor(), QColor(255, 255, 255));
}

TEST(FlatComboBoxTest, TypedTextNeverEntersTheList) {
    FlatComboBox box;
    box.show();
    box.lineEdit()->setText("typed.mpg");
    // Return in an editable QComboBox adds the typed text to the list by default, so this widget
    // has to turn that off and still keep the text in the field.
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.currentText(), "typed.mpg");
    box.addItem("chosen.mpg");
    // Entries added by code go in even when they repeat.
    box.addItem("chosen.mpg");
    EXPECT_EQ(box.count(), 2);
}

TEST(FlatHintTest, HintTiming) {
    FlatHint style;
    // Asked without option or widget, so the style must cope with null for both. The delay is in
    // milliseconds, like the 5000 below.
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, nullptr, nullptr), 500);
    QWidget w;
    FlatHint::setHint(&w, "Help?");
    EXPECT_EQ(w.toolTip(), "Help?");
    EXPECT_EQ(w.toolTipDuration(), 5000);
}

TEST(ClickSpotTest, ClickCountsOnlyWhenReleasedOverTheSpot) {
    QWidget parent;
    parent.resize(200, 100);
    ClickSpot spot(&parent);
    spot.setGeometry(10, 10, 28, 27);
    QSignalSpy clicks(&spot, &ClickSpot::clicked);
    QTest::mouseClick(&spot, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(clicks.count(), 1);
    QTest::mousePress(&spot, Qt::LeftButton, {}, {5, 5});
    // The spot is 28 by 27 pixels, so (60, 60) is outside it and the count stays at 1. A right
    // click inside it does not count either.
    QTest::mouseRelease(&spot, Qt::LeftButton, {}, {60, 60});
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(&spot, Qt::RightButton, {}, {5, 5});
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(spot.cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
}  // namespace tessaroy
