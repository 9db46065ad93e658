#include "joiner/windows/xvfp.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QTreeView>
#include <filesystem>

#include "joiner/playback/vwindow.h"
#include "joiner/windows/cliplistview.h"
#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatbutton.h"
#include "platform/widgets/flatcombobox.h"
#include "platform/widgets/flathint.h"
#include "platform/widgets/flatprogressbar.h"
#include "platform/widgets/flattitlebar.h"
#include "platform/widgets/qtmessagebox.h"
#include "platform/widgets/vcllook.h"

// The pictures are compiled into this library; naming their initialiser keeps the linker
// from dropping them.
static void initJoinerArt() {
    Q_INIT_RESOURCE(art);
}

namespace tessaroy::joiner {

namespace {

QWidget* makePanel(QWidget* parent, const QRect& place, const QColor& colour) {
    auto* panel = new QWidget(parent);
    panel->setGeometry(place);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, colour);
    panel->setPalette(pal);
    return panel;
}

QPixmap art(const char* name) {
    return QPixmap(QString(":/art/") + name);
}

// A dropped file's name as the file system's bytes. They are taken from the URL's
// percent-escapes: a name that is not UTF-8 would come out of QUrl::toLocalFile with
// U+FFFD in place of its bytes, naming a file that is not there.
std::string localFileBytes(const QUrl& url) {
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
        bytes.prepend("//" + host.toLatin1());
    return bytes.toStdString();
}

std::vector<std::string> localFiles(const QMimeData* mime) {
    std::vector<std::string> names;
    if (!mime || !mime->hasUrls()) return names;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) names.push_back(localFileBytes(url));
    }
    return names;
}

}  // namespace

// The settings' view of the window: its place, the output name and OD1's folder.
class TForm1::SettingsPort final : public SettingsWindow {
  public:
    explicit SettingsPort(TForm1& form) : form_(form) {}
    int top() const override { return place().y(); }
    int left() const override { return place().x(); }
    void moveTop(int top) override { form_.move(form_.x(), top); }
    void moveLeft(int left) override { form_.move(left, form_.y()); }
    std::string outputName() const override { return form_.outputName(); }
    void setOutputName(const std::string& name) override { form_.setOutputName(name); }
    void setOpenDialogFolder(const std::string& folder) override {
        form_.services_.dialogs.setOpenDialogFolder(folder);
    }

  private:
    QPoint place() const {
        return form_.services_.reportsPlace ? form_.pos() : form_.placeAtStart_;
    }

    TForm1& form_;
};

class TForm1::OutputPort final : public OutputNameSource {
  public:
    explicit OutputPort(const TForm1& form) : form_(form) {}
    std::string outputName() const override { return form_.outputName(); }

  private:
    const TForm1& form_;
};

