#pragma once

#include <QWidget>

namespace tessaroy {

// The joiner's main window.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
};

}  // namespace tessaroy
