/*
 * Builds a small fixed-size dialog with two ways out: one button closes it, the other calls the
 * function given at construction. The constructor sets the look, places the controls by pixel and
 * connects the buttons before it positions the window.
 */
#include "installer/windows/contiu.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tessaroy::installer {

namespace {

// The parent owns the label and deletes it with the dialog.
QLabel* makeLabel(QWidget* parent, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* text, int left, int top) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setGeometry(left, top, 65, 25);
    // Enter presses the button that has the focus; Qt makes the focused one the default.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

TForm2::TForm2(std::function<void()> terminate, QWidget* parent)
    : QDialog(parent), terminate_(std::move(terminate)) {
    setWindowTitle(QStringLiteral("Alarm"));
    setFixedSize(283, 138);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(221, 221, 221));
    setPalette(look);
    QFont face(QStringLiteral("MS Sans Serif"));
    face.setPixelSize(11);
    // Has to come before the labels are made: they inherit this font, and adjustSize measures
    // their text with it.
    setFont(face);

    Label1 = makeLabel(this, "ALARM:  ", 8, 8);
    Label2 = makeLabel(this, "Cick Resume to continue setup", 8, 32);
    Label3 = makeLabel(this, "Click Exit to stop the setup", 16, 72);
    Button1 = makeButton(this, "Resume", 184, 24);
    Button2 = makeButton(this, "Exit Setup", 184, 72);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    FormCreate();
}

// The offsets are about half of the 283 by 138 window, so a 1920 by 1080 screen puts its corner at
// 825, 470.
void TForm2::FormCreate() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.width() / 2 - 135, screen.height() / 2 - 70);
}

void TForm2::Button1Click() {
    close();
}

void TForm2::Button2Click() {
    // Calling an empty std::function would throw, so without one the button does nothing.
    if (terminate_) terminate_();
}

}  // namespace tessaroy::installer
