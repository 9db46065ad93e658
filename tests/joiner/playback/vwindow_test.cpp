/*
 * Drives the real video window, engine and GStreamer graph with generated clips and checks what a
 * user would notice: caption, slider, picture and error boxes. Playing a file gives its name to
 * the engine and starts Timer1, whose ticks carry the engine's position to UTrackBar1 unless
 * SeekDragging is set. Stop halts that timer and a seek starts it again, so many checks have to
 * wait on the event loop. Messages go to a RecordingBox except where the real error box is under
 * test. Two cases run in a child process because they change GStreamer for the whole process.
 */
#include "joiner/playback/vwindow.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include "failingdecoder.h"
#include "joiner/playback/sharedstrings.h"
#include "mediafiles.h"
#include "recordingbox.h"

namespace tessaroy::joiner {
namespace {

using test::RecordingBox;

// "title|text" of every box shown.
std::vector<std::string> boxes(const RecordingBox& box) {
    std::vector<std::string> texts;
    for (const auto& b : box.shown) texts.push_back(b.title + "|" + b.text);
    return texts;
}

// The window uses the engine, and the engine uses factory and box. The members are declared in
// that order, so they are destroyed from the window backwards.
class VideoWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureMediaRuntime();
        ASSERT_TRUE(media().ok()) << "ffmpeg could not make the clips";
        // Both names are globals that outlive a test. A name left by an earlier test could
        // otherwise be played by the button or turn up in the caption.
        PlayTarget.clear();
        JoinedTarget.clear();
        showErrorsIn(box);
    }
    void TearDown() override {
        // Only the window is destroyed here; the engine has to survive it to be asked whether the
        // graph went too.
        form.reset();
        EXPECT_EQ(engine->CurrentGraph(), nullptr) << "the window's end releases the graph";
    }
    // A window whose engine shows its errors in `errors`.
    void showErrorsIn(MessageBox& errors) {
        // The old window refers to the old engine, so it must go before that engine is replaced.
        form.reset();
        engine = std::make_unique<PlaybackEngine>(factory, errors);
        form = std::make_unique<TForm3>(*engine);
    }

    static const test::MediaFiles& media() { return test::MediaFiles::get(); }

    void playFile(const char* name) { PlaySelected(*form, media().path(name)); }
    void sliderPress(Qt::MouseButton which) { sliderEvent(QEvent::MouseButtonPress, which); }
    void sliderRelease(Qt::MouseButton which) { sliderEvent(QEvent::MouseButtonRelease, which); }
    // Qt reports the buttons held after the event, so a press carries its button and a release
    // carries none. sendEvent runs the handlers before it returns, so the result can be checked at
    // once. A drag is played as a press, a setValue and a release: setValue picks the place, not
    // the mouse position.
    void sliderEvent(QEvent::Type type, Qt::MouseButton which) {
        const QPoint at(4, 4);
        QMouseEvent event(type, at, form->UTrackBar1->mapToGlobal(at), which,
                          type == QEvent::MouseButtonPress ? which : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form->UTrackBar1, &event);
    }
    int slider() const { return form->UTrackBar1->value(); }
    // qWaitFor runs the event loop between its checks; without that Timer1 could not fire and the
    // slider would stand still. The result is false when the wanted value has not come within ms
    // milliseconds.
    bool waitForSlider(const std::function<bool(int)>& wanted, int ms = 3000) {
        return QTest::qWaitFor([&] { return wanted(slider()); }, ms);
    }
    QString caption() const { return form->windowTitle(); }
    QWidget* videoWindow() const { return form->Panel1->findChild<QWidget*>("videoWindow"); }
    bool panelIsRed() const {
        // Samples the middle of the 320 by 240 panel. The limits are loose because a decoded red
        // is seldom exactly 255, 0, 0.
        const QColor c = form->Panel1->grab().toImage().pixelColor(160, 120);
        return c.red() > 180 && c.green() < 80 && c.blue() < 80;
    }

    GstMediaGraphFactory factory;
    RecordingBox box;
    std::unique_ptr<PlaybackEngine> engine;
    std::unique_ptr<TForm3> form;
};