TForm1::TForm1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      services_(std::move(services)),
      reader_(services_.reader),
      commands_(list_, services_.dialogs, reader_, services_.pump),
      settingsPort_(std::make_unique<SettingsPort>(*this)),
      outputPort_(std::make_unique<OutputPort>(*this)) {
    initJoinerArt();
    setObjectName("Form1");
    setWindowTitle("Tessaroy");
    setFixedSize(566, 439);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setFont(layoutFont("MS Sans Serif", 11));
    // The designed place, kept when the settings cannot be read.
    move(46, 103);

    buildTitleBar();
    buildHeader();
    buildLeftColumn();
    buildRightArea();
    buildPopupMenu();
    buildKeyboard();
    engine_ = std::make_unique<JoinEngine>(JoinEngine::Ports{
        list_, *outputPort_, *FpBar1, *Fpbar2, services_.box, services_.pump, services_.io});
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildTitleBar() {
    FlatTitlebar1 = new FlatTitlebar("Tessaroy", this);
    FlatTitlebar1->setGeometry(0, 0, 566, 21);
    FlatTitlebar1->setBackgroundColor(clNavy);
    FlatTitlebar1->setFont(layoutFont("Verdana", 11, true));

    fb11 = new FlatButton("~", FlatTitlebar1);
    fb11->setGeometry(509, 2, 25, 17);
    fb11->setColors({clSilver, vclColor(16316889), vclColor(3669815), vclColor(14540253),
                     vclColor(10918716), vclColor(10918716)});
    connect(fb11, &FlatButton::clicked, this, &TForm1::fb11Click);

    fb10 = new FlatButton("X", FlatTitlebar1);
    fb10->setGeometry(536, 2, 25, 17);
    fb10->setColors({clSilver, vclColor(16316889), vclColor(10870776), vclColor(14540253),
                     vclColor(16719904), vclColor(16719904)});
    connect(fb10, &FlatButton::clicked, this, &TForm1::fb10Click);
}

void TForm1::buildHeader() {
    Panel1 = makePanel(this, {0, 21, 566, 57}, vclColor(12615808));
    Ima1 = new QLabel(Panel1);
    Ima1->setGeometry(0, 0, 566, 57);
    Ima1->setPixmap(art("banner.jpg"));

    const auto spot = [this](const QPoint& at, const QString& hint, void (TForm1::*run)()) {
        auto* s = new ClickSpot(Panel1);
        s->setGeometry(QRect(at, QSize(28, 27)));
        FlatHint::setHint(s, hint);
        connect(s, &ClickSpot::clicked, this, run);
        return s;
    };
    Image1 = spot({405, 11}, "Help?", &TForm1::Help1Click);
    Image2 = spot({439, 29}, "About us", &TForm1::AboutTessaroyjoin1Click);
    Image4 = spot({518, 7}, QString("Go to ") + kWebSite, &TForm1::Image4Click);
}

void TForm1::buildLeftColumn() {
    Panel2 = makePanel(this, {0, 78, 97, 361}, Qt::black);
    const QColor blue = vclColor(13678713);
    const QColor sand = vclColor(10870776);
    const QColor green = vclColor(57600);
    const struct {
        FlatButton** button;
        int top;
        const char* caption;
        QColor face;
        QColor focused;
        const char* glyph;
        void (TForm1::*run)();
    } buttons[] = {
        {&fb1, 2, "Add Movie", blue, green, "addmovie.png", &TForm1::fb1Click},
        {&fb2, 36, "Add Folder", blue, green, "addfolder.png", &TForm1::fb2Click},
        {&fb3, 72, "Move  up    ", blue, sand, "moveup.png", &TForm1::fb3Click},
        {&fb4, 106, "Move down", blue, sand, "movedown.png", &TForm1::fb4Click},
        {&fb5, 142, "Delete", blue, green, "delete.png", &TForm1::fb5Click},
        {&fb6, 176, "Del All", blue, green, "deleteall.png", &TForm1::DeleteAll1Click},
        {&fb7, 248, "Join Now", sand, green, "join.png", &TForm1::fb7Click},
        {&fb9, 288, "Play", sand, green, "play.png", &TForm1::fb9Click},
    };
    for (const auto& b : buttons) {
        auto* button = new FlatButton(b.caption, Panel2);
        button->setGeometry(0, b.top, 97, 35);
        button->setFont(layoutFont("MS Sans Serif", 11));
        button->setColors({b.face, b.focused, b.focused, Qt::black, Qt::white, Qt::black});
        button->setGlyph(art(b.glyph));
        connect(button, &FlatButton::clicked, this, b.run);
        *b.button = button;
    }
    const auto bar = [this](int top, const char* name) {
        auto* b = new FlatProgressBar(Panel2);
        b->setAccessibleName(name);
        b->setGeometry(1, top, 95, 16);
        b->setElementColor(clLime);
        b->setBorderColor(Qt::black);
        return b;
    };
    Fpbar2 = bar(328, "Progress of this movie");
    FpBar1 = bar(344, "Progress of all movies");
}

void TForm1::buildRightArea() {
    Panel3 = makePanel(this, {97, 78, 469, 361}, Qt::black);
    Lv1 = new QTreeView(Panel3);
    Lv1->setGeometry(1, 1, 467, 320);
    Lv1->setFrameShape(QFrame::NoFrame);
    Lv1->setFont(layoutFont("MS Sans Serif", 13));
    Lv1->setRootIsDecorated(false);
    Lv1->setUniformRowHeights(true);
    Lv1->setIconSize({16, 16});
    Lv1->setSelectionMode(QAbstractItemView::SingleSelection);
    Lv1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Lv1->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // A long path keeps its file name in view; the whole of it is the row's hint.
    Lv1->setTextElideMode(Qt::ElideMiddle);
    Lv1->setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette pal = Lv1->palette();
    pal.setColor(QPalette::Base, clWindow);
    // The header's empty part past the one column takes this, not the window's black.
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    Lv1->setPalette(pal);

    model_ = std::make_unique<ClipListModel>(list_, commands_);
    model_->setMarkIcons(QIcon(art("chevron.png")), QIcon(art("check.png")));
    Lv1->setModel(model_.get());
    model_->bindSelection(Lv1->selectionModel());
    Lv1->header()->setStretchLastSection(false);
    Lv1->header()->setSectionsMovable(false);
    Lv1->header()->resizeSection(0, 420);
    buildBottomStrip();
}

void TForm1::buildBottomStrip() {
    Panel4 = makePanel(Panel3, {1, 321, 467, 39}, vclColor(4898177));
    fb8 = new FlatButton("Save As", Panel4);
    fb8->setGeometry(16, 8, 65, 19);
    fb8->setFont(layoutFont("Verdana", 11, true));
    fb8->setColors({vclColor(10870776), vclColor(16316889), vclColor(16316889), vclColor(10485760),
                    Qt::white, Qt::black});
    connect(fb8, &FlatButton::clicked, this, &TForm1::fb8Click);

    Fc1 = new FlatComboBox(Panel4);
    Fc1->setGeometry(88, 6, 369, 22);
    Fc1->setFont(layoutFont("Verdana", 12));
    Fc1->setFieldColor(clWindow);
    Fc1->setArrowColor(clFuchsia);
    Fc1->setArrowBackgroundColor(vclColor(10870776));
}

void TForm1::buildPopupMenu() {
    Pop1 = new QMenu(this);
    const auto item = [this](QMenu* menu, const char* caption, const char* picture,
                             void (TForm1::*run)()) {
        QAction* a = menu->addAction(QIcon(art(picture)), caption);
        connect(a, &QAction::triggered, this, run);
        return a;
    };
    item(Pop1, "Add Movie", "addmovie.png", &TForm1::fb1Click);
    item(Pop1, "Add File Folder", "addfolder.png", &TForm1::fb2Click);
    Pop1->addSeparator();
    item(Pop1, "Move up", "moveup.png", &TForm1::fb3Click);
    item(Pop1, "Move down", "movedown.png", &TForm1::fb4Click);
    Pop1->addSeparator();
    item(Pop1, "Delete Files", "delete.png", &TForm1::fb5Click);
    item(Pop1, "Delete All", "deleteall.png", &TForm1::DeleteAll1Click);
    Pop1->addSeparator();
    QMenu* About1 = Pop1->addMenu(QIcon(art("about.png")), "About");
    item(About1, "Help", "help.png", &TForm1::Help1Click);
    item(About1, "About ", "about.png", &TForm1::AboutTessaroyjoin1Click);
    MergeMovieNow1 = item(Pop1, "Merge Movie Now", "join.png", &TForm1::fb7Click);
    Play1 = item(Pop1, "Play Seclected Movie", "play.png", &TForm1::Play1Click);
    estplay1 = item(Pop1, "Play joined Movie", "play.png", &TForm1::fb9Click);
    connect(Lv1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Pop1->popup(Lv1->viewport()->mapToGlobal(at)); });
}

