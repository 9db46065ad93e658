#include "joiner/windows/joinerdialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <algorithm>

#include "platform/core/naturalorder.h"
#include "platform/widgets/qtmessagebox.h"

namespace tessaroy::joiner {

namespace {

// "mpg" -> "*.[mM][pP][gG]": the file system's names are case sensitive, the filters are not.
// Brackets rather than a case-blind match, so that native dialogs and portals, whose globs
// are case sensitive, match the same names as Qt's own.
QString anyCase(const QString& extension) {
    QString pattern = "*.";
    for (const QChar c : extension) {
        if (c.isLetter())
            pattern += QString("[%1%2]").arg(c.toLower(), c.toUpper());
        else
            pattern += c;
    }
    return pattern;
}

QString filter(const QString& title, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << anyCase(e);
    return QString("%1 (%2)").arg(title, patterns.join(' '));
}

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

int compareValues(const auto& a, const auto& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The order of a file manager: folders first, then by the sorted column, then by name with
// letter case aside and numbers by value. Qt's own sorting takes the numbers' values only
// where the system's collation offers it, and elsewhere lists "MVI_10" before "MVI_2".
class FileManagerOrder final : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const auto& files = static_cast<const QFileSystemModel&>(*sourceModel());
        const bool leftFolder = files.isDir(left);
        if (leftFolder != files.isDir(right)) return leftFolder;
        if (const int cmp = compareColumn(files, left, right)) return cmp < 0;
        return naturalLess(QFile::encodeName(files.fileName(left)).toStdString(),
                           QFile::encodeName(files.fileName(right)).toStdString());
    }

  private:
    // The columns of the detail view: name, size, type, date modified.
    static int compareColumn(const QFileSystemModel& files, const QModelIndex& left,
                             const QModelIndex& right) {
        switch (left.column()) {
            case 1:
                return compareValues(files.size(left), files.size(right));
            case 2:
                return naturalCompare(files.type(left).toStdString(),
                                      files.type(right).toStdString());
            case 3:
                return compareValues(files.lastModified(left), files.lastModified(right));
            default:
                return 0;
        }
    }
};

// A native dialog or portal lists in its own order and keeps no proxy; Qt's own dialog
// takes this one.
void listInFileManagerOrder(QFileDialog& dialog) {
    dialog.setProxyModel(new FileManagerOrder(&dialog));
}

// The index of the filter the dialog gives as selected: Qt's own dialog gives only the
// caption that it shows, a native one the whole filter.
int filterIndex(const QStringList& filters, const QString& selected) {
    for (int i = 0; i < filters.size(); ++i) {
        const QString& f = filters.at(i);
        if (selected == f || selected == f.left(f.indexOf(" ("))) return i;
    }
    return 0;
}

std::vector<std::string> inFileManagerOrder(const QStringList& paths) {
    std::vector<std::string> chosen;
    for (const QString& p : paths) chosen.push_back(toBytes(p));
    std::sort(chosen.begin(), chosen.end(),
              [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
    return chosen;
}

}  // namespace

QStringList QtJoinerDialogs::openFilters() {
    QStringList filters;
    for (const ClipKind& kind : clipKinds()) {
        QStringList extensions;
        for (const std::string_view e : kind.extensions) extensions << latin1(e);
        filters << filter(latin1(kind.title), extensions);
    }
    // "*.*" on Windows also matches names without a dot; "*" is the same here.
    filters << QString("ALL Files (*)");
    return filters;
}

std::vector<std::string> QtJoinerDialogs::chooseClipFiles() {
    QFileDialog dialog(owner_.data());
    listInFileManagerOrder(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = openFilters();
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.at(openFilter_));
    dialog.setDirectory(startFolder({&openFolder_}));
    if (dialog.exec() != QDialog::Accepted) return {};
    openFilter_ = filterIndex(filters, dialog.selectedNameFilter());
    return inFileManagerOrder(dialog.selectedFiles());
}

std::string QtJoinerDialogs::BrowseFolder() {
    QFileDialog dialog(owner_.data(), QStringLiteral("Select  File Folder"));
    listInFileManagerOrder(dialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(startFolder({&browsed_, &openFolder_}));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    browsed_ = toBytes(dialog.selectedFiles().constFirst());
    return browsed_;
}

// A dialog opens in the first of the candidates that is a folder whose name survives the
// trip through display text, else in the home folder (not the root of the file system).
QString QtJoinerDialogs::startFolder(const std::vector<const std::string*>& candidates) const {
    for (const std::string* folder : candidates) {
        const QString f = displayText(*folder);
        if (!folder->empty() && QFileInfo(f).isDir() && toBytes(f) == *folder) return f;
    }
    return QDir::homePath();
}

// No question before an existing file: the output is the name the user chose, and the join
// replaces it.
std::string QtJoinerDialogs::chooseSaveName() {
    QFileDialog dialog(owner_.data());
    listInFileManagerOrder(dialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(displayText(saveExtension_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return toBytes(dialog.selectedFiles().constFirst());
}

}  // namespace tessaroy::joiner
