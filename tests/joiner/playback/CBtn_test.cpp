/*
 * Tests the picture button TCBtn inside a real, shown window: which picture it paints, which
 * events it raises, and when it clicks. The fixture's helpers send mouse events straight to the
 * button, its callbacks record what was raised, and a single pixel of a grabbed image tells which
 * picture is on show. State builds up within a test, so the order of enter, press, drag and
 * release is part of each scenario. The crop test instead clicks through the window, because there
 * Qt must decide which widget is hit.
 */
#include "joiner/playback/CBtn.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace tessaroy::joiner {
namespace {

// All five colours differ, so one pixel is enough to identify a picture or the bare background.
const QColor kIdle(0, 0, 255);
const QColor kUp(0, 200, 0);
const QColor kDown(255, 0, 0);
const QColor kDsbld(128, 128, 128);
const QColor kParent(255, 0, 255);

QImage solid(const QColor& colour, int size = 30) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A disc of `disc` on a square of `corner`.
QImage disc(const QColor& corner, const QColor& inside, int size = 30) {
    QImage image = solid(corner, size);
    // Antialiasing is off by default in QPainter, so each pixel has exactly one of the two colours
    // and no blended edge disturbs the transparency and crop tests.
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(inside);
    painter.drawEllipse(0, 0, size, size);
    return image;
}

// Counts the presses that reach it.
class Beneath final : public QWidget {
  public:
    using QWidget::QWidget;
    int presses = 0;

  protected:
    // The base class is not called, because it would ignore the event and let it travel on to the
    // parent.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class CBtnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(200, 200);
        QPalette palette = window.palette();
        // Where the button paints nothing, this colour shows through.
        palette.setColor(QPalette::Window, kParent);
        window.setPalette(palette);
        // Created before the button, so it lies below it in the stacking order. The window owns
        // both widgets and deletes them.
        beneath = new Beneath(&window);
        beneath->setGeometry(0, 0, 200, 200);
        button = new TCBtn(&window);
        button->move(40, 40);
        button->OnClick = [this](TCBtn*) {
            ++clicks;
            // The picture is grabbed inside the handler, which records the look at the moment of
            // the click and not the one after it.
            lookAtClick = shown();
        };
        button->OnMouseDown = [this](TWMMouse& m) { downs.push_back(m); };
        button->OnMouseUp = [this](TWMMouse& m) { ups.push_back(m); };
        button->OnMouseEnter = [this](TWMMouse& m) { enters.push_back(m); };
        button->OnMouseLeave = [this](TWMMouse& m) { leaves.push_back(m); };
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void setAllFour() {
        button->SetPicIdle(solid(kIdle));
        button->SetPicUp(solid(kUp));
        button->SetPicDown(solid(kDown));
        button->SetPicDsbld(solid(kDsbld));
    }

    // The grab paints on demand, so no event loop has to run first. The pixel is the middle of a
    // 30 pixel picture and lies outside a button of 15 pixels, whose last pixel is 14.
    QColor shown() { return button->grab().toImage().pixelColor(15, 15); }

