#include "installer/windows/insta.h"

#include <unistd.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "installer/core/installation.h"
#include "installer/core/shortcuts.h"
#include "installer/windows/contiu.h"
#include "platform/core/inifile.h"
#include "platform/core/securefolder.h"
#include "platform/system/resources.h"

namespace tessaroy::installer {

std::string InstallDir;
bool UninstallDone = false;

namespace {

constexpr const char* kAccept = "Yes,I Accept";
constexpr const char* kDeclineAtStart = "NO,I Do'nt Accept";
constexpr const char* kDecline = "NO.I Don't Accept";
constexpr const char* kTextA =
    "Install Now!      Tessaroy will be install on your computer, enjoy it";
constexpr const char* kTextB =
    "I want to UNinstall!     Remove Tessaroy from your computer,really?";
constexpr const char* kTextC =
    "Tessaroy will be installed in the path, \rTo change path, please click the button";
constexpr const char* kTextD = "Copy Files to destination directory";
constexpr const char* kTextE = "Remove Tessaroy From you system now!";
constexpr const char* kNotAFullPath =
    "The install folder must be a full path such as /opt/Tessaroy, or begin with ~/ for a "
    "folder in your home.";

constexpr const char* kLineBreak =
    "The install folder cannot have a line break in its name. Choose another folder.";

constexpr const char* kLicence[] = {
    "TESSAROY 3.00 - LICENCE AGREEMENT",
    "",
    "Please read this agreement carefully before you install",
    "Tessaroy. By choosing \"Yes,I Accept\" you agree to it.",
    "",
    "1. Licence",
    "Brenvik Digital grants you a licence to install and use",
    "Tessaroy on your computers for your own work.",
    "",
    "2. Distribution",
    "You may give copies of the unchanged installer to others,",
    "free of charge. You may not sell it or bundle it with",
    "other products without our written permission.",
    "",
    "3. Restrictions",
    "You may not change, rent or lease Tessaroy, nor remove",
    "the notices that it carries.",
    "",
    "4. Your files",
    "Tessaroy joins the clips that you choose into a new file.",
    "Keep copies of the clips that matter to you; you alone",
    "answer for the files that you join and the rights in them.",
    "",
    "5. No warranty",
    "Tessaroy is provided \"as is\", without warranty of any",
    "kind, express or implied, including fitness for a",
    "particular purpose.",
    "",
    "6. Limitation of liability",
    "In no event shall Brenvik Digital be liable for any",
    "damages arising from the use of, or the inability to use,",
    "this software.",
    "",
    "7. Contact",
    "https://brenvik.example/tessaroy/",
    "support@brenvik.example",
    "Copyright (c) Brenvik Digital. All rights reserved.",
};

// The label shows the carriage return of its text as a line break.
QString labelText(const char* text) {
    return QString::fromLatin1(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QFont pixelFont(const QString& family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

QPixmap banner() {
    QPixmap picture(513, 73);
    QPainter painter(&picture);
    QLinearGradient shade(0, 0, 513, 0);
    shade.setColorAt(0, QColor(0, 64, 96));
    shade.setColorAt(1, QColor(0, 128, 128));
    painter.fillRect(picture.rect(), shade);
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(QStringLiteral("Verdana"), 28));
    painter.drawText(picture.rect().adjusted(20, 0, 0, 0), Qt::AlignVCenter,
                     QStringLiteral("Tessaroy 3.00 Setup"));
    return picture;
}

QPixmap icon(const QColor& colour, const QString& mark) {
    QPixmap picture(41, 41);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 39, 39);
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(QStringLiteral("Verdana"), 22));
    painter.drawText(picture.rect(), Qt::AlignCenter, mark);
    return picture;
}

QLabel* picture(QWidget* parent, const QRect& place, const QPixmap& pixmap) {
    auto* label = new QLabel(parent);
    label->setGeometry(place);
    label->setPixmap(pixmap);
    return label;
}

QPushButton* button(QWidget* parent, const char* text, const QRect& place) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setGeometry(place);
    // Enter presses the button that has the focus; outside a dialog no button is pressed
    // by Enter otherwise, so the window still has no default button.
    b->setAutoDefault(true);
    return b;
}

QLabel* footer(QWidget* parent, int left, const QColor& colour) {
    auto* label = new QLabel(QStringLiteral("Brenvik Digital"), parent);
    label->move(left, 319);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette look = label->palette();
    look.setColor(QPalette::WindowText, colour);
    label->setPalette(look);
    label->adjustSize();
    return label;
}

}  // namespace

