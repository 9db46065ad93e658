#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "joiner/playback/CBtn.h"
#include "joiner/playback/UTrackBar.h"
#include "joiner/playback/graphplay.h"
#include "platform/core/reentry.h"
#include "platform/media/mediagraph.h"
#include "platform/media/qtvideo.h"
#include "platform/widgets/qtmessagebox.h"

namespace tessaroy::joiner {

// The video window: plays PlayTarget in its panel through `engine`, with play and stop
// buttons, a position slider that follows playback and seeks when dragged, and a volume
// slider. Created hidden at start-up; closing it only hides it and ends playback. The engine
// outlives the window.
class TForm3 : public QWidget {
  public:
    explicit TForm3(PlaybackEngine& engine, QWidget* parent = nullptr);
    ~TForm3() override;  // FormDestroy
    TForm3(const TForm3&) = delete;
    TForm3& operator=(const TForm3&) = delete;

    void CBtn1Click();  // play
    void CBtn2Click();  // stop
    void Timer1Timer();
    void UTrackBar1MouseDown(TUTrackBar* Sender, Qt::MouseButton Button,
                             Qt::KeyboardModifiers Shift, int X, int Y);
    void UTrackBar1MouseUp(TUTrackBar* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                           int X, int Y);
    void TrackBar2Change();

    // Shows the window without making it modal, or brings it to the front.
    void ShowVideo();
    // The engine the window plays through.
    PlaybackEngine& engine() const { return engine_; }

    QLabel* Panel1;  // the video panel
    QFrame* Panel2;  // the control strip
    TCBtn* CBtn1;
    TCBtn* CBtn2;
    TUTrackBar* UTrackBar1;  // position, 0 to 100
    QSlider* TrackBar2;      // volume, -10000 (silent) to 0 (full)
    QTimer* Timer1;          // follows the playing position every 300 ms

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void buildPanels();
    void buildControls();
    void showPlayCaption();

    PlaybackEngine& engine_;
    QtVideoOwner panelOwner_;
};

// Main window commands: "Play" and "Play joined Movie" play the output name; "Play Seclected
// Movie" plays the selected clip.
void PlayJoined(TForm3& videoWindow, const std::string& outputName);
void PlaySelected(TForm3& videoWindow, const std::string& clipPath);

// The playback engine's error box: a box with one OK button that waits in a loop of its own
// but is modal to no window, so the video window's buttons, sliders and timer stay live while
// it is open. It belongs to the video window, so that the desktop keeps it above that window
// and places it over it, and there is at most one: an error raised while it is open shows in
// it, until its OK is pressed.
class PlaybackErrorBox final : public MessageBox {
  public:
    void setOwner(QWidget* owner) { owner_ = owner; }
    void show(const std::string& text, const std::string& title, MessageIcon icon) override;

  private:
    // False when no box is open or its OK has been pressed.
    bool retell(const std::string& text);

    QPointer<QWidget> owner_;
    // The box's loop runs; an error raised inside it goes into the open box.
    ReentryGuard showing_;
    QPointer<QMessageBox> open_;
};

// What playback needs for the whole run: GStreamer, where graphs come from, the error box and
// the engine that the video window plays through. Create it before the windows; it goes after
// them, releasing any graph still playing before GStreamer shuts down.
class PlaybackRuntime {
  public:
    PlaybackRuntime() = default;
    PlaybackRuntime(const PlaybackRuntime&) = delete;
    PlaybackRuntime& operator=(const PlaybackRuntime&) = delete;
    // The window that playback's error boxes belong to: the video window.
    void setBoxOwner(QWidget* owner) { box_.setOwner(owner); }
    PlaybackEngine& engine() { return engine_; }

  private:
    MediaRuntime media_;
    GstMediaGraphFactory factory_;
    PlaybackErrorBox box_;
    // Declared last, so that it goes first and releases its graph while GStreamer is up.
    PlaybackEngine engine_{factory_, box_};
};

}  // namespace tessaroy::joiner
