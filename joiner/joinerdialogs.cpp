/*
 * Runs the joiner's file dialogs with Qt's own widgets and returns the picks as byte strings in
 * the encoding Qt uses for file names. A cancelled dialog gives an empty result. The open dialog's
 * filter is remembered by index, so the next call starts on the filter last accepted.
 */
#include "joiner/joinerdialogs.h"

#include <QFile>
#include <QFileDialog>

#include "platform/qtmessagebox.h"

namespace tessaroy {

namespace {

// "mpg" -> "*.[mM][pP][gG]": the file system's names are case sensitive, the filters are not.
QString anyCase(const QString& extension) {
    QString pattern = "*.";
    for (const QChar c : extension) {
        // Digits have no case and are kept as they are: "mp3" becomes "*.[mM][pP]3".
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

// The dialog hides the patterns, and then names its selected filter by the title alone.
int filterIndex(const QStringList& filters, const QString& selected) {
    for (int i = 0; i < filters.size(); ++i) {
        // The " (" makes the whole title match: "Dat" finds "Dat (*.[dD][aA][tT])" but would not
        // find a filter titled "Data".
        if (filters[i] == selected || filters[i].startsWith(selected + " (")) return i;
    }
    // An unmatched name falls back to the first filter, so the result stays a valid index for a
    // list that is not empty.
    return 0;
}

std::string toBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

QStringList QtJoinerDialogs::openFilters() {
    return {
        filter("MPG,MPEG,M2V", {"mpg", "mpeg", "m2v"}),
        filter("Mp3,Mp2,MP1", {"mp3", "mp2", "mp1"}),
        filter("Dat", {"dat"}),
        // "*.*" on Windows also matches names without a dot; "*" is the same here.
        QString("ALL Files (*)"),
    };
}

std::vector<std::string> QtJoinerDialogs::chooseClipFiles() {
    QFileDialog dialog(owner_.data());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = openFilters();
    dialog.setNameFilters(filters);
    // openFilter_ must be an index into openFilters(), since at() requires one in range.
    dialog.selectNameFilter(filters.at(openFilter_));
    if (!openFolder_.empty()) dialog.setDirectory(displayText(openFolder_));
    if (dialog.exec() != QDialog::Accepted) return {};
    // Reached only after an accepted dialog; cancelling keeps the earlier filter.
    openFilter_ = filterIndex(filters, dialog.selectedNameFilter());
    std::vector<std::string> chosen;
    for (const QString& f : dialog.selectedFiles()) chosen.push_back(toBytes(f));
    return chosen;
}

std::string QtJoinerDialogs::BrowseFolder() {
    QFileDialog dialog(owner_.data(), QStringLiteral("Select  File Folder"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(QStringLiteral("/"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return toBytes(dialog.selectedFiles().constFirst());
}

std::string QtJoinerDialogs::chooseSaveName() {
    QFileDialog dialog(owner_.data());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file's name is returned without asking the user about overwriting.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added to a name typed without a suffix: with "mpg", "film" comes back as "film.mpg".
    dialog.setDefaultSuffix(displayText(saveExtension_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return toBytes(dialog.selectedFiles().constFirst());
}

}  // namespace tessaroy