// The work page as the installation and the uninstallation see it.
class TForm1::Page final : public WorkPage {
  public:
    explicit Page(TForm1& form) : form_(form) {}

    void setStatus(const std::string& text) override {
        form_.Label1->setText(QFile::decodeName(text.c_str()));
        form_.Label1->adjustSize();
    }
    void setBar(int position) override { form_.pb1->setValue(position); }
    void pump() override { QCoreApplication::processEvents(); }
    void pause(std::chrono::milliseconds duration) override {
        if (form_.services_.pause) form_.services_.pause(duration);
    }
    void enableNext(const std::string& caption) override {
        form_.Button2->setEnabled(true);
        form_.Button2->setText(QString::fromLatin1(caption.c_str()));
    }
    MessageBox& messageBox() override { return form_.services_.messageBox; }

  private:
    TForm1& form_;
};

TForm1::TForm1(WizardServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), page_(std::make_unique<Page>(*this)) {
    setWindowTitle(QStringLiteral("Setup-Tessaroy 3.00"));
    setFixedSize(514, 367);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(221, 221, 221));
    setPalette(look);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    createControls();
    FormCreate();
}

TForm1::~TForm1() = default;

WorkPage& TForm1::workPage() {
    return *page_;
}

void TForm1::createControls() {
    Image1 = picture(this, QRect(0, 0, 513, 73), banner());
    Bevel1 = new QFrame(this);
    Bevel1->setGeometry(88, 323, 417, 2);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Label1 = new QLabel(this);
    // The status line shows folder names, which may hold anything that looks like markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(64, 168);
    Label1->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13));
    createPictures();
    createButtons();
    createChoices();
    createFolderControls();
    setKeyboardOrder();
}

void TForm1::createPictures() {
    Image2 = picture(this, QRect(40, 96, 41, 41), icon(QColor(0, 128, 128), QStringLiteral("T")));
    Label2 = new QLabel(QStringLiteral("Label2"), this);
    Label2->move(104, 104);
    Label2->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13));
    Label2->adjustSize();
    Label2->hide();
    Label3 = footer(this, 24, Qt::white);
    Label4 = footer(this, 23, QColor(128, 128, 128));
    Image3 = picture(this, QRect(24, 80, 41, 41), icon(QColor(0, 128, 0), QStringLiteral("+")));
    Image3->hide();
    Image4 = picture(this, QRect(24, 248, 41, 41), icon(QColor(160, 0, 0), QStringLiteral("-")));
    Image4->hide();
}

