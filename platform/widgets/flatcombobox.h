#pragma once

#include <QColor>
#include <QComboBox>

namespace tessaroy {

// An editable combo box with a flat frame and a coloured arrow button. Its drop-down list
// changes only through addItem: text typed by the user never enters it.
class FlatComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit FlatComboBox(QWidget* parent = nullptr);

    void setFieldColor(const QColor& c);
    void setArrowColor(const QColor& c);
    void setArrowBackgroundColor(const QColor& c);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect arrowRect() const;

    QColor field_{255, 255, 255};
    QColor arrow_{0, 0, 0};
    QColor arrowBackground_{192, 192, 192};
};

}  // namespace tessaroy
