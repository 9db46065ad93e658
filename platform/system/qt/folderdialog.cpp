/*
 * Runs a modal folder chooser that starts at the given folder and returns the choice as a path in
 * the file system's 8-bit encoding, or nothing on cancel.
 */
#include "platform/system/qt/folderdialog.h"

#include <QFile>
#include <QFileDialog>

namespace tessaroy {

std::optional<std::string> browseForFolder(QWidget* owner, const std::string& desktop,
                                           const std::string& instruction) {
    QFileDialog dialog(owner, QString::fromLocal8Bit(instruction.c_str()),
                       QFile::decodeName(desktop.c_str()));
    dialog.setFileMode(QFileDialog::Directory);
    // Read-only is what takes the new-folder button away.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // cleanPath works on the text alone: "/a/b/../c/" comes back as "/a/c".
    return QFile::encodeName(QDir::cleanPath(chosen.front())).toStdString();
}

}  // namespace tessaroy