TEST_F(VideoWindowTest, CreatedHiddenWithItsLayout) {
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(caption(), "Video");
    // The height of 286 is the 240 of Panel1 plus the 46 of Panel2 below it.
    EXPECT_EQ(form->size(), QSize(320, 286));
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 300);
    EXPECT_FALSE(SeekDragging);
    EXPECT_EQ(slider(), 0);
    EXPECT_EQ(form->TrackBar2->value(), 0) << "the volume of no graph";
    EXPECT_EQ(form->Panel1->text(), "Video window");

    struct Place {
        QWidget* widget;
        QRect rect;
    };
    const Place places[] = {
        {form->Panel1, {0, 0, 320, 240}},     {form->Panel2, {0, 240, 320, 46}},
        {form->CBtn1, {8, 6, 30, 30}},        {form->CBtn2, {38, 15, 21, 21}},
        {form->UTrackBar1, {65, 16, 186, 9}}, {form->TrackBar2, {255, 16, 58, 9}},
    };
    // geometry() is relative to the widget's parent, so these places are not all measured from the
    // window's corner.
    for (const Place& p : places) EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget;
    EXPECT_EQ(form->UTrackBar1->maximum(), 100);
    EXPECT_EQ(form->TrackBar2->minimum(), -10000);
    EXPECT_EQ(form->CBtn1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form->CBtn2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
    EXPECT_EQ(form->font().family(), "Tahoma");
    EXPECT_EQ(form->font().pointSize(), 8);
    for (QSlider* s : {static_cast<QSlider*>(form->UTrackBar1), form->TrackBar2}) {
        EXPECT_EQ(s->orientation(), Qt::Horizontal);
        EXPECT_EQ(s->pageStep(), 1);
    }
    EXPECT_EQ(form->UTrackBar1->minimum(), 0);
    EXPECT_EQ(form->TrackBar2->maximum(), 0);
}

