/*
 * Shows a message as a modal Qt box: the icon is mapped to Qt's own, title and text become
 * QStrings, and exec() holds the caller until the box is closed.
 */
#include "platform/widgets/qtmessagebox.h"

#include <QFile>
#include <QMessageBox>

namespace tessaroy {

namespace {

QMessageBox::Icon toQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QString displayText(const std::string& bytes) {
    // fromRawData wraps the caller's bytes without copying them; decodeName builds a string of its
    // own, so `bytes` need not outlive the call.
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

void QtMessageBox::show(const std::string& text, const std::string& title, MessageIcon icon) {
    QMessageBox box(toQtIcon(icon), displayText(title), displayText(text), QMessageBox::Ok,
                    parent_.data());
    box.setObjectName("tessaroyMessageBox");
    // Texts carry file names, which may hold anything that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace tessaroy
