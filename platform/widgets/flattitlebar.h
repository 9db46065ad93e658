#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

namespace tessaroy {

// The painted caption of a borderless window: a coloured strip with the caption centred,
// drawn in one colour while its window is active and in another while it is not.
// Dragging it with the left button moves the window by the same distance.
class FlatTitlebar : public QWidget {
    Q_OBJECT
  public:
    explicit FlatTitlebar(const QString& caption, QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& c);
    void setActiveTextColor(const QColor& c);
    void setInactiveTextColor(const QColor& c);
    QColor currentTextColor() const;
    QString caption() const { return caption_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString caption_;
    QColor background_{0, 0, 128};
    QColor activeText_{255, 255, 255};
    QColor inactiveText_{255, 255, 0};
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint windowAtPress_;
};

}  // namespace tessaroy