    // Delivery is immediate and skips Qt's search for the widget under the pointer, so positions
    // outside the button still reach it, as in a real drag. `held` is the state after the event: a
    // press includes its own button, a release does not.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton which, Qt::MouseButtons held) {
        QMouseEvent event(type, at, button->mapToGlobal(at), which, held, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
    void enter() {
        // The same point in three systems: the button sits at (40, 40), so its (5, 5) is (45, 45)
        // in the window, followed by the screen position.
        QEnterEvent event(QPointF(5, 5), QPointF(45, 45), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(button, &event);
    }
    void press(QPoint at = {15, 15}) {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    }
    void release(QPoint at = {15, 15}) {
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    void doubleClick(QPoint at = {15, 15}) {
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    }
    // A move is caused by no button, so the left one appears only among those held.
    void dragTo(QPoint at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }

    QWidget window;
    Beneath* beneath = nullptr;
    TCBtn* button = nullptr;
    int clicks = 0;
    QColor lookAtClick;
    std::vector<TWMMouse> downs, ups, enters, leaves;
};

TEST_F(CBtnTest, StartsAtFifteenPixelsAndDrawsNothingWithoutPictures) {
    EXPECT_EQ(button->size(), QSize(15, 15));
    EXPECT_TRUE(button->Enabled());
    EXPECT_EQ(button->PaintMode(), pmNormal);
    enter();
    press();
    EXPECT_EQ(button->size(), QSize(15, 15));
    // The button has 15 pixels here, so its middle is (7, 7) and shown() would read beyond its
    // edge.
    EXPECT_EQ(button->grab().toImage().pixelColor(7, 7), kParent) << "only the background";
}

// Hover, pressed and disabled each fall back to PicIdle when their own picture is missing.
TEST_F(CBtnTest, OnlyPicIdleShowsInEveryState) {
    button->SetPicIdle(solid(kIdle));
    EXPECT_EQ(shown(), kIdle);
    enter();
    EXPECT_EQ(shown(), kIdle);
    press();
    EXPECT_EQ(shown(), kIdle);
    release();
    button->SetEnabled(false);
    EXPECT_EQ(shown(), kIdle);
}

TEST_F(CBtnTest, LooksFollowHoverPressAndDragWithAllFourPictures) {
    setAllFour();
    EXPECT_EQ(shown(), kIdle);
    enter();
    EXPECT_EQ(shown(), kUp);
    press();
    EXPECT_EQ(shown(), kDown);
    dragTo({60, 60});
    EXPECT_EQ(shown(), kIdle) << "pressed, pointer outside";
    dragTo({10, 10});
    EXPECT_EQ(shown(), kDown) << "back over the button";
    release();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(lookAtClick, kDown) << "the click comes before the released look";
    EXPECT_EQ(shown(), kUp);
    leave();
    EXPECT_EQ(shown(), kIdle);
    // Dragging out and back counts as well: enter() and the return make two enters, the way out
    // and leave() make two leaves.
    EXPECT_EQ(enters.size(), 2u);
    EXPECT_EQ(leaves.size(), 2u);
}

TEST_F(CBtnTest, DisabledShowsItsPictureAndRaisesMouseEventsButNoClicks) {
    setAllFour();
    button->SetEnabled(false);
    EXPECT_TRUE(button->Disabled());
    EXPECT_EQ(shown(), kDsbld);
    enter();
    press();
    EXPECT_EQ(shown(), kDsbld);
    release();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(downs.size(), 1u);
    EXPECT_EQ(ups.size(), 1u);
    // A click asked for by code is refused too, not only one made with the mouse.
    button->Click();
    EXPECT_EQ(clicks, 0);
}

TEST_F(CBtnTest, ReleaseOutsideGivesNoClick) {
    setAllFour();
    enter();
    press();
    dragTo({80, 80});
    release({80, 80});
    EXPECT_EQ(clicks, 0);
    // The button still hears of the release, although the pointer is outside its 30 pixels.
    EXPECT_EQ(ups.size(), 1u);
}

TEST_F(CBtnTest, DoubleClickGivesOneClickOneDownTwoUps) {
    button->SetPicIdle(solid(kIdle));
    enter();
    press();
    release();
    // Qt sends the second press of a double click as this event in place of a normal press. It
    // raises no down event and prepares no click, so the release after it adds only an up event.
    doubleClick();
    release();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(downs.size(), 1u);
    EXPECT_EQ(ups.size(), 2u);
}

TEST_F(CBtnTest, MouseEventsCarryTheirMessages) {
    button->SetPicIdle(solid(kIdle));
    enter();
    // The coordinates of press and release all differ, so a swapped axis or a position kept from
    // the press would be noticed.
    press({7, 9});
    release({8, 11});
    leave();
    ASSERT_EQ(enters.size(), 1u);
    EXPECT_EQ(enters[0].Msg, CM_MOUSEENTER);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].Msg, WM_LBUTTONDOWN);
    EXPECT_EQ(downs[0].Keys, 1u);
    EXPECT_EQ(downs[0].XPos, 7);
    EXPECT_EQ(downs[0].YPos, 9);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Msg, WM_LBUTTONUP);
    EXPECT_EQ(ups[0].Keys, 0u);
    EXPECT_EQ(ups[0].XPos, 8);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].Msg, CM_MOUSELEAVE);
}

TEST_F(CBtnTest, AutoRepeatClicksEvery300msWhileHeldOverTheButton) {
    button->SetPicIdle(solid(kIdle));
    button->SetAutoRepeat(true);
    enter();
    QElapsedTimer held;
    held.start();
    press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 3; }, 3000));
    // Ticks fall at 300, 600 and 900 ms. The bound of 850 leaves 50 ms for timers that fire
    // slightly early.
    EXPECT_GE(held.elapsed(), 850) << "three ticks take 900 ms";

    dragTo({80, 80});
    EXPECT_FALSE(button->RepeatActive()) << "paused while the pointer is outside";
    // Longer than one period of 300 ms, so a timer still running would have added a click.
    QTest::qWait(400);
    EXPECT_EQ(clicks, 3);
    dragTo({10, 10});
    EXPECT_TRUE(button->RepeatActive());
    release();
    EXPECT_EQ(clicks, 4) << "the release adds its own click";
    EXPECT_FALSE(button->RepeatActive());
}

