#pragma once

#include <QColor>
#include <QWidget>

#include "platform/core/progressrange.h"

namespace tessaroy {

// A flat, smooth progress bar: a border, a background and a solid element filled in
// proportion to the position. Long work moves it thousands of times a second, so it
// repaints only when the filled width changes by a pixel.
class FlatProgressBar : public QWidget, public ProgressBar {
    Q_OBJECT
  public:
    explicit FlatProgressBar(QWidget* parent = nullptr);

    void setMinimum(std::int64_t v) override;
    void setMaximum(std::int64_t v) override;
    void setPosition(std::int64_t v) override;
    std::int64_t position() const override { return range_.position(); }
    const ProgressRange& range() const { return range_; }

    void setElementColor(const QColor& c);
    void setBorderColor(const QColor& c);
    void setBackgroundColor(const QColor& c);
    // Pixels of the element that show the position, inside the border.
    int filledWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();

    ProgressRange range_;
    QColor element_{0, 255, 0};
    QColor border_{0, 0, 0};
    QColor background_{192, 192, 192};
    int requested_ = 0;  // filled width of the last repaint asked for
};

}  // namespace tessaroy
