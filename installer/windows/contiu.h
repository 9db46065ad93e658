#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace tessaroy::installer {

// The "Alarm" window that Cancel shows: resume the setup or end the program.
class TForm2 : public QDialog {
    Q_OBJECT

  public:
    // `terminate` ends the program, modal run and message loop alike.
    explicit TForm2(std::function<void()> terminate, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;  // "Resume"
    QPushButton* Button2 = nullptr;  // "Exit Setup"

    void FormCreate();
    void Button1Click();
    void Button2Click();

  private:
    std::function<void()> terminate_;
};

}  // namespace tessaroy::installer