void TForm1::createButtons() {
    Button1 = button(this, "<<Back", QRect(248, 336, 73, 25));
    Button1->setEnabled(false);
    Button2 = button(this, "Next>>", QRect(328, 336, 73, 25));
    Button2->setEnabled(false);
    Button3 = button(this, "Cancel", QRect(408, 336, 73, 25));
    connect(Button1, &QPushButton::clicked, this, [this] { Button2Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

void TForm1::createChoices() {
    rb1 = new QRadioButton(QString::fromLatin1(kAccept), this);
    rb1->setGeometry(24, 272, 481, 33);
    rb2 = new QRadioButton(QString::fromLatin1(kDeclineAtStart), this);
    rb2->setGeometry(24, 296, 473, 25);
    connect(rb1, &QRadioButton::clicked, this, &TForm1::rb1Click);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 88, 497, 177);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control instead of into the licence text.
    Memo1->setTabChangesFocus(true);
    Memo1->setFont(pixelFont(QStringLiteral("Verdana"), 13));
    QPalette look = Memo1->palette();
    look.setColor(QPalette::Base, QColor(0, 128, 128));
    look.setColor(QPalette::Text, QColor(255, 255, 0));
    Memo1->setPalette(look);
    QStringList lines;
    for (const char* line : kLicence) lines << QString::fromLatin1(line);
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::createFolderControls() {
    Button4 = button(this, "Change Path", QRect(392, 136, 81, 25));
    Button4->hide();
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    pb1 = new QProgressBar(this);
    pb1->setGeometry(64, 192, 385, 25);
    pb1->setRange(0, 100);
    pb1->setValue(0);
    pb1->setTextVisible(false);
    pb1->hide();
    Edit1 = new QLineEdit(QFile::decodeName(services_.defaultFolder.c_str()), this);
    Edit1->setGeometry(104, 136, 265, 21);
    Edit1->hide();
}

void TForm1::setKeyboardOrder() {
    QWidget* const order[] = {Button1, Button2, Button3, rb1, rb2, Memo1, Button4, Edit1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void TForm1::placeOnScreen() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.width() / 2 - 260, screen.height() / 2 - 190);
}

void TForm1::FormCreate() {
    placeOnScreen();
    WizardPage = 0;
    InstallDir.clear();
    UninstallDone = false;
    detectInstallation();
}

// A run from the recorded install folder (where the installation put its copy) offers the
// uninstallation straight away.
void TForm1::detectInstallation() {
    Registry& registry = services_.registry;
    if (!registry.keyExists(RegistryRoot::LocalMachine, kProductKey)) return;
    if (auto recorded = registry.readString(RegistryRoot::LocalMachine, kProductKey, "exepath"))
        InstallDir = *recorded;
    const std::string ownFolder = folderPart(services_.exePath);
    // The folder may have been recorded through a link or with "//" in it.
    if (!equalsIgnoringAsciiCase(ownFolder, InstallDir) &&
        !(!ownFolder.empty() && !InstallDir.empty() && sameFileSystemObject(ownFolder, InstallDir)))
        return;
    Edit1->setText(QFile::decodeName(InstallDir.c_str()));
    rb2->setChecked(true);
    Button2->setEnabled(true);
    Button2Click(Button2);
}

void TForm1::rb1Click() {
    if (rb1->isChecked()) Button2->setEnabled(true);
}

void TForm1::Button2Click(QPushButton* sender) {
    if (work_.inside()) return;
    if (sender == Button2)
        ++WizardPage;
    else
        --WizardPage;
    Button1->setEnabled(WizardPage != 0);
    if (WizardPage == 2 && rb2->isChecked()) WizardPage = 3;
    layoutPage();
}

void TForm1::layoutPage() {
    switch (WizardPage) {
        case 0:
            layoutLicencePage();
            break;
        case 1:
            layoutChoicePage();
            break;
        case 2:
            layoutFolderPage();
            break;
        case 3:
            layoutWorkPage();
            break;
        default:
            close();
            break;
    }
}

void TForm1::layoutLicencePage() {
    rb1->show();
    rb1->move(24, 272);
    rb1->setText(QString::fromLatin1(kAccept));
    rb2->show();
    rb2->setText(QString::fromLatin1(kDecline));
    Memo1->show();
    Label1->hide();
    Edit1->hide();
    Button4->hide();
    Image2->hide();
    Image3->hide();
    Image4->hide();
    Button2->setFocus();
}

void TForm1::layoutChoicePage() {
    rb1->show();
    rb1->move(24, 120);
    rb1->setText(QString::fromLatin1(kTextA));
    rb2->show();
    rb2->setText(QString::fromLatin1(kTextB));
    Memo1->hide();
    Label2->hide();
    Label1->hide();
    Edit1->hide();
    Button4->hide();
    Image2->hide();
    Image3->show();
    Image4->show();
}

void TForm1::layoutFolderPage() {
    rb1->hide();
    rb2->hide();
    Memo1->hide();
    Label2->setText(labelText(kTextC));
    Label2->adjustSize();
    Label2->show();
    Label1->hide();
    Edit1->show();
    Button4->show();
    Image2->show();
    Image3->hide();
    Image4->hide();
    Button2->setFocus();
}

void TForm1::showWorkControls(const char* heading) {
    rb1->hide();
    rb2->hide();
    Label2->setText(QString::fromLatin1(heading));
    Label2->adjustSize();
    Label2->show();
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Label1->show();
    Edit1->hide();
    Button4->hide();
    Image2->show();
    Image3->hide();
    Image4->hide();
    pb1->show();
}

void TForm1::layoutWorkPage() {
    if (rb2->isChecked()) {
        showWorkControls(kTextE);
        runWork(&TForm1::dodel, "finish");
        Button2->setFocus();
        return;
    }
    // Without a folder that can be installed into, the wizard stays on the folder page.
    const auto folder = installFolderFromBox();
    if (!folder) {
        WizardPage = 2;
        return;
    }
    InstallDir = *folder;
    showWorkControls(kTextD);
    runWork(&TForm1::docopy, "Finish");
    Button2->setFocus();
}

// The folder box as the folder to install into, ending in "/". "~/" is the home of the user
// the installer runs for. Any other relative path would name a folder below wherever the
// installer happened to be started, so it is refused, as is a line break in the name and a
// folder that another user could change while root writes into it. Nothing when the box is blank or
// the folder refused.
std::optional<std::string> TForm1::installFolderFromBox() {
    std::string folder = trimControls(QFile::encodeName(Edit1->text()).toStdString());
    if (folder.empty()) return std::nullopt;
    if (folder == "~" || folder.starts_with("~/"))
        folder = services_.folders.home + folder.substr(1);
    if (!folder.starts_with('/')) {
        workPage().messageBox().show(kNotAFullPath, services_.appTitle, MessageIcon::Warning);
        return std::nullopt;
    }
    // The records are one line each: a folder with a line break could be written into but
    // never recorded, and so never uninstalled.
    if (folder.find_first_of("\r\n") != std::string::npos) {
        workPage().messageBox().show(kLineBreak, services_.appTitle, MessageIcon::Warning);
        return std::nullopt;
    }
    if (folder.back() == '/') folder.pop_back();
    folder += '/';
    try {
        checkInstallFolder(folder, geteuid() == 0);
    } catch (const InstallError& error) {
        showError(error);
        return std::nullopt;
    }
    return folder;
}

// An error that escapes the work ends it there and leaves the page as it stands, but for the
// button that closes the window: work that stopped short must not leave the user with a page
// where nothing can be pressed.
void TForm1::runWork(void (TForm1::*work)(), const char* finish) {
    const auto scope = work_.enter();
    try {
        (this->*work)();
    } catch (const std::exception& error) {
        showError(error);
    }
    if (!Button2->isEnabled()) workPage().enableNext(finish);
}

// The class library's standard error box: the text, with a full stop when it does not end
// in a character at or below the full stop.
void TForm1::showError(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    workPage().messageBox().show(text, services_.appTitle, MessageIcon::Error);
}

void TForm1::Button4Click() {
    if (!services_.chooseFolder) return;
    if (const auto folder = services_.chooseFolder(this))
        Edit1->setText(QFile::decodeName(folder->c_str()));
}

void TForm1::Button3Click() {
    if (Form2 && !work_.inside()) Form2->exec();
}

void TForm1::FormClose() {
    if (UninstallDone) DeleteMe();
}

// A self-removal that cannot be set up is the error box, and the window closes all the same:
// the installer's file then stays, which is better than a window that cannot be closed.
void TForm1::closeEvent(QCloseEvent* event) {
    try {
        FormClose();
    } catch (const std::exception& error) {
        UninstallDone = false;
        showError(error);
    }
    event->accept();
}

void TForm1::docopy() {
    install(InstallDir, {workPage(), services_.registry, services_.resources, services_.exePath,
                         [this] { makeicon(); }, services_.exeImage, geteuid() == 0});
}

// The user's shortcuts of another installation are replaced, and its uninstallation will
// leave them: the user is told which, so that neither comes as a surprise.
void TForm1::makeicon() {
    const std::string replaced = folderOfReplacedShortcuts(InstallDir, services_.folders);
    makeShortcuts(
        InstallDir, services_.folders,
        [this](const std::string& target, const std::string& name, const std::string& description) {
            MakeLink(target, name, description);
        },
        services_.resources.find("ICON", "MICON"));
    if (replaced.empty()) return;
    workPage().messageBox().show(
        "The shortcuts to Tessaroy in \"" + replaced + "\" now start the one in \"" + InstallDir +
            "\". Uninstalling the one in \"" + replaced + "\" leaves them.",
        services_.appTitle, MessageIcon::Information);
}

void TForm1::MakeLink(const std::string& target, const std::string& name,
                      const std::string& description) {
    makeProgramGroupLink(services_.registry, target, name, description);
}

}  // namespace tessaroy::installer
