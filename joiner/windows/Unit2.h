#pragma once

#include <QDialog>
#include <QSize>
#include <functional>

#include "platform/system/qt/shellopen.h"

class QFrame;
class QLabel;

namespace tessaroy {
class ClickLabel;
class FlatButton;
}  // namespace tessaroy

namespace tessaroy::joiner {

inline constexpr const char* kSupportMail = "support@brenvik.example";

// The About dialog (module Unit2): created hidden at start, placed once, shown without
// being modal. Its "Help" button runs the main window's help command.
class TForm2 : public QDialog {
    Q_OBJECT
  public:
    TForm2(ShellOpener& shell, std::function<void()> help, QSize screen, QWidget* parent = nullptr);

    void Label6Click();       // the picture and the "Web Site:" line: open the web site
    void Label7Click();       // the "Email:" line: start a new mail
    void FlatButton2Click();  // "Help"

    ClickLabel* Image1 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    ClickLabel* Label6 = nullptr;
    ClickLabel* Label7 = nullptr;
    ClickLabel* Label10 = nullptr;
    ClickLabel* Label12 = nullptr;
    QFrame* Bevel1 = nullptr;
    FlatButton* FlatButton2 = nullptr;

  private:
    void FormCreate(QSize screen);
    QLabel* textLine(QLabel* label, int top, const QString& text, bool bold = false);

    ShellOpener& shell_;
    std::function<void()> help_;
};

}  // namespace tessaroy::joiner