// Every command has a key, and Tab goes down the left column, through the list and the
// bottom strip, then to the header's spots and the title bar's buttons. Each button says
// what it does and its key to a screen reader and in its hint.
void TForm1::buildKeyboard() {
    const struct {
        QWidget* widget;
        const char* name;
        QKeySequence key;
    } controls[] = {
        {fb1, "Add Movie", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {fb2, "Add Folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {fb3, "Move up", QKeySequence(Qt::CTRL | Qt::Key_Up)},
        {fb4, "Move down", QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {fb5, "Delete", QKeySequence(Qt::Key_Delete)},
        {fb6, "Delete all", {}},
        {fb7, "Join Now", QKeySequence(Qt::CTRL | Qt::Key_J)},
        {fb9, "Play", {}},
        {Lv1, "Movie List", {}},
        {fb8, "Save As", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {Fc1, "Output file", {}},
        {Image1, "Help", QKeySequence(Qt::Key_F1)},
        {Image2, "About us", {}},
        {Image4, "Web site", {}},
        {fb11, "Minimise", {}},
        {fb10, "Close", {}},
    };
    QWidget* previous = nullptr;
    for (const auto& c : controls) {
        c.widget->setAccessibleName(c.name);
        if (qobject_cast<FlatButton*>(c.widget)) {
            const QString key = c.key.toString(QKeySequence::NativeText);
            FlatHint::setHint(c.widget,
                              key.isEmpty() ? c.name : QString("%1 (%2)").arg(c.name, key));
        }
        if (previous) setTabOrder(previous, c.widget);
        previous = c.widget;
    }
    // An editable box is read out by its text field, which would otherwise be named by its
    // text.
    Fc1->lineEdit()->setAccessibleName(Fc1->accessibleName());
    // Left to itself the focus would start on the title bar's first button, "~".
    fb1->setFocus();
    const auto key = [this](const QKeySequence& sequence, QWidget* scope, void (TForm1::*run)()) {
        auto* shortcut = new QShortcut(sequence, scope);
        // Delete belongs to the list alone: in the output-name box it deletes characters.
        if (scope != this) shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, run);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_O), this, &TForm1::fb1Click);
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this, &TForm1::fb2Click);
    key(QKeySequence(Qt::CTRL | Qt::Key_Up), this, &TForm1::fb3Click);
    key(QKeySequence(Qt::CTRL | Qt::Key_Down), this, &TForm1::fb4Click);
    key(QKeySequence(Qt::Key_Delete), Lv1, &TForm1::fb5Click);
    key(QKeySequence(Qt::CTRL | Qt::Key_J), this, &TForm1::fb7Click);
    key(QKeySequence(Qt::CTRL | Qt::Key_S), this, &TForm1::fb8Click);
    key(QKeySequence(Qt::Key_F1), this, &TForm1::Help1Click);
    // The list's menu (it alone holds "Play Seclected Movie") opens from the keyboard, under
    // the current row.
    for (const QKeySequence& menu :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)})
        key(menu, Lv1, &TForm1::popupAtCurrentRow);
    // The row the list moves to (by keys, a move, or a failed join) comes into view.
    connect(Lv1->selectionModel(), &QItemSelectionModel::currentRowChanged, Lv1,
            [this](const QModelIndex& current) {
                if (current.isValid()) Lv1->scrollTo(current);
            });
}