TEST_F(VideoWindowTest, PlayShowsTheClipAndTheSliderFollows) {
    playFile("clip.mpg");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(caption(), "video-" + QString::fromStdString(media().path("clip.mpg")));
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return videoWindow() && videoWindow()->isVisible(); }, 3000));
    // Reaching 10 takes both a clip that runs and timer ticks that copy its position to the
    // slider.
    EXPECT_TRUE(waitForSlider([](int v) { return v >= 10; }));
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(VideoWindowTest, PlayButtonClickPlaysPlayTarget) {
    PlayTarget = media().path("clip.mpg");
    form->show();
    // The button takes its file from PlayTarget. The point (15, 15) is the middle of the 30 by 30
    // button.
    QTest::mouseClick(form->CBtn1, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_NE(engine->CurrentGraph(), nullptr);
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(VideoWindowTest, PlayJoinedWithAnEmptyNameShowsTheWindowAndNothingElse) {
    playFile("clip.mpg");
    // A clip is already playing, so the missing graph below shows that an empty name ends playback
    // and does not just fail to start it.
    PlayJoined(*form, "");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(JoinedTarget.empty());
    EXPECT_TRUE(PlayTarget.empty());
    EXPECT_EQ(caption(), "video-");
    EXPECT_EQ(engine->CurrentGraph(), nullptr);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(waitForSlider([](int v) { return v == 0; }));
}

TEST_F(VideoWindowTest, StopRewindsAndADragSeeksThePausedClip) {
    playFile("clip.mpg");
    ASSERT_TRUE(waitForSlider([](int v) { return v >= 10; }));
    // Stop also halts the timer, so the 0 on the slider was set by the stop itself and not by a
    // later tick.
    form->CBtn2Click();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(slider(), 0);
    EXPECT_EQ(engine->GetPositionPercent(), 0);

    sliderPress(Qt::LeftButton);
    EXPECT_TRUE(SeekDragging);
    EXPECT_EQ(caption(), "video-seeking");
    form->UTrackBar1->setValue(50);
    sliderRelease(Qt::LeftButton);
    EXPECT_FALSE(SeekDragging);
    EXPECT_EQ(caption(), "video-" + QString::fromStdString(media().path("clip.mpg")));
    EXPECT_TRUE(form->Timer1->isActive()) << "the seek starts the timer again";
    // 700 ms covers two ticks of the 300 ms timer. The slider then shows the engine's position,
    // not the 50 that setValue left there, and a clip that ran on would drift away from it.
    QTest::qWait(700);
    EXPECT_NEAR(slider(), 50, 10) << "paused at the chosen place";
}

// Without a mouse the position bar is moved by keys, and seeks where they leave it.
TEST_F(VideoWindowTest, KeysOnThePositionBarSeekThePausedClip) {
    playFile("clip.mpg");
    ASSERT_TRUE(waitForSlider([](int v) { return v >= 10; }));
    form->CBtn2Click();
    // The order matters: Right moves the bar one step from where Home left it, so it is expected
    // near 0. After End it would be at the other end of the bar.
    const struct {
        Qt::Key key;
        int low;
        int high;
    } cases[] = {{Qt::Key_End, 90, 100}, {Qt::Key_Home, 0, 10}, {Qt::Key_Right, 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        QTest::keyClick(form->UTrackBar1, c.key);
        EXPECT_TRUE(form->Timer1->isActive()) << "the seek starts the timer again";
        EXPECT_TRUE(waitForSlider([&](int v) { return v >= c.low && v <= c.high; }));
        // The slider may only pass through the range, so the engine is asked again after a pause
        // to see that the position holds.
        QTest::qWait(700);
        EXPECT_GE(engine->GetPositionPercent(), c.low) << "paused at the chosen place";
        EXPECT_LE(engine->GetPositionPercent(), c.high);
    }
}

TEST_F(VideoWindowTest, TimerLeavesTheSliderAloneWhileDragging) {
    playFile("clip.mpg");
    sliderPress(Qt::LeftButton);
    form->UTrackBar1->setValue(90);
    // At least two ticks fall into this wait. Without the SeekDragging check, each would pull the
    // slider from 90 back to the playing position.
    QTest::qWait(700);
    EXPECT_EQ(slider(), 90);
    sliderRelease(Qt::LeftButton);
    EXPECT_GE(engine->GetPositionPercent(), 80);
}

TEST_F(VideoWindowTest, OtherButtonsOnlyChangeTheCaption) {
    playFile("clip.mpg");
    // Any button changes the caption on the press, but only the left one sets SeekDragging. The
    // release acts for the left button alone, so it neither seeks nor puts the file name back.
    sliderPress(Qt::RightButton);
    EXPECT_FALSE(SeekDragging);
    EXPECT_EQ(caption(), "video-seeking");
    form->UTrackBar1->setValue(90);
    sliderRelease(Qt::RightButton);
    EXPECT_EQ(caption(), "video-seeking") << "nothing restores it";
    EXPECT_LT(engine->GetPositionPercent(), 60) << "no seek";
}

TEST_F(VideoWindowTest, LeftPressWithNothingLoadedSeeksNothing) {
    form->show();
    sliderPress(Qt::LeftButton);
    EXPECT_EQ(caption(), "video-seeking");
    form->UTrackBar1->setValue(40);
    // The release restores the caption and starts the timer even without a graph. The next tick
    // then reads position 0 and takes the slider back from 40.
    sliderRelease(Qt::LeftButton);
    EXPECT_EQ(caption(), "video-");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(waitForSlider([](int v) { return v == 0; }, 1000));
}

TEST_F(VideoWindowTest, JoinedOutputPlaysThroughWithinTheSliderAndSeeksIntoTheSecondClip) {
    PlayJoined(*form, media().joined());
    EXPECT_EQ(JoinedTarget, media().joined());
    ASSERT_TRUE(waitForSlider([](int v) { return v > 0; }));
    // The second clip is the red one, so the picture must not be red while the first is playing.
    // That makes the red seen after the seek a proof of where it landed.
    EXPECT_FALSE(panelIsRed());

    sliderPress(Qt::LeftButton);
    form->UTrackBar1->setValue(75);
    sliderRelease(Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelIsRed(); }, 3000)) << "75% lies in clip two";
    EXPECT_GE(engine->GetPositionPercent(), 70);

    int last = slider();
    bool steady = true;
    // The condition does work of its own: every poll compares the slider with the previous poll
    // and then stores it. One step backwards or a position above 100 leaves steady false for good,
    // while the wait itself ends only at 100 or after 4 s.
    const bool ended = QTest::qWaitFor(
        [&] {
            steady = steady && slider() >= last && engine->GetPositionPercent() <= 100;
            last = slider();
            return last == 100;
        },
        4000);
    EXPECT_TRUE(steady);
    EXPECT_TRUE(ended) << "the slider reaches the end";
}

TEST_F(VideoWindowTest, TooLongNameKeepsThePlayingClip) {
    playFile("clip.mpg");
    // 300 letters alone exceed the 259 bytes the engine accepts, whatever the folder's length.
    const std::string longName = media().path("") + std::string(300, 'x') + ".mpg";
    PlaySelected(*form, longName);
    EXPECT_EQ(boxes(box), std::vector<std::string>{"Error|1001:Filename too long"});
    // The caption takes the new name even though the engine refuses it, so for now it does not
    // name the clip that is playing.
    EXPECT_EQ(caption(), "video-" + QString::fromStdString(longName));
    EXPECT_NE(engine->CurrentGraph(), nullptr);
    EXPECT_TRUE(waitForSlider([](int v) { return v >= 10; })) << "the old clip goes on";
}

TEST_F(VideoWindowTest, AudioOnlyAndMissingFilesShowNoMessage) {
    playFile("tone.mp3");
    EXPECT_EQ(videoWindow(), nullptr) << "the panel stays as it was";
    EXPECT_NE(engine->CurrentGraph(), nullptr);
    EXPECT_TRUE(waitForSlider([](int v) { return v > 0; }));
    // The tone is still playing at this point. A missing file ends it without a message, and the
    // slider drops to 0 through the timer.
    playFile("missing.mpg");
    EXPECT_EQ(engine->CurrentGraph(), nullptr);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(waitForSlider([](int v) { return v == 0; }, 1000));
}

TEST_F(VideoWindowTest, VolumeSliderAppliesToThisGraphOnly) {
    playFile("clip.mpg");
    form->TrackBar2->setValue(-3000);
    EXPECT_EQ(engine->GetVolume(), -3000);
    playFile("clip.dat");
    EXPECT_EQ(engine->GetVolume(), 0) << "a new graph plays at full volume";
    EXPECT_EQ(form->TrackBar2->value(), -3000);
    // A slider reports only changes, so setting -3000 again would not reach the new graph. One
    // step to -2999 is enough to apply the volume.
    form->TrackBar2->setValue(-2999);
    EXPECT_EQ(engine->GetVolume(), -2999);
}

TEST_F(VideoWindowTest, ClosingHidesAndEndsPlayback) {
    playFile("clip.mpg");
    // Closing hides the window without destroying it, so the same form can play again below.
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(engine->CurrentGraph(), nullptr);
    playFile("clip.mpg");
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(engine->CurrentGraph(), nullptr);
}

// The engine's box waits for its OK in a loop of its own, yet leaves the video window usable:
// the stop button works while "1001:Filename too long" is open.
TEST_F(VideoWindowTest, ErrorBoxLeavesTheVideoWindowUsable) {
    PlaybackErrorBox errorBox;
    showErrorsIn(errorBox);
    playFile("clip.mpg");
    // The starting values are ones that fail the checks below, so a box that never appeared cannot
    // pass for a correct one.
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool modal = true;
        bool stopped = false;
    } seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* open = qobject_cast<QMessageBox*>(w);
            if (!open || !open->isVisible()) continue;
            // Everything is read before the clicks, since OK takes the box away. Both the widget
            // and the window level are asked for a modal window, as either would block the stop
            // button.
            seen = {open->windowTitle(), open->text(), open->icon(),
                    QApplication::activeModalWidget() != nullptr ||
                        QGuiApplication::modalWindow() != nullptr,
                    false};
            QTest::mouseClick(form->CBtn2, Qt::LeftButton, {}, QPoint(10, 10));
            seen.stopped = !form->Timer1->isActive();
            open->button(QMessageBox::Ok)->click();
        }
    });
    // The timer has to run before the play call, which returns only once OK has been clicked. Its
    // ticks are delivered by the box's own loop.
    answer.start(20);
    PlaySelected(*form, std::string(300, 'x'));
    answer.stop();
    EXPECT_EQ(seen.title, "Error");
    EXPECT_EQ(seen.text, "1001:Filename too long");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_FALSE(seen.modal) << "no window is blocked by the box";
    EXPECT_TRUE(seen.stopped) << "the stop button ran while the box was open";
    EXPECT_NE(engine->CurrentGraph(), nullptr) << "the stopped graph is kept";
}

