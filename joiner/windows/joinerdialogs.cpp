#include "joiner/windows/joinerdialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "joiner/windows/openclipsdialog.h"
#include "platform/widgets/qtmessagebox.h"

namespace tessaroy {

namespace {

// "mpg" -> "*.[mM][pP][gG]": the file system's names are case sensitive, the filters are not.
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

std::vector<FileType> QtJoinerDialogs::openFileTypes() {
    std::vector<FileType> types;
    for (const ClipKind& kind : clipKinds())
        types.push_back({latin1(kind.title), {kind.extensions.begin(), kind.extensions.end()}});
    types.push_back({QStringLiteral("ALL Files"), {}});
    return types;
}

// OD1 is our own dialog rather than Qt's: Qt's folder listings leave out every name that
// is not UTF-8, and such a clip could then not be added at all.
std::vector<std::string> QtJoinerDialogs::chooseClipFiles() {
    OpenClipsDialog dialog(owner_.data());
    dialog.setFileTypes(openFileTypes());
    dialog.selectFileType(openFilter_);
    if (!openFolder_.empty()) dialog.setFolder(openFolder_);
    if (dialog.exec() != QDialog::Accepted) return {};
    openFilter_ = dialog.selectedFileType();
    return dialog.selectedFiles();
}

std::string QtJoinerDialogs::BrowseFolder() {
    QFileDialog dialog(owner_.data(), QStringLiteral("Select  File Folder"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(browseStart());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().constFirst();
    browsed_ = toBytes(chosen);
    return browsed_;
}

// The browser opens where the user was last: the folder it last gave, else the open
// dialog's folder, else the home folder (not the root of the file system).
QString QtJoinerDialogs::browseStart() const {
    for (const std::string* folder : {&browsed_, &openFolder_}) {
        const QString f = displayText(*folder);
        if (!folder->empty() && QFileInfo(f).isDir() && toBytes(f) == *folder) return f;
    }
    return QDir::homePath();
}

std::string QtJoinerDialogs::chooseSaveName() {
    QFileDialog dialog(owner_.data());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(displayText(saveExtension_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return toBytes(dialog.selectedFiles().constFirst());
}

}  // namespace tessaroy
