/*
 * Runs the open, save and folder dialogs of QtJoinerDialogs for real and checks the file types
 * that the open dialog offers. A modal dialog blocks its caller, so a test first queues an answer
 * on a zero-delay timer and then calls the dialog, whose event loop fires the timer. The answer
 * has to close the dialog, or the call would not return. The calls in one test share one
 * QtJoinerDialogs, so a folder or type kept from one call shows in the next.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "joiner/windows/joinerdialogs.h"
#include "joiner/windows/openclipsdialog.h"
#include "windows_fakes.h"

namespace tessaroy {
namespace {

// Takes what lies between the first "(" and the last character, which must be the ")". For "Dat
// (*.dat)" the bracket is at 4 and the size is 11, so mid(5, 5) gives "*.dat".
QStringList patternsOf(const QString& filter) {
    const qsizetype open = filter.indexOf('(');
    return filter.mid(open + 1, filter.size() - open - 2).split(' ');
}

bool filterMatches(const QString& filter, const QString& name) {
    for (const QString& p : patternsOf(filter)) {
        // The converted pattern is anchored, so it must fit the whole name, and the match minds
        // case; upper and lower case have to be covered by the filter's own patterns.
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                .match(name)
                .hasMatch())
            return true;
    }
    return false;
}

// The dialog's types are the clip kinds of the list, and then every file.
TEST(JoinerDialogsTest, OpenFileTypesAreTheClipKinds) {
    const std::vector<FileType> types = QtJoinerDialogs::openFileTypes();
    ASSERT_EQ(types.size(), clipKinds().size() + 1);
    for (std::size_t i = 0; i < clipKinds().size(); ++i) {
        EXPECT_EQ(types[i].caption.toStdString(), clipKinds()[i].title);
        EXPECT_EQ(types[i].extensions, std::vector<std::string>(clipKinds()[i].extensions.begin(),
                                                                clipKinds()[i].extensions.end()));
    }
    EXPECT_EQ(types.back().caption, "ALL Files");
    EXPECT_TRUE(types.back().extensions.empty());
}

TEST(JoinerDialogsTest, OpenFiltersMatchRegardlessOfCase) {
    const QStringList filters = QtJoinerDialogs::openFilters();
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].startsWith("MPG,MPEG,M2V ("));
    EXPECT_TRUE(filters[1].startsWith("Mp3,Mp2,MP1 ("));
    EXPECT_TRUE(filters[2].startsWith("Dat ("));
    EXPECT_TRUE(filters[3].startsWith("ALL Files ("));
    // The near misses "a.mpga" and "track.data" run one letter past a listed extension. "no_dot"
    // needs a last filter that does not ask for a dot, as "*.*" would here.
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
    // The answer is copied into the timer's lambda because this function returns before the timer
    // fires. What the answer itself captures by reference must live until the dialog call returns.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog came up";
        answer(*dialog);
    });
}

class JoinerDialogsRunTest : public ::testing::Test {
  protected:
    // Declared before the dialogs, so HOME and the XDG folders already point into the temporary
    // folder when those are built.
    test::TempHome home;
    test::TempDir dir;
    QtJoinerDialogs dialogs;
};

// Answers the next modal open dialog (OD1) from the event loop, as a user would.
void answerOpenDialog(std::function<void(OpenClipsDialog&)> answer) {
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<OpenClipsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no open dialog came up";
        answer(*dialog);
    });
}

QStringList shownNames(const OpenClipsDialog& d) {
    QStringList names;
    const QAbstractItemModel* m = d.view()->model();
    for (int row = 0; row < m->rowCount(); ++row) names << m->index(row, 0).data().toString();
    return names;
}

// Gives -1 for a name that is not listed.
int rowOf(const OpenClipsDialog& d, const QString& name) {
    return static_cast<int>(shownNames(d).indexOf(name));
}

void clickRow(OpenClipsDialog& d, const QString& name, Qt::KeyboardModifiers mods = {}) {
    // Row -1 makes an invalid index, which the check below stops before a click is sent. A failed
    // check leaves just this function; the calling answer goes on.
    const QModelIndex index = d.view()->model()->index(rowOf(d, name), 0);
    ASSERT_TRUE(index.isValid()) << name.toStdString();
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // around it.
    QTest::mouseClick(d.view()->viewport(), Qt::LeftButton, mods,
                      d.view()->visualRect(index).center());
}

TEST_F(JoinerDialogsRunTest, OpenDialogStartsInItsFolderAndRemembersTheConfirmedFilter) {
    const std::string song = dir.write("music/song.mp3", "x");
    dialogs.setOpenDialogFolder(dir.folder() + "music/");
    QString firstType;
    std::string firstFolder;
    answerOpenDialog([&](OpenClipsDialog& d) {
        firstType = d.typeBox()->currentText();
        firstFolder = d.folder();
        EXPECT_EQ(d.typeBox()->count(), 4);
        EXPECT_TRUE(shownNames(d).isEmpty()) << "no mpg here";
        // Type 1 is the Mp3 one; song.mp3 has no row to click until the list is filtered by it.
        d.typeBox()->setCurrentIndex(1);
        clickRow(d, "song.mp3");
        QTest::mouseClick(d.openButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialogs.chooseClipFiles(), std::vector<std::string>{song});
    EXPECT_EQ(firstType, "MPG,MPEG,M2V");
    EXPECT_EQ(firstFolder, dir.folder() + "music/");

    QString secondType;
    // The second call only looks and cancels: the type confirmed in the first call must be the one
    // showing, and a cancel must give an empty list.
    answerOpenDialog([&](OpenClipsDialog& d) {
        secondType = d.typeBox()->currentText();
        d.reject();
    });
    EXPECT_TRUE(dialogs.chooseClipFiles().empty());
    EXPECT_EQ(secondType, "Mp3,Mp2,MP1");
}

// Qt's own dialogs leave out names that are not UTF-8; this one lists them and gives back
// their bytes, several at once, in list order.
TEST_F(JoinerDialogsRunTest, OpenDialogListsAndChoosesNamesThatAreNotUtf8) {
    const std::string latin1 = dir.write("clips/caf\xe9.mpg", "a");
    const std::string upper = dir.write("clips/OK.MPG", "b");
    dir.write("clips/notes.txt", "t");
    dir.write("clips/.hidden.mpg", "h");
    dir.write("clips/sub\xff/inner.m2v", "i");
    dialogs.setOpenDialogFolder(dir.folder() + "clips/");
    // Rows and the name field hold QStrings, so the raw bytes are decoded here for comparing; the
    // chosen paths are compared as bytes.
    const QString cafe = QFile::decodeName("caf\xe9.mpg");
    const QString sub = QFile::decodeName("sub\xff");
    QStringList listed;
    answerOpenDialog([&](OpenClipsDialog& d) {
        listed = shownNames(d);
        clickRow(d, cafe);
        // Control adds this row to the selection; a plain click would drop the first one.
        clickRow(d, "OK.MPG", Qt::ControlModifier);
        EXPECT_EQ(d.fileNameEdit()->text(), "\"" + cafe + "\" \"OK.MPG\"");
        QTest::mouseClick(d.openButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialogs.chooseClipFiles(), (std::vector<std::string>{latin1, upper}));
    // The folder comes first, then the files with case ignored, since in byte order "OK.MPG" would
    // precede "caf". The type keeps out notes.txt, and .hidden.mpg is left out although its
    // extension fits.
    EXPECT_EQ(listed, (QStringList{sub, cafe, "OK.MPG"}));

    // Into the folder that is not UTF-8 either, by double click, and back by Backspace.
    std::vector<std::string> trail;
    answerOpenDialog([&](OpenClipsDialog& d) {
        // Type 3 is every file, so notes.txt now shows.
        d.typeBox()->setCurrentIndex(3);
        EXPECT_TRUE(shownNames(d).contains("notes.txt"));
        const QModelIndex folder = d.view()->model()->index(rowOf(d, sub), 0);
        clickRow(d, sub);  // the press that a double click begins with
        QTest::mouseDClick(d.view()->viewport(), Qt::LeftButton, {},
                           d.view()->visualRect(folder).center());
        trail.push_back(d.folder());
        d.view()->setFocus();
        QTest::keyClick(d.view(), Qt::Key_Backspace);
        trail.push_back(d.folder());
        d.reject();
    });
    EXPECT_TRUE(dialogs.chooseClipFiles().empty());
    // Both folders end in "/", and the byte ff comes through entering the folder unchanged.
    EXPECT_EQ(trail,
              (std::vector<std::string>{dir.folder() + "clips/sub\xff/", dir.folder() + "clips/"}));
}

TEST_F(JoinerDialogsRunTest, OpenDialogTakesTypedFoldersAndNames) {
    const std::string clip = dir.write("a/b/clip.dat", "c");
    dialogs.setOpenDialogFolder(dir.folder());
    bool stayedOpenOnMissing = false;
    answerOpenDialog([&](OpenClipsDialog& d) {
        // A folder typed as a file name is entered, not chosen, so the dialog stays up for the
        // next steps.
        d.fileNameEdit()->setText(QString::fromStdString(dir.folder() + "a"));
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
        EXPECT_EQ(d.folder(), dir.folder() + "a/");
        d.folderEdit()->setText(QString::fromStdString(dir.folder() + "a/b"));
        QTest::keyClick(d.folderEdit(), Qt::Key_Return);
        EXPECT_EQ(d.folder(), dir.folder() + "a/b/");
        d.fileNameEdit()->setText("missing.dat");
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
        // Both halves are needed: result() is 0 after a cancel too, so only being visible as well
        // shows that the dialog is still waiting.
        stayedOpenOnMissing = d.isVisible() && d.result() == 0;
        d.fileNameEdit()->setText("clip.dat");
        QTest::keyClick(d.fileNameEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(dialogs.chooseClipFiles(), std::vector<std::string>{clip});
    EXPECT_TRUE(stayedOpenOnMissing);
}

TEST_F(JoinerDialogsRunTest, SaveDialogAddsTheDefaultExtensionAndAsksNothing) {
    dialogs.setSaveDefaultExtension("mpeg");
    std::filesystem::create_directories(dir.folder() + "out");
    // The file that the finished name will hit already exists, so a dialog that confirmed
    // overwriting would ask here and wait for an answer nobody gives.
    dir.write("out/exists.mpeg", "old");
    bool confirmOff = false;
    answerDialog([&](QFileDialog& d) {
        confirmOff = d.testOption(QFileDialog::DontConfirmOverwrite);
        // Given without an extension: "out/exists" has to come back as "out/exists.mpeg".
        d.selectFile(QString::fromStdString(dir.folder() + "out/exists"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.chooseSaveName(), dir.folder() + "out/exists.mpeg");
    EXPECT_TRUE(confirmOff);
}

TEST_F(JoinerDialogsRunTest, FolderBrowserIsTitledAndCancelGivesNothing) {
    QString title;
    QString startedIn;
    answerDialog([&](QFileDialog& d) {
        title = d.windowTitle();
        startedIn = d.directory().absolutePath();
        d.reject();
    });
    EXPECT_EQ(dialogs.BrowseFolder(), "");
    // The two spaces after "Select" are part of the expected title.
    EXPECT_TRUE(title.startsWith("Select  File Folder"));
    // No folder has been set or browsed yet in this test, so the start falls back to home, which
    // the fixture has moved into a temporary folder.
    EXPECT_EQ(startedIn, QDir::homePath()) << "the home folder, not the root";

    std::filesystem::create_directories(dir.folder() + "clips");
    answerDialog([&](QFileDialog& d) {
        // Shows the parent first, so that "clips" is an entry to pick and not the folder being
        // shown.
        d.setDirectory(QString::fromStdString(dir.folder()));
        d.selectFile(QString::fromStdString(dir.folder() + "clips"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.BrowseFolder(), dir.folder() + "clips");
}

TEST_F(JoinerDialogsRunTest, FolderBrowserOpensWhereTheUserWasLast) {
    std::filesystem::create_directories(dir.folder() + "opened");
    std::filesystem::create_directories(dir.folder() + "browsed");
    dialogs.setOpenDialogFolder(dir.folder() + "opened/");
    std::vector<QString> starts;
    // Runs one browse: notes where the dialog started, then picks the given folder from its
    // parent. That move to the parent must come after the note, or each start would read as the
    // parent.
    const auto choose = [&](const std::string& folder) {
        answerDialog([&, folder](QFileDialog& d) {
            starts.push_back(d.directory().absolutePath());
            d.setDirectory(QString::fromStdString(dir.folder()));
            d.selectFile(QString::fromStdString(folder));
            static_cast<QDialog&>(d).accept();
        });
        return dialogs.BrowseFolder();
    };
    EXPECT_EQ(choose(dir.folder() + "browsed"), dir.folder() + "browsed");
    EXPECT_EQ(choose(dir.folder() + "opened"), dir.folder() + "opened");
    ASSERT_EQ(starts.size(), 2u);
    // The first start is the open dialog's folder, without its trailing "/" because absolutePath
    // drops it. Choosing "browsed" then replaces it, so the second browse starts there and not in
    // "opened" again.
    EXPECT_EQ(starts[0], QString::fromStdString(dir.folder() + "opened"));
    EXPECT_EQ(starts[1], QString::fromStdString(dir.folder() + "browsed"));
}

}  // namespace
}  // namespace tessaroy