void TForm1::popupAtCurrentRow() {
    const QRect row = Lv1->visualRect(Lv1->currentIndex());
    const QPoint at = row.isValid() ? row.bottomLeft() : QPoint(0, 0);
    Pop1->popup(Lv1->viewport()->mapToGlobal(at));
}

bool platformReportsWindowPlace(const QString& platformName) {
    return !platformName.startsWith(QLatin1String("wayland"));
}

QIcon joinerIcon() {
    initJoinerArt();
    QIcon icon;
    for (const char* size : {"32", "48", "256"})
        icon.addFile(QString(":/art/tessaroy-%1.png").arg(size));
    return icon;
}

QPoint keepOnScreen(const QPoint& at, const QSize& size, const QList<QRect>& screens,
                    const QRect& primary) {
    const QRect window(at, size);
    QRect screen = primary;
    qint64 most = 0;
    for (const QRect& s : screens) {
        const QRect overlap = s.intersected(window);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && area > most) {
            most = area;
            screen = s;
        }
    }
    const int x = std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width()));
    const int y = std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

void TForm1::keepOnScreen() {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    move(tessaroy::joiner::keepOnScreen(pos(), frameGeometry().size(), screens,
                                        primary->availableGeometry()));
}

void TForm1::FormCreate() {
    setAcceptDrops(true);
    loadSettings(*settingsPort_, commands_.LastOpenFolder, services_.env, services_.box);
    // The place saved may lie on a screen that is gone, or off a smaller or scaled one.
    keepOnScreen();
    placeAtStart_ = pos();
    // Queued: while the signal runs, the screen going away is still among the screens.
    connect(
        qGuiApp, &QGuiApplication::screenRemoved, this, [this] { keepOnScreen(); },
        Qt::QueuedConnection);
}

void TForm1::FormClose() {
    saveSettings(*settingsPort_, commands_.LastOpenFolder, services_.env, services_.box);
}

