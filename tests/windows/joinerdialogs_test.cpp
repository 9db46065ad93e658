#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

#include "joiner/joinerdialogs.h"
#include "windows_fakes.h"

namespace tessaroy {
namespace {

QStringList patternsOf(const QString& filter) {
    const qsizetype open = filter.indexOf('(');
    return filter.mid(open + 1, filter.size() - open - 2).split(' ');
}

bool filterMatches(const QString& filter, const QString& name) {
    for (const QString& p : patternsOf(filter)) {
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                .match(name)
                .hasMatch())
            return true;
    }
    return false;
}

TEST(JoinerDialogsTest, OpenFiltersMatchRegardlessOfCase) {
    const QStringList filters = QtJoinerDialogs::openFilters();
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].startsWith("MPG,MPEG,M2V ("));
    EXPECT_TRUE(filters[1].startsWith("Mp3,Mp2,MP1 ("));
    EXPECT_TRUE(filters[2].startsWith("Dat ("));
    EXPECT_TRUE(filters[3].startsWith("ALL Files ("));
    const struct {
        int filter;
        const char* name;
        bool want;
    } cases[] = {
        {0, "clip.mpg", true},  {0, "CLIP.MPG", true},  {0, "Clip.Mpeg", true},
        {0, "a.m2v", true},     {0, "a.mp3", false},    {0, "a.mpga", false},
        {1, "song.MP3", true},  {1, "song.mp2", true},  {1, "song.Mp1", true},
        {1, "song.mpg", false}, {2, "track.DAT", true}, {2, "track.data", false},
        {3, "notes.txt", true}, {3, "no_dot", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filterMatches(filters[c.filter], c.name), c.want)
            << c.name << " under " << filters[c.filter].toStdString();
    }
}

// Answers the next modal file dialog from the event loop, as a user would.
void answerDialog(std::function<void(QFileDialog&)> answer) {
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog came up";
        answer(*dialog);
    });
}

class JoinerDialogsRunTest : public ::testing::Test {
  protected:
    test::TempHome home;
    test::TempDir dir;
    QtJoinerDialogs dialogs;
};

TEST_F(JoinerDialogsRunTest, OpenDialogStartsInItsFolderAndRemembersTheConfirmedFilter) {
    const std::string song = dir.write("music/song.mp3", "x");
    dialogs.setOpenDialogFolder(dir.folder() + "music/");
    const QStringList filters = QtJoinerDialogs::openFilters();
    QString firstFilter;
    QString firstFolder;
    answerDialog([&](QFileDialog& d) {
        firstFilter = d.selectedNameFilter();
        firstFolder = d.directory().absolutePath();
        d.selectNameFilter(filters[1]);
        d.selectFile(QString::fromStdString(song));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.chooseClipFiles(), std::vector<std::string>{song});
    EXPECT_TRUE(firstFilter.startsWith("MPG,MPEG,M2V")) << firstFilter.toStdString();
    EXPECT_EQ(firstFolder, QString::fromStdString(dir.folder() + "music"));

    QString secondFilter;
    answerDialog([&](QFileDialog& d) {
        secondFilter = d.selectedNameFilter();
        d.reject();
    });
    EXPECT_TRUE(dialogs.chooseClipFiles().empty());
    EXPECT_TRUE(secondFilter.startsWith("Mp3,Mp2,MP1")) << secondFilter.toStdString();
}

TEST_F(JoinerDialogsRunTest, SaveDialogAddsTheDefaultExtensionAndAsksNothing) {
    dialogs.setSaveDefaultExtension("mpeg");
    std::filesystem::create_directories(dir.folder() + "out");
    dir.write("out/exists.mpeg", "old");
    bool confirmOff = false;
    answerDialog([&](QFileDialog& d) {
        confirmOff = d.testOption(QFileDialog::DontConfirmOverwrite);
        d.selectFile(QString::fromStdString(dir.folder() + "out/exists"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.chooseSaveName(), dir.folder() + "out/exists.mpeg");
    EXPECT_TRUE(confirmOff);
}

TEST_F(JoinerDialogsRunTest, FolderBrowserIsTitledAndCancelGivesNothing) {
    QString title;
    answerDialog([&](QFileDialog& d) {
        title = d.windowTitle();
        d.reject();
    });
    EXPECT_EQ(dialogs.BrowseFolder(), "");
    EXPECT_TRUE(title.startsWith("Select  File Folder"));

    std::filesystem::create_directories(dir.folder() + "clips");
    answerDialog([&](QFileDialog& d) {
        d.setDirectory(QString::fromStdString(dir.folder()));
        d.selectFile(QString::fromStdString(dir.folder() + "clips"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.BrowseFolder(), dir.folder() + "clips");
}

}  // namespace
}  // namespace tessaroy
