/*
 * Lets a user browse folders and pick existing files whose names are kept as raw bytes, decoding
 * them only for display. A list model reads one folder at a time, and the dialog shows it and
 * steers it through the folder box, the up button, the type box and the list's keys. The selection
 * is copied into the name box as text, and a remembered copy of that text tells whether the user
 * has edited it since. Opening then takes either the selected rows' own bytes or the typed text.
 * Whichever way is taken, a lone folder is entered, while files fill the result before the dialog
 * is accepted.
 */
#include "joiner/windows/openclipsdialog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "platform/widgets/qtmessagebox.h"

namespace tessaroy {

namespace {

// Changes A to Z alone and ignores the locale, so bytes of a name outside ASCII pass through
// untouched.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal reads as many bytes of b as a has.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// stat follows links, so a link to a folder counts as one and a dangling link does not.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The folder with one "/" at its end.
std::string asFolder(std::string path) {
    // An empty path becomes "/", and "/a" becomes "/a/". Callers append names to the result
    // directly, so they rely on this slash.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// "/a/b/" -> "/a/"; the root stays itself.
std::string parentOf(const std::string& folder) {
    if (folder.size() <= 1) return "/";
    // The search starts just before the closing slash. For "/a/b/" (size 5) it starts at index 3
    // and finds the slash at 2, so the first 3 characters, "/a/", remain.
    const auto slash = folder.rfind('/', folder.size() - 2);
    return slash == std::string::npos ? "/" : folder.substr(0, slash + 1);
}

std::string bytesOf(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

std::string currentFolder() {
    // With a null buffer getcwd allocates the result itself, hence the release with free. If it
    // fails, the root is used.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return asFolder(cwd ? cwd.get() : "/");
}

// A name the user typed, with quotes around each of several names, as file dialogs write
// them: "a.mpg" "b.mpg". Without quotes the whole text is one name.
QStringList typedNames(const QString& text) {
    const QString t = text.trimmed();
    if (!t.startsWith('"')) return {t};
    QStringList names;
    // Splitting "a.mpg" "b.mpg" at the quotes gives a.mpg, a blank and b.mpg; the blank between
    // the names is dropped below.
    for (const QString& part : t.split('"', Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty()) names << part;
    }
    return names;
}

}  // namespace

ByteFolderModel::ByteFolderModel(QObject* parent) : QAbstractListModel(parent) {
    const QFileIconProvider icons;
    folderIcon_ = icons.icon(QAbstractFileIconProvider::Folder);
    fileIcon_ = icons.icon(QAbstractFileIconProvider::File);
}

bool ByteFolderModel::setFolder(const std::string& folder) {
    const std::string f = asFolder(folder);
    // Checked before folder_ is assigned, so a refused path leaves the current folder and its list
    // as they were.
    if (!isFolder(f)) return false;
    folder_ = f;
    reload();
    return true;
}

void ByteFolderModel::setExtensions(std::vector<std::string> extensions) {
    extensions_ = std::move(extensions);
    reload();
}

bool ByteFolderModel::shows(const std::string& name) const {
    if (extensions_.empty()) return true;
    // The last dot counts: "a.b.mpg" has the extension "mpg". A name without a dot is hidden as
    // soon as the type lists any extension.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot + 1);
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const std::string& e) { return sameIgnoringCase(e, ext); });
}

void ByteFolderModel::reload() {
    // The reset makes the view drop its selection and indexes, so row numbers taken before a
    // reload must not be used after it. The selection model sends no selectionChanged for this,
    // and the name box therefore keeps its text.
    beginResetModel();
    items_.clear();
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name.empty() || name.front() == '.') continue;
            // A link to a folder is a folder to go into here, as in every file dialog.
            const bool folder =
                d->d_type == DT_DIR ||
                ((d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) && isFolder(folder_ + name));
            // Folders skip the type's filter; otherwise they would vanish from the list and could
            // not be entered.
            if (folder || shows(name)) items_.push_back({name, folder});
        }
        ::closedir(dir);
    }
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        if (a.folder != b.folder) return a.folder;
        const int byText = QFile::decodeName(a.name.c_str())
                               .compare(QFile::decodeName(b.name.c_str()), Qt::CaseInsensitive);
        // Names equal but for case, or decoded to the same text, are ordered by their bytes, which
        // keeps the order definite: "A.mpg" comes before "a.mpg".
        return byText != 0 ? byText < 0 : a.name < b.name;
    });
    endResetModel();
}

int ByteFolderModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children, so a valid parent has none to count.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ByteFolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Item& it = item(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return displayText(it.name);
        case Qt::DecorationRole:
            return it.folder ? folderIcon_ : fileIcon_;
        default:
            return {};
    }
}

OpenClipsDialog::OpenClipsDialog(QWidget* owner)
    : QDialog(owner),
      model_(new ByteFolderModel(this)),
      lookIn_(new QLineEdit(this)),
      up_(new QToolButton(this)),
      view_(new QListView(this)),
      name_(new QLineEdit(this)),
      types_(new QComboBox(this)),
      open_(new QPushButton(tr("&Open"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(tr("Open"));
    setSizeGripEnabled(true);
    resize(620, 420);

    up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up_->setToolTip(tr("Parent folder (Backspace)"));
    up_->setAccessibleName(tr("Parent folder"));
    view_->setModel(model_);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setUniformItemSizes(true);
    // Lets eventFilter see the list's keys before the list does.
    view_->installEventFilter(this);
    view_->setAccessibleName(tr("Files"));
    open_->setDefault(true);

    auto* grid = new QGridLayout(this);
    auto* lookInLabel = new QLabel(tr("Look &in:"), this);
    lookInLabel->setBuddy(lookIn_);
    auto* nameLabel = new QLabel(tr("File &name:"), this);
    nameLabel->setBuddy(name_);
    auto* typesLabel = new QLabel(tr("Files of &type:"), this);
    typesLabel->setBuddy(types_);
    auto* top = new QHBoxLayout;
    top->addWidget(lookIn_, 1);
    top->addWidget(up_);
    grid->addWidget(lookInLabel, 0, 0);
    grid->addLayout(top, 0, 1, 1, 2);
    grid->addWidget(view_, 1, 0, 1, 3);
    grid->addWidget(nameLabel, 2, 0);
    grid->addWidget(name_, 2, 1);
    grid->addWidget(open_, 2, 2);
    grid->addWidget(typesLabel, 3, 0);
    grid->addWidget(types_, 3, 1);
    grid->addWidget(cancel_, 3, 2);
    setTabOrder(lookIn_, up_);
    setTabOrder(up_, view_);
    setTabOrder(view_, name_);
    setTabOrder(name_, open_);
    setTabOrder(open_, types_);
    setTabOrder(types_, cancel_);

    connect(up_, &QToolButton::clicked, this, &OpenClipsDialog::goUp);
    connect(open_, &QPushButton::clicked, this, &OpenClipsDialog::openChosen);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(view_, &QListView::doubleClicked, this, &OpenClipsDialog::activated);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would stay on the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OpenClipsDialog::selectionToName);
    connect(lookIn_, &QLineEdit::returnPressed, this, [this] {
        // A refused path is replaced by the folder still shown, so the box and the list agree.
        if (!setFolder(bytesOf(lookIn_->text()))) lookIn_->setText(displayText(folder()));
    });
    connect(types_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(fileTypes_.size()))
            model_->setExtensions(fileTypes_[static_cast<std::size_t>(index)].extensions);
    });
    setFolder(currentFolder());
    name_->setFocus();
}

void OpenClipsDialog::setFileTypes(const std::vector<FileType>& types) {
    fileTypes_ = types;
    // Clearing and refilling the box changes its current index, and each change would read the
    // folder again. The signals are held back and selectFileType applies the first type once.
    const QSignalBlocker quiet(types_);
    types_->clear();
    for (const FileType& t : types) types_->addItem(t.caption);
    selectFileType(0);
}

void OpenClipsDialog::selectFileType(int index) {
    if (index < 0 || index >= static_cast<int>(fileTypes_.size())) return;
    types_->setCurrentIndex(index);
    // Needed although the box has a handler for this: setCurrentIndex sends nothing when the index
    // is already current or signals are blocked, as they are during setFileTypes.
    model_->setExtensions(fileTypes_[static_cast<std::size_t>(index)].extensions);
}