std::string TForm1::outputName() const {
    const QString text = Fc1->currentText();
    // Unchanged text keeps the name's own bytes, which need not survive a trip through
    // display text.
    if (text == displayText(outputBytes_)) return outputBytes_;
    return QFile::encodeName(text).toStdString();
}

void TForm1::setOutputName(const std::string& name) {
    outputBytes_ = name;
    Fc1->setEditText(displayText(name));
}

// A join and a folder scan process messages, so the window can be asked to close in the
// middle of them: the close then stops the work and happens once the work has returned.
template <typename Work>
void TForm1::runLongWork(Work work) {
    const auto scope = longWork_.enter();
    work();
}

void TForm1::fb1Click() {
    commands_.fb1Click();
}

void TForm1::fb2Click() {
    runLongWork([this] { commands_.fb2Click(); });
}

void TForm1::fb3Click() {
    commands_.fb3Click();
}

void TForm1::fb4Click() {
    commands_.fb4Click();
}

void TForm1::fb5Click() {
    commands_.fb5Click();
}

void TForm1::DeleteAll1Click() {
    commands_.DeleteAll1Click();
}

// A failed join selects the row that failed (the engine does, before its box) and the list
// scrolls to it.
void TForm1::fb7Click() {
    runLongWork([this] { engine_->fb7Click(); });
}

void TForm1::fb8Click() {
    const std::string name = services_.dialogs.chooseSaveName();
    if (name.empty()) return;
    setOutputName(name);
    Fc1->addItem(displayText(name));
}

void TForm1::setVideoWindow(TForm3* video) {
    video_ = video;
}

// No check of the name: an empty box or a file not joined yet still reaches the video
// window's play command, which deals with it.
void TForm1::fb9Click() {
    if (video_) PlayJoined(*video_, outputName());
}

void TForm1::Play1Click() {
    const auto selected = list_.firstSelected();
    if (!selected || !video_) return;
    PlaySelected(*video_, list_.path(*selected));
}

// The wizard puts the help file beside the joiner, and so does the build; `cmake --install`
// and the package put it with the other shared files.
std::string TForm1::helpFile() const {
    for (const std::string& folder :
         {services_.env.exeFolder, services_.env.exeFolder + kInstalledHelpFolder}) {
        const std::string path = std::filesystem::path(folder + kHelpFileName).lexically_normal();
        if (QFileInfo(QFile::decodeName(path.c_str())).isFile()) return path;
    }
    return {};
}

// A missing help file is told in a box: the desktop would show nothing, or an error of its
// own that does not say what is missing.
void TForm1::Help1Click() {
    const std::string path = helpFile();
    if (path.empty()) {
        services_.box.show(
            "The help file " + services_.env.exeFolder + kHelpFileName + " was not found.", "Help",
            MessageIcon::Warning);
        return;
    }
    services_.shell.open(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

void TForm1::AboutTessaroyjoin1Click() {
    if (!about_) return;
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void TForm1::Image4Click() {
    services_.shell.open(QUrl(kWebSite));
}

// The whole program goes to the taskbar: the other windows that are open go down with the
// main window and come back, where they were, when it is restored.
void TForm1::fb11Click() {
    minimisedWithMe_.clear();
    for (QWidget* w : {about_.data(), static_cast<QWidget*>(video_.data())}) {
        if (!w || !w->isVisible() || w->isMinimized()) continue;
        minimisedWithMe_.emplace_back(w);
        w->showMinimized();
    }
    showMinimized();
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || isMinimized()) return;
    for (const QPointer<QWidget>& w : minimisedWithMe_) {
        if (w && w->isVisible()) w->showNormal();
    }
    minimisedWithMe_.clear();
}

void TForm1::fb10Click() {
    close();
}

void TForm1::WMDROPFILES(const std::vector<std::string>& names) {
    commands_.WMDROPFILES(names);
}

std::vector<std::string> TForm1::addStartNames(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    runLongWork([&] { missing = commands_.addStartNames(names); });
    return missing;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (longWork_.inside()) {
        engine_->abandon();
        reader_.stop();
        longWork_.afterwards([this] { close(); });
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    emit closed();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::vector<std::string> names = localFiles(event->mimeData());
    if (names.empty()) return;
    event->acceptProposedAction();
    WMDROPFILES(names);
}

}  // namespace tessaroy::joiner
