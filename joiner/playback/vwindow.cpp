#include "joiner/playback/vwindow.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "joiner/playback/sharedstrings.h"

namespace tessaroy::joiner {

namespace {

constexpr int kTimerMs = 300;
const QColor kDesktopColour(58, 110, 165);

TCBtn* makeButton(QWidget* parent, const QRect& place, const char* picture, const char* name) {
    auto* button = new TCBtn(parent);
    button->setAccessibleName(name);
    button->setGeometry(place);
    button->setCursor(Qt::PointingHandCursor);
    button->SetPicIdle(QImage(picture));
    return button;
}

void setUpSlider(QSlider* slider, const QRect& place, int minimum, int maximum, const char* name) {
    slider->setAccessibleName(name);
    slider->setOrientation(Qt::Horizontal);
    slider->setGeometry(place);
    slider->setRange(minimum, maximum);
    slider->setPageStep(1);
    slider->setSingleStep(1);
}

}  // namespace

TForm3::TForm3(PlaybackEngine& engine, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      engine_(engine),
      panelOwner_(nullptr) {
    setWindowTitle("Video");
    setFixedSize(320, 286);
    setFont(QFont("Tahoma", 8));
    setAttribute(Qt::WA_QuitOnClose, false);
    buildPanels();
    buildControls();
    panelOwner_ = QtVideoOwner(Panel1);
    FormCreate();
}

TForm3::~TForm3() {
    engine_.ReleaseGraph();
}

void TForm3::buildPanels() {
    Panel1 = new QLabel("Video window", this);
    Panel1->setGeometry(0, 0, 320, 240);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    QPalette desktop = Panel1->palette();
    desktop.setColor(QPalette::Window, kDesktopColour);
    Panel1->setPalette(desktop);

    Panel2 = new QFrame(this);
    Panel2->setGeometry(0, 240, 320, 46);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void TForm3::buildControls() {
    CBtn1 = makeButton(Panel2, QRect(8, 6, 30, 30), ":/playback/play.png", "Play");
    CBtn1->OnClick = [this](TCBtn*) { CBtn1Click(); };
    CBtn2 = makeButton(Panel2, QRect(38, 15, 21, 21), ":/playback/stop.png", "Stop");
    CBtn2->OnClick = [this](TCBtn*) { CBtn2Click(); };

    UTrackBar1 = new TUTrackBar(Panel2);
    setUpSlider(UTrackBar1, QRect(65, 16, 186, 9), 0, 100, "Position");
    UTrackBar1->OnMouseDown = [this](TUTrackBar* s, Qt::MouseButton b, Qt::KeyboardModifiers m,
                                     int x, int y) { UTrackBar1MouseDown(s, b, m, x, y); };
    UTrackBar1->OnMouseUp = [this](TUTrackBar* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x,
                                   int y) { UTrackBar1MouseUp(s, b, m, x, y); };
    // Keys (arrows, Page Up/Down, Home, End) move the position bar without a press and release
    // of the mouse: they seek where they leave it, as a drag does where it stops. What the mouse
    // does, a click on the groove included, seeks at its release.
    connect(UTrackBar1, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || SeekDragging ||
            QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        Timer1->stop();
        engine_.SeekToPercent(UTrackBar1->sliderPosition());
        Timer1->start();
    });

    TrackBar2 = new QSlider(Panel2);
    setUpSlider(TrackBar2, QRect(255, 16, 58, 9), -10000, 0, "Volume");
    TrackBar2->setValue(-10000);
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TForm3::FormCreate() {
    SeekDragging = false;
    TrackBar2->setValue(engine_.GetVolume());
}

void TForm3::showPlayCaption() {
    setWindowTitle("video-" + displayText(PlayTarget));
}

void TForm3::CBtn1Click() {
    engine_.PlayFile(PlayTarget, panelOwner_);
    showPlayCaption();
    if (!Timer1->isActive()) Timer1->start();
}

void TForm3::CBtn2Click() {
    engine_.StopAndRewind();
    Timer1->stop();
    UTrackBar1->setValue(0);
}

void TForm3::Timer1Timer() {
    if (!SeekDragging) UTrackBar1->setValue(engine_.GetPositionPercent());
}

void TForm3::UTrackBar1MouseDown(TUTrackBar*, Qt::MouseButton Button, Qt::KeyboardModifiers, int,
                                 int) {
    SeekDragging = Button == Qt::LeftButton;
    setWindowTitle("video-seeking");
}

void TForm3::UTrackBar1MouseUp(TUTrackBar*, Qt::MouseButton Button, Qt::KeyboardModifiers, int,
                               int) {
    if (Button == Qt::LeftButton && SeekDragging) {
        showPlayCaption();
        Timer1->stop();
        engine_.SeekToPercent(UTrackBar1->value());
        Timer1->start();
    }
    SeekDragging = false;
}

void TForm3::TrackBar2Change() {
    engine_.SetVolume(TrackBar2->value());
}

void TForm3::ShowVideo() {
    show();
    raise();
    activateWindow();
}

void TForm3::closeEvent(QCloseEvent* event) {
    engine_.ReleaseGraph();
    event->accept();
}

void TForm3::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    }
}

void PlayJoined(TForm3& videoWindow, const std::string& outputName) {
    videoWindow.ShowVideo();
    JoinedTarget = outputName;
    PlayTarget = JoinedTarget;
    videoWindow.CBtn1Click();
}

void PlaySelected(TForm3& videoWindow, const std::string& clipPath) {
    PlayTarget = clipPath;
    videoWindow.ShowVideo();
    videoWindow.CBtn1Click();
}

void PlaybackErrorBox::show(const std::string& text, const std::string& title, MessageIcon icon) {
    // Errors raised while the box is open (Play pressed again on a file that fails) go into
    // that box instead of piling up more boxes behind it. One raised after its OK, before its
    // loop has returned to the routine that waits on it, gets a box of its own.
    if (showing_.inside() && retell(text)) return;
    const auto scope = showing_.enter();
    const QMessageBox::Icon shape = icon == MessageIcon::Warning       ? QMessageBox::Warning
                                    : icon == MessageIcon::Error       ? QMessageBox::Critical
                                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                                       : QMessageBox::NoIcon;
    QMessageBox box(shape, displayText(title), displayText(text), QMessageBox::Ok, owner_.data());
    box.setObjectName("tessaroyPlaybackError");
    box.setTextFormat(Qt::PlainText);
    // exec() would make the box modal to the whole program; a loop of its own keeps the
    // other windows usable, as a box owned by no window does on Windows.
    box.setWindowModality(Qt::NonModal);
    // Window managers that ignore the box's owner still keep it above the video window,
    // which stays on top (set after the modality, which resets it).
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    open_ = &box;
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec();
    open_ = nullptr;
}

bool PlaybackErrorBox::retell(const std::string& text) {
    if (!open_ || !open_->isVisible()) return false;
    open_->setText(displayText(text));
    open_->raise();
    open_->activateWindow();
    return true;
}

}  // namespace tessaroy::joiner
