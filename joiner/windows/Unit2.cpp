/*
 * Builds a fixed-size dialog from code, with a picture down the left side and lines of text and a
 * button to its right. The constructor creates and places all the widgets, connects the clicks and
 * finally positions the window. Clicks on the picture and the web line share one slot, which hands
 * the site's address to the ShellOpener; the mail line hands over a mailto address. The button
 * calls the function passed in by the creator. The dialog keeps only a reference to the opener,
 * which must therefore outlive it.
 */
#include "joiner/windows/Unit2.h"

#include <QFrame>
#include <QLabel>

#include "joiner/windows/xvfp.h"
#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatbutton.h"
#include "platform/widgets/flathint.h"
#include "platform/widgets/vcllook.h"

namespace tessaroy::joiner {

TForm2::TForm2(ShellOpener& shell, std::function<void()> help, QSize screen, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                          Qt::WindowTitleHint),
      shell_(shell),
      help_(std::move(help)) {
    setObjectName("Form2");
    setWindowTitle("About ");
    setModal(false);
    // The widgets below are placed by absolute pixels with no layout, so this size and their
    // coordinates have to change together.
    setFixedSize(393, 291);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, vclColor(14540253));
    setPalette(pal);
    setFont(layoutFont("MS Sans Serif", 11));

    Image1 = new ClickLabel(this);
    Image1->setGeometry(0, 0, 121, 291);
    Image1->setPixmap(QPixmap(":/art/aboutstrip.png"));
    FlatHint::setHint(Image1, "Brenvik home page");
    connect(Image1, &ClickLabel::clicked, this, &TForm2::Label6Click);

    Label8 = textLine(new QLabel(this), 8, "Tessaroy", true);
    Label9 = textLine(new QLabel(this), 32, "Version  " TESSAROY_VERSION "(Build 135)");
    Label6 = new ClickLabel(this);
    textLine(Label6, 56, QString("Web Site:") + kWebSite);
    connect(Label6, &ClickLabel::clicked, this, &TForm2::Label6Click);
    Label7 = new ClickLabel(this);
    textLine(Label7, 80, QString("Email:") + kSupportMail);
    connect(Label7, &ClickLabel::clicked, this, &TForm2::Label7Click);
    Label10 = new ClickLabel(this);
    textLine(Label10, 104, "ICQ  No.:246813579");
    Label12 = new ClickLabel(this);
    textLine(Label12, 152, "Brenvik Software");

    Bevel1 = new QFrame(this);
    Bevel1->setGeometry(128, 176, 257, 2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    FlatButton2 = new FlatButton("Help", this);
    FlatButton2->setGeometry(216, 256, 73, 25);
    FlatButton2->setCursor(Qt::PointingHandCursor);
    FlatButton2->setFont(layoutFont("MS Sans Serif", 13));
    FlatButton2->setColors({vclColor(14540253), vclColor(16316889), vclColor(16316889),
                            vclColor(4194368), vclColor(8388863), vclColor(8388863)});
    FlatHint::setHint(FlatButton2, "Help Manual");
    connect(FlatButton2, &FlatButton::clicked, this, &TForm2::FlatButton2Click);

    FormCreate(screen);
}

// Styles a label that the caller has created and returns it, so plain and clickable labels share
// one look. The left edge at 136 clears the picture, which is 121 wide.
QLabel* TForm2::textLine(QLabel* label, int top, const QString& text, bool bold) {
    label->setFont(layoutFont("MS Sans Serif", 13, bold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    label->setText(text);
    label->move(136, top);
    // Comes after the font and the text, since the label's size is worked out from both.
    label->adjustSize();
    return label;
}

void TForm2::FormCreate(QSize screen) {
    // The offsets are about half of the 393 x 291 window, which puts it near the middle: on a 1920
    // x 1080 screen its corner goes to 770, 395.
    move(screen.width() / 2 - 190, screen.height() / 2 - 145);
}

void TForm2::Label6Click() {
    shell_.open(QUrl(kWebSite));
}

void TForm2::Label7Click() {
    shell_.open(QUrl(QString("mailto:") + kSupportMail));
}

void TForm2::FlatButton2Click() {
    // Calling an empty std::function would throw, so a dialog made without a help function ignores
    // the click.
    if (help_) help_();
}

}  // namespace tessaroy::joiner
