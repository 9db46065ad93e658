/*
 * Checks the about window's layout, texts and mouse clicks against fixed values. The fixture
 * builds a fresh form for each test, on a fake shell whose opened list records the URLs that
 * clicks ask for, and with a help callback that only counts its runs. A click is therefore judged
 * by what it leaves in that list or counter, and the tests that click show the form first.
 */
#include <gtest/gtest.h>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "joiner/windows/Unit2.h"
#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatbutton.h"
#include "windows_fakes.h"

namespace tessaroy::joiner {
namespace {

// The order of the members matters: form is built last because its initialiser uses shell, and its
// callback writes to helpRuns. It is also destroyed first, while both still exist.
class Form2Test : public ::testing::Test {
  protected:
    test::TempHome home;
    test::FakeShell shell;
    int helpRuns = 0;
    TForm2 form{shell, [this] { ++helpRuns; }, QSize(1024, 768)};
};

TEST_F(Form2Test, PlacedOnceAndLaidOut) {
    // Read before the first show, so the place must already be set when the form has been built.
    EXPECT_EQ(form.pos(), QPoint(322, 239));
    EXPECT_EQ(form.size(), QSize(393, 291));
    EXPECT_EQ(form.windowTitle(), "About ");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Label8->text(), "Tessaroy");
    EXPECT_EQ(form.Label9->text(), "Version  3.0.0(Build 135)");
    EXPECT_EQ(form.Label6->text(), "Web Site:https://brenvik.example/tessaroy/");
    EXPECT_EQ(form.Label7->text(), "Email:support@brenvik.example");
    EXPECT_TRUE(form.Label10->text().startsWith("ICQ  No.:"));
    EXPECT_EQ(form.Label6->pos(), QPoint(136, 56));
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 121, 291));
    EXPECT_EQ(form.FlatButton2->geometry(), QRect(216, 256, 73, 25));
    EXPECT_EQ(form.FlatButton2->toolTip(), "Help Manual");
    EXPECT_FALSE(form.Image1->pixmap().isNull());
    // If showing the form placed it again, the last check would find (322, 239) instead of (10,
    // 20). Hiding and showing once more covers later showings too.
    form.move(10, 20);
    form.show();
    form.hide();
    form.show();
    EXPECT_EQ(form.pos(), QPoint(10, 20)) << "later showings keep the last place";
}

TEST_F(Form2Test, LinesStandInTheirPlacesWithTheHandOnlyWhereTheTableSaysSo) {
    // The first five lines stand 24 pixels apart, from y 8 to y 104; Label12 follows at 152, two
    // steps further down.
    const struct {
        QLabel* label;
        QPoint at;
        bool bold;
        bool hand;
    } lines[] = {
        {form.Label8, {136, 8}, true, false},    {form.Label9, {136, 32}, false, false},
        {form.Label6, {136, 56}, false, true},   {form.Label7, {136, 80}, false, true},
        {form.Label10, {136, 104}, false, true}, {form.Label12, {136, 152}, false, true},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.label->text().toStdString());
        EXPECT_EQ(l.label->pos(), l.at);
        // Compared with the label's own hint and not with numbers, because the width of a text
        // depends on the fonts installed.
        EXPECT_EQ(l.label->size(), l.label->sizeHint()) << "sized to its text";
        EXPECT_EQ(l.label->font().pixelSize(), 13);
        EXPECT_EQ(l.label->font().bold(), l.bold);
        EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(Qt::black));
        // Compares two truth values, so a hand on Label8 or Label9 fails just as a missing one
        // does on the others.
        EXPECT_EQ(l.label->cursor().shape() == Qt::PointingHandCursor, l.hand);
    }
    EXPECT_EQ(form.Image1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form.FlatButton2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form.FlatButton2->text(), "Help");
    EXPECT_EQ(form.Bevel1->geometry(), QRect(128, 176, 257, 2));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(221, 221, 221));
}

TEST_F(Form2Test, PictureAndWebLineOpenTheSameSite) {
    form.show();
    QTest::mouseClick(form.Image1, Qt::LeftButton);
    QTest::mouseClick(form.Label6, Qt::LeftButton);
    // Must stop the test on failure, since the next lines index both entries.
    ASSERT_EQ(shell.opened.size(), 2u);
    EXPECT_EQ(shell.opened[0], QUrl("https://brenvik.example/tessaroy/"));
    EXPECT_EQ(shell.opened[1], shell.opened[0]);
}

TEST_F(Form2Test, EmailLineStartsAMail) {
    form.show();
    QTest::mouseClick(form.Label7, Qt::LeftButton);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], QUrl("mailto:support@brenvik.example"));
    // Label10 shows the hand cursor, yet clicking it must add no second URL, so the count stays at
    // 1.
    QTest::mouseClick(form.Label10, Qt::LeftButton);
    EXPECT_EQ(shell.opened.size(), 1u) << "the messenger line does nothing";
}

TEST_F(Form2Test, HelpButtonRunsTheMainWindowsHelp) {
    form.show();
    QTest::mouseClick(form.FlatButton2, Qt::LeftButton);
    EXPECT_EQ(helpRuns, 1);
}

TEST_F(Form2Test, ShownTwiceIsOneDialogThatDoesNotBlock) {
    QWidget main;
    main.show();
    form.show();
    form.show();
    form.raise();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    int dialogs = 0;
    // Counts visible forms of this type among all top-level windows; main is visible as well but
    // fails the cast.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TForm2*>(w) && w->isVisible()) ++dialogs;
    EXPECT_EQ(dialogs, 1);
}

}  // namespace
}  // namespace tessaroy::joiner
