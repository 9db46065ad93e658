/*
 * Checks the file and folder dialogs that QtJoinerDialogs puts up, by driving a real QFileDialog
 * from inside its own modal loop. Each dialog test first queues an answer with answerDialog, then
 * calls chooseClipFiles, chooseSaveName or BrowseFolder, which blocks until the answer has read
 * the dialog and closed it. What the answer saw goes into locals captured by reference, and these
 * are checked once the call has returned. Files and folders are made on disk beforehand, and list
 * contents are read through settledNames because they arrive late.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QListView>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <functional>

#include "joiner/windows/joinerdialogs.h"
#include "windows_fakes.h"

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tessaroy::joiner {
namespace {

// Takes the patterns out of a filter written as "caption (pattern pattern)". The length leaves out
// everything up to the open bracket and the closing one: for "X (*.a *.b)", size 11 and bracket at
// 2, it takes 7 characters from position 3, "*.a *.b", and splits them at the space. The closing
// bracket must be the last character.
QStringList patternsOf(const QString& filter) {
    const qsizetype open = filter.indexOf('(');
    return filter.mid(open + 1, filter.size() - open - 2).split(' ');
}

// True if one pattern fits. The converted wildcard is anchored, so it has to cover the whole name,
// and the expression is case sensitive by default, so a match in another letter case can come only
// from the pattern itself.
bool filterMatches(const QString& filter, const QString& name) {
    for (const QString& p : patternsOf(filter)) {
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                .match(name)
                .hasMatch())
            return true;
    }
    return false;
}

// The patterns themselves match any letter case, as a native dialog's globs need.
TEST(JoinerDialogsTest, OpenFiltersMatchRegardlessOfCase) {
    const QStringList filters = QtJoinerDialogs::openFilters();
    // An assertion that stops the test, since the lines below index the list up to 3.
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].startsWith("MPG,MPEG,M2V ("));
    EXPECT_TRUE(filters[1].startsWith("Mp3,Mp2,MP1 ("));
    EXPECT_TRUE(filters[2].startsWith("Dat ("));
    EXPECT_TRUE(filters[3].startsWith("ALL Files ("));
    // The near misses matter as much as the hits: a.mpga and track.data begin like a listed
    // extension but go on, and no_dot shows that the last filter does not ask for a dot.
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
    // The timer can fire only once an event loop runs, which is the dialog's own, so this must be
    // called before the blocking call. The answer has to accept or reject the dialog, or that call
    // never returns.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ends only this lambda, not the test: the failure is recorded and the answer is skipped.
        ASSERT_NE(dialog, nullptr) << "no file dialog came up";
        answer(*dialog);
    });
}

// Qt's own dialog (the offscreen platform has no native one) names its parts; these are
// the list the user sees, its detail view and its box of filters.
QListView* listOf(QFileDialog& d) {
    return d.findChild<QListView*>("listView");
}

QTreeView* detailsOf(QFileDialog& d) {
    return d.findChild<QTreeView*>("treeView");
}

QComboBox* filterBoxOf(QFileDialog& d) {
    return d.findChild<QComboBox*>("fileTypeCombo");
}

// Counts rows under the view's root index, the folder on show, because the model is a tree that
// can hold other folders too. Column 0 is the name.
QStringList rowsOf(QFileDialog& d) {
    const QListView* view = listOf(d);
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    return names;
}

// The names the dialog's list shows, in its order, once they are `want` or five seconds
// have passed: the dialog reads folders on another thread.
QStringList settledNames(QFileDialog& d, const QStringList& want) {
    // The result of the wait is dropped on purpose. The caller compares the rows returned, so a
    // timeout fails with the names that were really listed.
    static_cast<void>(QTest::qWaitFor([&] { return rowsOf(d) == want; }, 5000));
    return rowsOf(d);
}

// Puts no separator in between, so it relies on folder() ending with one.
QString withFolder(const test::TempDir& dir, const QString& name) {
    return QString::fromStdString(dir.folder()) + name;
}

// MVI_1 ... MVI_12 written in a shuffled order, two of them with other letter cases.
QStringList writeNumberedClips(const test::TempDir& dir, const std::string& folder) {
    for (const int n : {7, 12, 1, 10, 4, 9, 2, 11, 3, 6, 8, 5}) {
        const std::string name = n == 4 ? "mvi_4.MPG" : "MVI_" + std::to_string(n) + ".mpg";
        dir.write(folder + name, "c");
    }
    // The expected order, with clip n at index n - 1. Clip 4 keeps its place among the others
    // although its name begins in lower case.
    QStringList natural;
    for (int n = 1; n <= 12; ++n)
        natural << (n == 4 ? QString("mvi_4.MPG") : QString("MVI_%1.mpg").arg(n));
    return natural;
}

// Members are built in the order declared and before the constructor body, so the environment
// variable is read after home is set up. owner comes before dialogs, which holds its address, and
// so also outlives it.
class JoinerDialogsRunTest : public ::testing::Test {
  protected:
    // Qt's own dialog keeps its state, the sorted column among it, in the user's settings,
    // whose folder Qt looks up once per run: each test points it into its own home.
    JoinerDialogsRunTest() {
        // Applies to the whole process and only to settings objects created later, so it has to
        // run before a test opens a dialog.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")));
    }

    test::TempHome home;
    test::TempDir dir;
    QWidget owner;
    QtJoinerDialogs dialogs{&owner};
};

// Folders first, then letter case aside and numbers by value: the order of a file manager,
// where Qt's own sorting gives MVI_1, MVI_10, MVI_11, MVI_12, MVI_2.
TEST_F(JoinerDialogsRunTest, OpenDialogListsFoldersFirstThenNamesAsAFileManagerDoes) {
    const QStringList clips = writeNumberedClips(dir, "clips/");
    std::filesystem::create_directories(dir.folder() + "clips/take10");
    std::filesystem::create_directories(dir.folder() + "clips/Take9");
    dir.write("clips/notes.txt", "t");
    dialogs.setOpenDialogFolder(dir.folder() + "clips/");
    QStringList listed;
    answerDialog([&](QFileDialog& d) {
        // notes.txt is left out because a fresh dialogs object starts on the first filter, which
        // it does not match. Take9 comes before take10 since 9 is less than 10.
        listed = settledNames(d, QStringList({"Take9", "take10"}) + clips);
        d.reject();
    });
    EXPECT_TRUE(dialogs.chooseClipFiles().empty()) << "cancel gives nothing";
    EXPECT_EQ(listed, QStringList({"Take9", "take10"}) + clips);
}

// A click on a column of the detail view sorts by it, folders still first and equal values
// in the order of their names.
TEST_F(JoinerDialogsRunTest, OpenDialogSortsTheDetailViewByTheClickedColumn) {
    using namespace std::chrono_literals;
    const auto now = std::filesystem::file_time_type::clock::now();
    const struct {
        const char* name;
        std::size_t size;
        std::filesystem::file_time_type modified;
    } files[] = {{"a10.mpg", 3, now - 1h}, {"A9.mpg", 3, now - 3h}, {"b.mpg", 1, now - 2h}};
    for (const auto& f : files) {
        dir.write(std::string("sorted/") + f.name, std::string(f.size, 'x'));
        // Has to follow the write, which would otherwise set the time to the present.
        std::filesystem::last_write_time(dir.folder() + "sorted/" + f.name, f.modified);
    }
    std::filesystem::create_directories(dir.folder() + "sorted/z");
    dialogs.setOpenDialogFolder(dir.folder() + "sorted/");
    // By name, 9 comes before 10. By size, b.mpg has 1 byte and the other two tie at 3, so their
    // names decide. By time, A9.mpg is three hours old, b.mpg two and a10.mpg one. Folder z would
    // be last by name, so its first place shows that folders lead under each column.
    const struct {
        int column;
        QStringList want;
    } cases[] = {{0, {"z", "A9.mpg", "a10.mpg", "b.mpg"}},
                 {1, {"z", "b.mpg", "A9.mpg", "a10.mpg"}},
                 {3, {"z", "A9.mpg", "b.mpg", "a10.mpg"}}};
    answerDialog([&](QFileDialog& d) {
        for (const auto& c : cases) {
            // Moving the header's indicator sorts the model behind both views, which is why the
            // order can be read from the list view.
            detailsOf(d)->header()->setSortIndicator(c.column, Qt::AscendingOrder);
            EXPECT_EQ(settledNames(d, c.want), c.want) << "sorted by column " << c.column;
        }
        d.reject();
    });
    dialogs.chooseClipFiles();
}

// Ctrl+A and Open add the clips in the order shown, and files chosen one by one come back in
// that order too, whatever order they were chosen in.
TEST_F(JoinerDialogsRunTest, OpenDialogGivesTheChosenFilesInTheListedOrder) {
    const QStringList clips = writeNumberedClips(dir, "clips/");
    dialogs.setOpenDialogFolder(dir.folder() + "clips/");
    answerDialog([&](QFileDialog& d) {
        // Without this wait, Ctrl+A could select only the clips read so far.
        settledNames(d, clips);
        listOf(d)->setFocus();
        QTest::keyClick(listOf(d), Qt::Key_A, Qt::ControlModifier);
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so it
        // still reaches the file dialog's version.
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    std::vector<std::string> all;
    for (const QString& c : clips) all.push_back(withFolder(dir, "clips/" + c).toStdString());
    EXPECT_EQ(dialogs.chooseClipFiles(), all);

    QStringList chosenOrder;
    answerDialog([&](QFileDialog& d) {
        settledNames(d, clips);
        // Neither the listed order nor its reverse, so a result in listed order cannot come from
        // the order of selection.
        for (const char* name : {"MVI_12.mpg", "MVI_2.mpg", "mvi_4.MPG"}) {
            // Needs the settled list: a name not yet shown would give row -1 and an invalid index.
            const int row = static_cast<int>(rowsOf(d).indexOf(name));
            QListView* view = listOf(d);
            // Select without Clear adds to what is already chosen, and Rows takes in the other
            // columns of the row.
            view->selectionModel()->select(view->model()->index(row, 0, view->rootIndex()),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        chosenOrder = d.selectedFiles();
        static_cast<QDialog&>(d).accept();
    });
    // Indexes 1, 3 and 11 are clips 2, 4 and 12.
    EXPECT_EQ(dialogs.chooseClipFiles(), (std::vector<std::string>{all[1], all[3], all[11]}));
    EXPECT_EQ(chosenOrder.constFirst(), withFolder(dir, "clips/MVI_12.mpg"))
        << "the dialog itself gives them in the order chosen";
}

TEST_F(JoinerDialogsRunTest, OpenDialogFiltersMatchAnyLetterCase) {
    for (const char* name : {"clip.MPG", "a.Mpeg", "b.m2v", "song.mp3", "SONG.MP2", "x.Mp1",
                             "t.DAT", "notes.txt", "noext"})
        dir.write(std::string("mixed/") + name, "c");
    dialogs.setOpenDialogFolder(dir.folder() + "mixed/");
    const QStringList filters = QtJoinerDialogs::openFilters();
    // Letter case is ignored in the order: SONG.MP2 stands before song.mp3 because of the digit,
    // and t.DAT before x.Mp1, where a plain character comparison would put the capitals first.
    const QStringList all = {"a.Mpeg",   "b.m2v",    "clip.MPG", "noext", "notes.txt",
                             "SONG.MP2", "song.mp3", "t.DAT",    "x.Mp1"};
    const struct {
        int filter;
        QStringList want;
    } cases[] = {{0, {"a.Mpeg", "b.m2v", "clip.MPG"}},
                 {1, {"SONG.MP2", "song.mp3", "x.Mp1"}},
                 {2, {"t.DAT"}},
                 {3, all}};
    QStringList captions;
    answerDialog([&](QFileDialog& d) {
        // The box shows the captions alone, without the bracketed patterns, while selectNameFilter
        // below is given the full text.
        for (int i = 0; i < filterBoxOf(d)->count(); ++i) captions << filterBoxOf(d)->itemText(i);
        for (const auto& c : cases) {
            d.selectNameFilter(filters[c.filter]);
            EXPECT_EQ(settledNames(d, c.want), c.want) << "under " << c.filter;
        }
        d.reject();
    });
    dialogs.chooseClipFiles();
    EXPECT_EQ(captions, QStringList({"MPG,MPEG,M2V", "Mp3,Mp2,MP1", "Dat", "ALL Files"}));
}

TEST_F(JoinerDialogsRunTest, OpenDialogStartsInItsFolderAndRemembersTheConfirmedFilter) {
    const std::string song = dir.write("music/song.mp3", "x");
    dialogs.setOpenDialogFolder(dir.folder() + "music/");
    const QStringList filters = QtJoinerDialogs::openFilters();
    std::vector<QString> shownFilters;
    answerDialog([&](QFileDialog& d) {
        shownFilters.push_back(d.selectedNameFilter());
        // absolutePath gives no trailing slash, so the folder set as "music/" is compared as
        // "music".
        EXPECT_EQ(d.directory().absolutePath(), withFolder(dir, "music"));
        EXPECT_EQ(d.parentWidget(), &owner);
        EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFiles) << "several files, existing ones";
        d.selectNameFilter(filters[1]);
        d.selectFile(QString::fromStdString(song));
        static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(dialogs.chooseClipFiles(), std::vector<std::string>{song});

    // Two rounds are needed: the first picks the Dat filter and cancels, and only the second can
    // show that this choice was not kept. Had it been, the third entry would be Dat.
    for (int shown = 0; shown < 2; ++shown) {
        answerDialog([&](QFileDialog& d) {
            shownFilters.push_back(d.selectedNameFilter());
            d.selectNameFilter(filters[2]);
            d.reject();
        });
        EXPECT_TRUE(dialogs.chooseClipFiles().empty());
    }
    EXPECT_EQ(shownFilters, (std::vector<QString>{"MPG,MPEG,M2V", "Mp3,Mp2,MP1", "Mp3,Mp2,MP1"}))
        << "the first filter, then the one last confirmed; a cancel keeps it";
}

TEST_F(JoinerDialogsRunTest, SaveDialogAddsTheDefaultExtensionAndAsksNothing) {
    dialogs.setSaveDefaultExtension("mpeg");
    std::filesystem::create_directories(dir.folder() + "out");
    // The name entered below has no extension, so it meets this existing file only once "mpeg" is
    // added. With overwrite confirmation on, accepting would bring up a question that nothing here
    // answers.
    dir.write("out/exists.mpeg", "old");
    bool confirmOff = false;
    answerDialog([&](QFileDialog& d) {
        confirmOff = d.testOption(QFileDialog::DontConfirmOverwrite);
        d.selectFile(QString::fromStdString(dir.folder() + "out/exists"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.chooseSaveName(), dir.folder() + "out/exists.mpeg");
    EXPECT_TRUE(confirmOff);

    // A cancelled save gives an empty name, even with a default extension set.
    answerDialog([](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(dialogs.chooseSaveName(), "");
}

TEST_F(JoinerDialogsRunTest, FolderBrowserIsTitledAndCancelGivesNothing) {
    QString title;
    QString startedIn;
    answerDialog([&](QFileDialog& d) {
        title = d.windowTitle();
        // Read before a folder has been set on dialogs, so this is the browser's own starting
        // place.
        startedIn = d.directory().absolutePath();
        d.reject();
    });
    EXPECT_EQ(dialogs.BrowseFolder(), "");
    EXPECT_TRUE(title.startsWith("Select  File Folder"));
    EXPECT_EQ(startedIn, QDir::homePath()) << "the home folder, not the root";

    for (const char* folder : {"clips/disc10", "clips/Disc9", "clips/disc1"})
        std::filesystem::create_directories(dir.folder() + folder);
    dir.write("clips/a.mpg", "c");
    dialogs.setOpenDialogFolder(dir.folder() + "clips/");
    // Ordered by number, 1, 9, 10, whatever the case of the first letter. a.mpg lies in the same
    // folder and must not appear.
    const QStringList folders = {"disc1", "Disc9", "disc10"};
    QStringList listed;
    answerDialog([&](QFileDialog& d) {
        listed = settledNames(d, folders);
        d.reject();
    });
    EXPECT_EQ(dialogs.BrowseFolder(), "");
    EXPECT_EQ(listed, folders) << "folders only, as a file manager lists them";

    answerDialog([&](QFileDialog& d) {
        // Goes up to the parent so that clips is an entry that can be selected. The path comes
        // back without a trailing slash.
        d.setDirectory(QString::fromStdString(dir.folder()));
        d.selectFile(withFolder(dir, "clips"));
        static_cast<QDialog&>(d).accept();  // QFileDialog::accept, as the Open button runs it
    });
    EXPECT_EQ(dialogs.BrowseFolder(), dir.folder() + "clips");
}

TEST_F(JoinerDialogsRunTest, FolderBrowserOpensWhereTheUserWasLast) {
    std::filesystem::create_directories(dir.folder() + "opened");
    std::filesystem::create_directories(dir.folder() + "browsed");
    dialogs.setOpenDialogFolder(dir.folder() + "opened/");
    std::vector<QString> starts;
    // Runs one browse that picks the given folder, and notes where the dialog opened. That note
    // must come before setDirectory, which changes the very value being recorded.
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
    // This choice mainly serves to open the browser a second time: it should start in "browsed",
    // the folder just picked, and no longer in the one set through setOpenDialogFolder.
    EXPECT_EQ(choose(dir.folder() + "opened"), dir.folder() + "opened");
    // Stops here if a dialog did not come up, as the entries are indexed next.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], QString::fromStdString(dir.folder() + "opened"));
    EXPECT_EQ(starts[1], QString::fromStdString(dir.folder() + "browsed"));
}

}  // namespace
}  // namespace tessaroy::joiner