std::vector<QMessageBox*> openBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A closed box can remain among the top-level widgets until it is deleted, so only visible
        // ones count as open.
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

// The box stays on top like the video window, or it opens hidden behind it; pressing Play again
// while it is open shows the new error in the same box instead of stacking another.
TEST_F(VideoWindowTest, ErrorBoxStaysOnTopAndDoesNotStack) {
    PlaybackErrorBox errorBox;
    showErrorsIn(errorBox);
    test::TempDir dir;
    // The file exists and has an accepted name, so the engine really tries to play it. Its 4096
    // letters are no media, which may come to light in render or only in run; either text is
    // accepted below.
    const std::string junk = dir.write("junk.mpg", std::string(4096, 'x'));
    struct Seen {
        bool onTop = false;
        std::size_t boxesAfterReplay = 0;
        std::size_t boxesAfterJunk = 0;
        QString textAfterJunk;
    } seen;
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        const auto boxes = openBoxes();
        if (boxes.empty() || answered) return;
        answered = true;
        seen.onTop = boxes.front()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        // Both replays must return while the box is still open, because OK is clicked further down
        // in this same handler. A replay that waited for its own answer would never get one.
        form->CBtn1Click();
        seen.boxesAfterReplay = openBoxes().size();
        PlayTarget = junk;
        form->CBtn1Click();
        seen.boxesAfterJunk = openBoxes().size();
        seen.textAfterJunk = boxes.front()->text();
        boxes.front()->button(QMessageBox::Ok)->click();
    });
    answer.start(20);
    PlaySelected(*form, std::string(300, 'x'));
    answer.stop();
    // Lets the events that follow the OK run first, so a second box that was late to open or close
    // would be counted correctly.
    QTest::qWait(50);
    EXPECT_TRUE(seen.onTop);
    EXPECT_EQ(seen.boxesAfterReplay, 1u);
    EXPECT_EQ(seen.boxesAfterJunk, 1u);
    EXPECT_TRUE(seen.textAfterJunk == "1003:Could not render selected file" ||
                seen.textAfterJunk == "1005:Could not run playback graph")
        << seen.textAfterJunk.toStdString();
    EXPECT_TRUE(openBoxes().empty()) << "OK closed the one box";
}

