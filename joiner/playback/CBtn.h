#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/widgets/accessible.h"

namespace tessaroy::joiner {

// The mouse message record that the button's own events receive.
struct TWMMouse {
    unsigned Msg = 0;
    unsigned Keys = 0;  // MK_ flags: 1 left button, 2 right, 4 Shift, 8 Ctrl, 16 middle
    int XPos = 0;
    int YPos = 0;
    long Result = 0;
};

// Message numbers as the button's events report them.
constexpr unsigned WM_LBUTTONDOWN = 0x0201;
constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned CM_MOUSEENTER = 0xB013;
constexpr unsigned CM_MOUSELEAVE = 0xB014;

class TCBtn;
using TOnMouseEvent = std::function<void(TWMMouse& Msg)>;
using TNotifyEvent = std::function<void(TCBtn* Sender)>;
using TMouseMoveEvent =
    std::function<void(TCBtn* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;

// One image with a change notification.
class TPicture {
  public:
    bool Empty() const { return image_.isNull(); }
    const QImage& Bitmap() const { return image_; }
    void Assign(const QImage& image);
    std::function<void()> OnChange;

  private:
    QImage image_;
};

// Images of one size, of which the button takes the first four.
struct TImageList {
    int Width = 0;
    int Height = 0;
    std::vector<QImage> Images;
};

// pmNormal draws the picture as it is; pmCrop also cuts the window to PicIdle's shape;
// pmTransparent leaves the pixels of the top-left pixel's colour unpainted.
enum TPaintMode { pmNormal = 0, pmCrop = 1, pmTransparent = 2 };

// A button drawn from pictures: normal, hover, pressed and disabled. Tab reaches it, Space or
// Enter clicks it and a dotted frame shows the focus that Tab brought; a screen reader sees a
// button that can be pressed.
class TCBtn : public QWidget, public Pressable {
  public:
    explicit TCBtn(QWidget* AOwner = nullptr);
    ~TCBtn() override;
    void press() override { Click(); }

    bool AutoRepeat() const { return autoRepeat_; }
    void SetAutoRepeat(bool value) { autoRepeat_ = value; }
    // The button's own enabled flag; the widget keeps receiving the mouse either way.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Disabled() const { return !enabled_; }

    TPicture& PicIdle() { return picIdle_; }
    TPicture& PicUp() { return picUp_; }
    TPicture& PicDown() { return picDown_; }
    TPicture& PicDsbld() { return picDsbld_; }
    void SetPicIdle(const QImage& image);
    void SetPicUp(const QImage& image) { picUp_.Assign(image); }
    void SetPicDown(const QImage& image) { picDown_.Assign(image); }
    void SetPicDsbld(const QImage& image) { picDsbld_.Assign(image); }

    TPaintMode PaintMode() const { return paintMode_; }
    void SetPaintMode(TPaintMode value);
    const TImageList* ImageList() const { return imageList_; }
    void SetImageList(const TImageList* list);

    TOnMouseEvent OnMouseDown;
    TOnMouseEvent OnMouseUp;
    TOnMouseEvent OnMouseEnter;
    TOnMouseEvent OnMouseLeave;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnClick;

    void Click();
    void Redraw();
    bool Cropped() const { return FCropped; }
    bool RepeatActive() const { return FRepeatTimer.isActive(); }

  protected:
    virtual void RepeatTick();
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    const TPicture& CurrentPicture() const;
    const TPicture& NormalPicture() const;
    bool PointerOver(const QPoint& pos) const;
    void MouseEnter();
    void MouseLeave();
    void ApplyCrop();
    void RemoveCrop();
    void UpdateRepeatTimer();

    bool autoRepeat_ = false;
    bool enabled_ = true;
    TPaintMode paintMode_ = pmNormal;
    const TImageList* imageList_ = nullptr;
    TPicture picIdle_;
    TPicture picUp_;
    TPicture picDown_;
    TPicture picDsbld_;

    bool FMouseIn = false;
    bool FMouseDown = false;
    bool FCropped = false;
    bool clickStarted_ = false;  // a press began on the button and may end in a click
    bool focusShown_ = false;    // the focus came by Tab and shows as a frame
    QTimer FRepeatTimer;
    std::mutex FPaintLock;  // held while a picture is drawn or the window's shape changes
};

}  // namespace tessaroy::joiner
