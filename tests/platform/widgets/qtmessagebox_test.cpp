/*
 * Shows real message boxes and answers them from a timer, then compares what the box held while it
 * was open with what was asked for.
 */
#include "platform/widgets/qtmessagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tessaroy {
namespace {

struct SeenBox {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Shows the box and answers it from the event loop that its modal run starts.
SeenBox showAndAnswer(const std::string& text, const std::string& title, MessageIcon icon) {
    SeenBox seen;
    // Armed before show(), which blocks until the box is answered; a timer set afterwards would
    // come too late.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // On failure this leaves only the lambda, and the caller gets a SeenBox with its default
        // values.
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(), box->text(), box->textFormat(), box->icon(),
                int(box->buttons().size())};
        // Ends the modal run, so the values have to be copied before it.
        box->button(QMessageBox::Ok)->click();
    });
    QtMessageBox().show(text, title, icon);
    return seen;
}

TEST(QtMessageBox, ShowsTheTextAsItStandsWithOneOkButton) {
    // The tags check that file names are not taken for markup: they must stay in the text, and the
    // format must be plain.
    const SeenBox seen = showAndAnswer("Cannot create file \"/opt/<b>x</b>/a.exe\".", "Tessaroy",
                                       MessageIcon::Error);
    EXPECT_EQ(seen.title, "Tessaroy");
    EXPECT_EQ(seen.text, "Cannot create file \"/opt/<b>x</b>/a.exe\".");
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, 1);
}

TEST(QtMessageBox, IconsFollowTheirKinds) {
    const std::pair<MessageIcon, QMessageBox::Icon> cases[] = {
        {MessageIcon::None, QMessageBox::NoIcon},
        {MessageIcon::Warning, QMessageBox::Warning},
        {MessageIcon::Information, QMessageBox::Information},
    };
    for (const auto& [ours, qt] : cases) EXPECT_EQ(showAndAnswer("t", "Error", ours).icon, qt);
}

}  // namespace
}  // namespace tessaroy