// OK closes the box at once, yet its loop returns only after whatever the window runs then: an
// error raised meanwhile gets a box of its own instead of going into the answered one.
TEST_F(VideoWindowTest, AnErrorRaisedJustAfterOkGetsABoxOfItsOwn) {
    PlaybackErrorBox errorBox;
    showErrorsIn(errorBox);
    test::TempDir dir;
    const std::string junk = dir.write("junk.mpg", std::string(4096, 'x'));
    QString second;
    // A timer of its own: Qt does not run a timer again inside its own handler.
    QTimer answerSecond;
    QObject::connect(&answerSecond, &QTimer::timeout, [&] {
        const auto boxes = openBoxes();
        if (boxes.empty()) return;
        // The answered first box is already hidden and left out by openBoxes, so the front one
        // belongs to the new error.
        second = boxes.front()->text();
        boxes.front()->button(QMessageBox::Ok)->click();
    });
    bool answered = false;
    QTimer answerFirst;
    QObject::connect(&answerFirst, &QTimer::timeout, [&] {
        const auto boxes = openBoxes();
        if (boxes.empty() || answered) return;
        answered = true;
        boxes.front()->button(QMessageBox::Ok)->click();
        PlayTarget = junk;
        // Has to be started before the click below: CBtn1Click waits in the second box's loop
        // until this timer presses its OK.
        answerSecond.start(20);
        form->CBtn1Click();
        answerSecond.stop();
    });
    answerFirst.start(20);
    PlaySelected(*form, std::string(300, 'x'));
    answerFirst.stop();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(second == "1003:Could not render selected file" ||
                second == "1005:Could not run playback graph")
        << "seen: " << second.toStdString();
    EXPECT_TRUE(openBoxes().empty());
}