TEST_F(CBtnTest, ButtonTakesTheSizeOfThePictureItShows) {
    button->SetPicIdle(solid(kIdle, 30));
    EXPECT_EQ(button->size(), QSize(30, 30));
    button->SetPicUp(solid(kUp, 20));
    enter();
    EXPECT_EQ(button->size(), QSize(20, 20));
    // The size follows the state and not the last picture set: PicUp is still there with its 20
    // pixels, but PicIdle is shown again.
    leave();
    EXPECT_EQ(button->size(), QSize(30, 30));
}

TEST_F(CBtnTest, PictureChangesRepaintAtOnce) {
    button->SetPicIdle(solid(kIdle));
    int paints = 0;
    struct Counter : QObject {
        int* paints;
        explicit Counter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            // Lets the paint event continue to the button; the filter only counts.
            return false;
        }
    } counter(&paints);
    button->installEventFilter(&counter);
    // Changing the picture through the returned reference must reach the button, and must paint
    // directly. A merely queued update would leave the count at 0, since no events are processed
    // here.
    button->PicIdle().Assign(solid(kDown));
    EXPECT_GE(paints, 1) << "painted before any event was processed";
    button->removeEventFilter(&counter);
}

TEST_F(CBtnTest, TransparentModeLeavesTheKeyColourUnpainted) {
    button->SetPicIdle(disc(Qt::white, kIdle));
    // In normal mode the white corner is painted like the rest, which shows that the change below
    // comes from the mode.
    EXPECT_EQ(button->grab().toImage().pixelColor(0, 0), QColor(Qt::white));
    button->SetPaintMode(pmTransparent);
    const QImage image = button->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), kParent);
    EXPECT_EQ(image.pixelColor(29, 29), kParent);
    EXPECT_EQ(image.pixelColor(15, 15), kIdle);
}

TEST_F(CBtnTest, CropCutsTheWindowToTheDiscAndCornerClicksFallThrough) {
    button->SetPicIdle(disc(Qt::white, kIdle));
    button->SetPaintMode(pmCrop);
    EXPECT_TRUE(button->Cropped());
    EXPECT_FALSE(button->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(button->mask().contains(QPoint(15, 15)));

    // Sent to the window so that Qt applies the mask when choosing the widget. Window point (41,
    // 41) is (1, 1) in the button, outside the disc, while (55, 55) is its middle, (15, 15).
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(41, 41));
    EXPECT_EQ(beneath->presses, 1) << "the cut-away corner belongs to what lies beneath";
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(55, 55));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(beneath->presses, 1);

    // Replacing the picture must rebuild the mask: (25, 25) lay within the old disc of 30 pixels
    // but is outside the new one of 20.
    button->SetPicIdle(disc(Qt::white, kIdle, 20));
    EXPECT_TRUE(QRect(0, 0, 20, 20).contains(button->mask().boundingRect()))
        << "the shape follows PicIdle";
    EXPECT_TRUE(button->mask().contains(QPoint(10, 10)));
    EXPECT_FALSE(button->mask().contains(QPoint(25, 25)));
    button->SetPaintMode(pmNormal);
    EXPECT_FALSE(button->Cropped());
}

TEST_F(CBtnTest, ImageListFillsAsManyPicturesAsItHoldsOnce) {
    button->SetPicDown(solid(kDown));
    // Two images fill PicIdle and PicUp in that order, so PicDown keeps its own picture and
    // PicDsbld stays empty. The images have 40 pixels but the list says 30, and the list's size
    // wins.
    TImageList list{30, 30, {solid(kIdle, 40), solid(kUp, 40)}};
    button->SetImageList(&list);
    EXPECT_EQ(button->PicIdle().Bitmap().size(), QSize(30, 30)) << "taken at the list's size";
    EXPECT_EQ(button->PicUp().Bitmap().pixelColor(0, 0), kUp);
    EXPECT_EQ(button->PicDown().Bitmap().pixelColor(0, 0), kDown);
    EXPECT_TRUE(button->PicDsbld().Empty());
    // The list is changed in place and its address stays the same, so setting it again does not
    // refill the pictures.
    list.Images[0] = solid(kDsbld);
    button->SetImageList(&list);
    EXPECT_EQ(button->PicIdle().Bitmap().pixelColor(0, 0), kIdle) << "setting the same list again";
}

}  // namespace
}  // namespace tessaroy::joiner