int OpenClipsDialog::selectedFileType() const {
    return types_->currentIndex();
}

bool OpenClipsDialog::setFolder(const std::string& folder) {
    if (!model_->setFolder(folder)) return false;
    lookIn_->setText(displayText(model_->folder()));
    // The old text would otherwise be resolved against the new folder. Both strings are cleared
    // together so that the box does not count as edited.
    name_->clear();
    nameFromSelection_.clear();
    return true;
}

std::vector<int> OpenClipsDialog::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedIndexes()) rows.push_back(i.row());
    // The selection model promises no order, so sorting is what gives the files in list order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The name box shows the chosen files, as a file dialog's does; a folder alone shows too,
// so that Open goes into it.
void OpenClipsDialog::selectionToName() {
    const std::vector<int> rows = selectedRows();
    QStringList names;
    for (const int row : rows) {
        const auto& it = model_->item(row);
        // Folders are left out of a mixed selection: a folder with a.mpg and b.mpg shows just the
        // two files, quoted.
        if (!it.folder || rows.size() == 1) names << displayText(it.name);
    }
    QString text;
    if (names.size() == 1) {
        text = names.front();
    } else {
        for (const QString& n : names) text += (text.isEmpty() ? "\"" : " \"") + n + "\"";
    }
    name_->setText(text);
    // openChosen compares the box with this copy to detect typing.
    nameFromSelection_ = text;
}

void OpenClipsDialog::openChosen() {
    const std::vector<int> rows = selectedRows();
    // Unedited text leads to the rows' own bytes, since a name that is not valid UTF-8 may not
    // survive decoding and encoding. Without selected rows, as after a change of type, the text is
    // all there is to go by.
    if (name_->text() != nameFromSelection_ || rows.empty()) {
        openTyped(name_->text());
        return;
    }
    if (rows.size() == 1 && model_->item(rows.front()).folder) {
        setFolder(folder() + model_->item(rows.front()).name);
        return;
    }
    chosen_.clear();
    for (const int row : rows) {
        const auto& it = model_->item(row);
        if (!it.folder) chosen_.push_back(folder() + it.name);
    }
    // When several folders and no file are selected, nothing is chosen and the dialog stays open.
    if (!chosen_.empty()) accept();
}

// Names typed into the name box: relative to the folder shown, or full paths. A folder
// is gone into; files are chosen when every one of them exists.
void OpenClipsDialog::openTyped(const QString& typed) {
    const QStringList names = typedNames(typed);
    if (names.isEmpty() || names.front().isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& n : names) {
        const std::string bytes = bytesOf(n);
        // In "/v/", a.mpg becomes "/v/a.mpg", while "/x/a.mpg" is kept as typed.
        paths.push_back(!bytes.empty() && bytes.front() == '/' ? bytes : folder() + bytes);
    }
    if (paths.size() == 1 && isFolder(paths.front())) {
        setFolder(paths.front());
        return;
    }
    // One missing name holds back the whole set; the text is selected so that it can be typed
    // over.
    if (!std::all_of(paths.begin(), paths.end(), exists)) {
        name_->selectAll();
        return;
    }
    chosen_ = paths;
    accept();
}

void OpenClipsDialog::activated(const QModelIndex& index) {
    if (!index.isValid()) return;
    const auto& it = model_->item(index.row());
    if (it.folder) {
        // The path is built as a new string before the call, because the reload empties the list
        // that "it" refers to.
        setFolder(folder() + it.name);
        return;
    }
    // A double click takes this file alone, whatever the name box says.
    chosen_ = {folder() + it.name};
    accept();
}

void OpenClipsDialog::goUp() {
    setFolder(parentOf(folder()));
}

// Only the list is watched, so Backspace still deletes characters in the text boxes. Returning
// true keeps a handled key from the list and from the dialog's default button, which could act on
// it again.
bool OpenClipsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace) {
            goUp();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openChosen();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tessaroy