// The program's own order: the runtime first, the window after it; at the end the window goes
// first and releases the graph, then GStreamer shuts down. Run in a child process, since
// GStreamer cannot start again once shut down.
TEST(VideoWindowLifetime, EndingTheProgramWhilePlayingReleasesTheGraphBeforeShutDown) {
    // This style starts the test program afresh for the child instead of only forking, which
    // matters because a forked child would not inherit the threads GStreamer may have running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The nested blocks fix the order: the window ends, the engine is asked for its graph, and
    // then the runtime ends. close() already releases the first graph, so the clip is played again
    // to leave one for the window's destructor. The child exits with 2 if the clip never played, 1
    // if the graph was still there, and 0 if it was released.
    EXPECT_EXIT(
        {
            const std::string clip = test::MediaFiles::get().path("clip.mpg");
            bool released = false;
            {
                PlaybackRuntime runtime;
                PlaybackEngine& engine = runtime.engine();
                {
                    TForm3 form(engine);
                    PlaySelected(form, clip);
                    const bool playing =
                        QTest::qWaitFor([&] { return engine.GetPositionPercent() > 5; }, 3000);
                    if (!playing) std::exit(2);
                    form.close();
                    PlaySelected(form, clip);
                }
                released = engine.CurrentGraph() == nullptr;
            }
            std::exit(released ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What the user sees when the decoder fails 2.6 s into the sound: the slider falls back to
// 0, and Stop shows the engine's boxes for the failed stop and pause. Returns 0 when so.
int stopAfterADecoderError() {
    // GStreamer has to be running before a decoder can be registered, and the decoder has to be
    // registered before the graph that should pick it is built. Each return value names the step
    // that went wrong: 1 making the sound, 2 a message on play, 3 no progress, 4 no fall to 0, 5
    // the wrong messages.
    ensureMediaRuntime();
    test::registerFailingDecoder();
    GstMediaGraphFactory factory;
    test::RecordingBox box;
    PlaybackEngine engine(factory, box);
    TForm3 form(engine);
    test::TempDir dir;
    const std::string sound = dir.file("long.mp2");
    // Five seconds of sound put the failure at 2.6 s well before the end, so the fall to 0 cannot
    // be taken for the clip running out.
    const std::string make =
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440 -t 5 '" + sound + "'";
    if (std::system(make.c_str()) != 0) return 1;
    PlaySelected(form, sound);
    for (const auto& shown : box.shown) std::fprintf(stderr, "box: %s\n", shown.text.c_str());
    if (!box.shown.empty()) return 2;
    if (!QTest::qWaitFor([&] { return engine.GetPositionPercent() > 0; }, 3000)) return 3;
    // This wait starts once the position has passed 0, so the failure at 2.6 s should fall within
    // its 3 s.
    if (!QTest::qWaitFor([&] { return engine.GetPositionPercent() == 0; }, 3000)) return 4;
    form.CBtn2Click();
    // Both messages are expected in this order, since the rewind goes on to the pause after a
    // failed stop.
    const std::vector<std::string> wanted{"Error|1006:Could not stop graph",
                                          "Error|1007:Could not pause graph"};
    return boxes(box) == wanted ? 0 : 5;
}

// Run in a child process, since the failing decoder takes part in every later graph.
TEST(VideoWindowErrors, ADecoderErrorWhilePlayingMakesTheNextCallsFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function's result becomes the child's exit code, so a failure report shows which step
    // broke. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(std::exit(stopAfterADecoderError()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaroy::joiner
