/*
 * Drives the joiner's main window `TForm1` through Qt mouse, key and drop events or direct calls,
 * with file dialogs, message box, shell and event pump replaced by fakes. A test usually queues
 * answers in `dialogs`, makes the form, runs a command, then checks the clip list, the files on
 * disk and what the fakes recorded. Code that must run in the middle of a join or scan goes in
 * `pump.action`, fired from inside the command at the pump call numbered `pump.actAt`. The later
 * tests add a video window over a fake media graph, and plain tables check the placing of windows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>

#include "cliprows.h"
#include "fakemediagraph.h"
#include "joiner/core/commandline.h"
#include "joiner/playback/sharedstrings.h"
#include "joiner/playback/vwindow.h"
#include "joiner/windows/xvfp.h"
#include "platform/widgets/clickspot.h"
#include "platform/widgets/flatbutton.h"
#include "platform/widgets/flatcombobox.h"
#include "platform/widgets/flatprogressbar.h"
#include "platform/widgets/flattitlebar.h"
#include "windows_fakes.h"

namespace tessaroy::joiner {
namespace {

using test::readFile;

// GoogleTest builds a new fixture for each test, so queued answers and recorded boxes do not carry
// over. A form is held as a local of the test body and so is destroyed before the fixture's fakes,
// which it uses while it lives.
class Form1Test : public ::testing::Test, protected test::MainWindowParts {
  protected:
    // `exe` must end in a slash, because file names are appended to it directly. A test that wants
    // the settings elsewhere changes `exe` before it calls `makeForm()`, since the form reads the
    // settings while it is being made.
    std::string exeFolder() const { return exe; }
    std::string settingsFile() const { return exeFolder() + "misuc.dat"; }

    static std::vector<std::string> paths(TForm1& form) { return test::paths(form.clipList()); }
    // A mark is 1 for a row that the join has copied and 0 otherwise, in list order, so {1, 0}
    // means that the first of two rows is done.
    static std::vector<int> marks(TForm1& form) { return test::marks(form.clipList()); }
    // `visualRect` answers in the viewport's coordinates, so the click has to go to the viewport
    // and not to the view, whose header would shift it. The row must be scrolled into view, or the
    // centre of its rectangle lies outside the viewport.
    static void clickRow(TForm1& form, int row) {
        const QRect r = form.Lv1->visualRect(form.Lv1->model()->index(row, 0));
        QTest::mouseClick(form.Lv1->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The events keep only a pointer to `mime`. A local is enough because `sendEvent` returns
    // after the form has handled the event; posting the events instead would leave them with a
    // dangling pointer.
    static void drop(TForm1& form, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // Qt delivers a drop only to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&form, &enter);
        QDropEvent event(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&form, &event);
    }
};

TEST_F(Form1Test, FirstStartUsesDefaultsAndCloseSavesAllFourKeys) {
    auto form = makeForm();
    EXPECT_EQ(form->pos(), QPoint(272, 159));
    EXPECT_EQ(form->outputName(), desktop() + "/joined.mpg");
    EXPECT_EQ(dialogs.openFolder, desktop());
    // Opening the window already makes the settings file, but with an empty line only. The keys
    // are written at the close, which the checks below rely on.
    EXPECT_EQ(readFile(settingsFile()), "\r\n");

    // The spy has to be attached before the click, because `closed` is emitted while the click is
    // being handled.
    QSignalSpy closed(form.get(), &TForm1::closed);
    QTest::mouseClick(form->fb10, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    const std::string saved = readFile(settingsFile());
    // Each key is searched for by itself, so the order of the keys in the file is not checked
    // here. The numbers are the start position (272, 159) read back as left and top.
    for (const std::string& key : std::vector<std::string>{
             "top=159", "left=272", "Saven=" + desktop() + "/joined.mpg", "OpenP=" + desktop()}) {
        EXPECT_NE(saved.find(key), std::string::npos) << key << " in " << saved;
    }
}

// Started with files (a file manager's "Open With"), the joiner lists them as if they were
// dropped: clips by their bytes, whatever the name holds, and nothing else. A folder is
// scanned as "Add Folder" scans it, and a name that names nothing is handed back.
TEST_F(Form1Test, NamesOfTheCommandLineJoinTheListAsIfDroppedOrScanned) {
    // The byte 0xE9 followed by "t" is not valid UTF-8. The name would not survive a round trip
    // through a `QString` decoded as UTF-8, so finding it unchanged in the list shows that the raw
    // bytes were kept.
    const std::string latin1 = dir.write("\xe9t\xe9.mpg", "a");
    const std::string plain = dir.write("b.mp3", "b");
    dir.write("notes.txt", "c");
    const std::string inFolder = dir.write("card/MVI_2.MPG", "d");
    // Relative names are resolved against the folder given as the second argument, so "b.mp3"
    // comes back as the full path in `plain`. After "--" a leading dash no longer makes an option,
    // which turns "-x.mpg" into a name.
    const auto line = parseJoinerCommandLine({latin1, "b.mp3", "notes.txt", "card", "--", "-x.mpg"},
                                             dir.path().string());
    ASSERT_EQ(line.request, JoinerCommandLine::Request::Run);
    auto form = makeForm();
    // Of the five names, two are clips, "card" brings in one more by the scan, and "notes.txt"
    // exists but is no clip, so it is left out silently. Just "-x.mpg", which names nothing on
    // disk, is handed back.
    EXPECT_EQ(form->addStartNames(line.names), std::vector<std::string>{dir.file("-x.mpg")});
    EXPECT_EQ(paths(*form), (std::vector<std::string>{latin1, plain, inFolder}));
    EXPECT_EQ(form->Lv1->model()->rowCount(), 3);
}

// The first key a user presses lands on "Add Movie", not on the title bar's "~", which
// would minimise a window that a window manager without a task bar cannot bring back.
TEST_F(Form1Test, KeyboardFocusStartsOnAddMovie) {
    auto form = makeForm();
    form->show();
    // `focusWidget()` is null until the application has an active window, so the test activates
    // the form and waits before it asks where the focus is.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->fb1);
    // The outer list is the queue of answers, one for each time the dialog opens; the inner list
    // holds the files chosen in that one dialog.
    dialogs.openAnswers = {{dir.write("a.mpg", "a")}};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(paths(*form), std::vector<std::string>{dir.file("a.mpg")});
}

TEST_F(Form1Test, SettingsSurviveARestart) {
    {
        // The inner scope destroys the first form before the second is made, so what the second
        // shows can have come only from the settings file and not from the first window's state.
        auto form = makeForm();
        form->move(300, 200);
        dialogs.openAnswers = {{dir.folder() + "clips/a.mp3"}};
        QTest::mouseClick(form->fb1, Qt::LeftButton);
        // Typed text counts as the output name without being an entry of the combo box's list, and
        // it must be saved just as a name picked with "Save As" is.
        form->Fc1->setEditText("/out/typed.mpg");
        form->close();
    }
    auto form = makeForm();
    EXPECT_EQ(form->pos(), QPoint(300, 200));
    EXPECT_EQ(form->outputName(), "/out/typed.mpg");
    EXPECT_EQ(form->commands().LastOpenFolder, dir.folder() + "clips/");
    EXPECT_EQ(dialogs.openFolder, dir.folder() + "clips/");
    // The clips themselves are not part of the settings: the list starts empty although a clip was
    // added before the restart.
    EXPECT_EQ(form->clipList().count(), 0u);
}

TEST_F(Form1Test, UnwritableSettingsShowTheErrorAndKeepTheDesignedPlace) {
    // A file where the executable's folder should be: the settings file cannot be made,
    // whatever the rights of the user running the test.
    exe = dir.write("plainfile", "x") + "/";
    auto form = makeForm();
    // The box appears while the form is being made, so it is already recorded when `makeForm()`
    // returns. The form still comes up, but without the first-start defaults: it stands at (46,
    // 103) instead of (272, 159) and has no output name.
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Invalid filename.");
    EXPECT_EQ(box.shown[0].title, "Tessaroy");
    EXPECT_EQ(form->pos(), QPoint(46, 103));
    EXPECT_EQ(form->outputName(), "");
    QSignalSpy closed(form.get(), &TForm1::closed);
    form->close();
    EXPECT_EQ(closed.count(), 1) << "the program still ends when the save fails";
}

TEST_F(Form1Test, SaveAsCancelledChangesNothingAndTwiceListsTheNameTwice) {
    auto form = makeForm();
    const std::string before = form->outputName();
    // No answer is queued for this click, and the fake dialog treats an empty queue as Cancel.
    // `saveShown` proves that the dialog was opened at all, so the unchanged name is not simply
    // the result of a dead button.
    QTest::mouseClick(form->fb8, Qt::LeftButton);
    EXPECT_EQ(dialogs.saveShown, 1);
    EXPECT_EQ(form->outputName(), before);
    EXPECT_EQ(form->Fc1->count(), 0);

    dialogs.saveAnswers = {"/out/movie.mpg", "/out/movie.mpg"};
    QTest::mouseClick(form->fb8, Qt::LeftButton);
    QTest::mouseClick(form->fb8, Qt::LeftButton);
    EXPECT_EQ(form->outputName(), "/out/movie.mpg");
    // Choosing the same name again appends it again: the drop-down list does not merge duplicates.
    ASSERT_EQ(form->Fc1->count(), 2);
    EXPECT_EQ(form->Fc1->itemText(0), "/out/movie.mpg");
    EXPECT_EQ(form->Fc1->itemText(1), "/out/movie.mpg");
}

TEST_F(Form1Test, AddMovieSetsTheSaveDialogsExtensionFromTheFirstEntry) {
    auto form = makeForm();
    // The paths need not exist, because adding a movie does not look at the disk; a missing file
    // shows up at the join. The second answer holds the same path twice, and both copies are kept
    // as separate rows.
    dialogs.openAnswers = {{"/d/x/one.mpeg"}, {"/e/y/two.mp3", "/e/y/two.mp3"}};
    form->fb1Click();
    form->fb1Click();
    EXPECT_EQ(paths(*form),
              (std::vector<std::string>{"/d/x/one.mpeg", "/e/y/two.mp3", "/e/y/two.mp3"}));
    // After the second add the list begins with "one.mpeg" and ends with "two.mp3". The extension,
    // kept without its dot, follows the first row of the list, while the open folder follows the
    // latest add.
    EXPECT_EQ(dialogs.saveExtension, "mpeg");
    EXPECT_EQ(form->commands().LastOpenFolder, "/e/y/");
}

TEST_F(Form1Test, JoinCopiesMarksRowByRowAndResetsTheBars) {
    auto form = makeForm();
    // The sizes differ on purpose for the checks at the end: the per-file bar's maximum is left at
    // 9000, which can come from the second clip only.
    const std::string a = dir.write("a.mpg", std::string(10000, 'a'));
    const std::string b = dir.write("b.mpg", std::string(9000, 'b'));
    const std::string out = dir.file("out.mpg");
    dialogs.openAnswers = {{a, b}};
    form->fb1Click();
    form->setOutputName(out);

    std::vector<std::vector<int>> seenMarks;
    std::int64_t seenPerFile = 0;
    // Every change of the model takes a copy of all marks. The state {1, 0} exists only in the
    // middle of the join, so it must be caught while it passes and cannot be read afterwards.
    QObject::connect(form->Lv1->model(), &QAbstractItemModel::dataChanged,
                     [&] { seenMarks.push_back(marks(*form)); });
    // At the fourth pump call the join is still copying, so the per-file bar must have left 0.
    // Reading it after the click would be too late, as a finished join puts both bars back to 0.
    pump.actAt = 4;
    pump.action = [&] { seenPerFile = form->Fpbar2->position(); };
    QTest::mouseClick(form->fb7, Qt::LeftButton);

    EXPECT_EQ(readFile(out), std::string(10000, 'a') + std::string(9000, 'b'));
    EXPECT_EQ(marks(*form), (std::vector<int>{1, 1}));
    EXPECT_GT(seenPerFile, 0);
    EXPECT_NE(std::find(seenMarks.begin(), seenMarks.end(), std::vector<int>{1, 0}),
              seenMarks.end())
        << "the first row is marked before the second is copied";
    EXPECT_EQ(form->FpBar1->position(), 0);
    EXPECT_EQ(form->Fpbar2->position(), 0);
    // The positions are reset but the ranges are not: the overall bar still counts 2 clips, and
    // the per-file bar still spans the 9000 bytes of the last one.
    EXPECT_EQ(form->FpBar1->range().maximum(), 2);
    EXPECT_EQ(form->Fpbar2->range().maximum(), 9000);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(Form1Test, FailedJoinShowsTheBoxAndMovesKeepMarksWithRows) {
    auto form = makeForm();
    const std::string a = dir.write("a.mpg", "abc");
    const std::string b = dir.write("b.mpg", "de");
    const std::string missing = dir.file("gone.mpg");
    dialogs.openAnswers = {{a, b, missing}};
    form->fb1Click();
    form->setOutputName(dir.file("out.mpg"));
    form->show();
    QTest::mouseClick(form->fb7, Qt::LeftButton);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "File not found.");
    EXPECT_EQ(box.shown[0].title, "Tessaroy");
    // The two clips before the missing one were copied and stay marked. A failed join also leaves
    // the overall bar at 2, the number of clips done, where a successful one returns it to 0.
    EXPECT_EQ(marks(*form), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(form->FpBar1->position(), 2);
    EXPECT_EQ(form->clipList().firstSelected(), std::optional<std::size_t>(2))
        << "the row that failed is selected";
    EXPECT_TRUE(form->Lv1->selectionModel()->isRowSelected(2, {}));

    clickRow(*form, 1);
    ASSERT_EQ(form->clipList().firstSelected(), std::optional<std::size_t>(1));
    QTest::mouseClick(form->fb4, Qt::LeftButton);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, missing, b}));
    // The marks stay with the row positions and do not travel with the paths. After the swap,
    // `missing` stands in row 1 under the mark 1, and `b` stands in row 2 under the mark 0.
    EXPECT_EQ(marks(*form), (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(form->Lv1->selectionModel()->isRowSelected(2, {}));

    // The selection follows the moved clip, so two clicks carry `b` from row 2 through row 1 to
    // row 0: {a, missing, b}, {a, b, missing}, {b, a, missing}. The third click below finds it at
    // the top and changes nothing.
    QTest::mouseClick(form->fb3, Qt::LeftButton);
    QTest::mouseClick(form->fb3, Qt::LeftButton);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{b, a, missing}));
    EXPECT_EQ(marks(*form), (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(form->Lv1->selectionModel()->isRowSelected(0, {}));
    QTest::mouseClick(form->fb3, Qt::LeftButton);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{b, a, missing}));

    QTest::mouseClick(form->fb5, Qt::LeftButton);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, missing}));
    QTest::mouseClick(form->fb6, Qt::LeftButton);
    EXPECT_EQ(form->clipList().count(), 0u);
}

TEST_F(Form1Test, EditingARowInPlaceChangesItsPath) {
    auto form = makeForm();
    dialogs.openAnswers = {{"/v/a.mpg", "/v/b.mpg"}};
    form->fb1Click();
    form->show();
    form->Lv1->edit(form->Lv1->model()->index(1, 0));
    // The line edit is a child of the viewport and exists only while a row is being edited, so it
    // has to be looked up after `edit()`.
    auto* editor = form->Lv1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("/w/renamed.mpg");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the view commits the edit from its event queue
    EXPECT_EQ(paths(*form), (std::vector<std::string>{"/v/a.mpg", "/w/renamed.mpg"}));
}

TEST_F(Form1Test, DropAddsOnlyClipNames) {
    auto form = makeForm();
    std::filesystem::create_directories(dir.file("folder.mpg"));
    // A clip is judged by its extension, whatever its case, so "SONG.MP3" gets in and the bare
    // "clip" does not. The web address ends in .mpg but is no local file. The folder passes by its
    // name and is listed as one row: a drop does not scan it as "Add Folder" would.
    drop(*form, {QUrl::fromLocalFile("/v/a.mpg"), QUrl::fromLocalFile("/v/notes.txt"),
                 QUrl::fromLocalFile("/v/SONG.MP3"), QUrl("https://brenvik.example/x.mpg"),
                 QUrl::fromLocalFile(QString::fromStdString(dir.file("folder.mpg"))),
                 QUrl::fromLocalFile("/v/clip")});
    EXPECT_EQ(paths(*form),
              (std::vector<std::string>{"/v/a.mpg", "/v/SONG.MP3", dir.file("folder.mpg")}));
    EXPECT_EQ(marks(*form), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(form->commands().LastOpenFolder, desktop()) << "a drop leaves the open folder";
}

// A name that is not UTF-8 is dropped as the file manager sends it, percent-escaped in a
// text/uri-list: it enters the list as the file's own bytes, and the join finds the file.
TEST_F(Form1Test, DropOfANameThatIsNotUtf8KeepsItsBytes) {
    auto form = makeForm();
    const std::string latin1 = dir.write("caf\xe9.mpg", "abc");
    const std::string spaced = dir.write("two words \xff.mp3", "de");
    // The list is built byte by byte, because `QUrl::fromLocalFile` takes a `QString`, which
    // cannot carry these names unchanged. 0xE9 becomes %E9 and the space %20, while "/" is left
    // out of the escaping so that the path keeps its parts.
    QByteArray list;
    for (const std::string& path : {latin1, spaced})
        list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
    QMimeData mime;
    mime.setData("text/uri-list", list);
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(form.get(), &enter);
    // A refused entry would make the drop below meaningless, so the test stops here in that case.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(form.get(), &event);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{latin1, spaced}));
    form->setOutputName(dir.file("out.mpg"));
    form->fb7Click();
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(readFile(dir.file("out.mpg")), "abcde");
}

TEST_F(Form1Test, DragWithoutLocalFilesIsRefused) {
    auto form = makeForm();
    EXPECT_TRUE(form->acceptDrops());
    QMimeData mime;
    mime.setText("just text");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The text is still in `mime`; a single local file beside it is enough for the drag to be
    // accepted. A new event is made because the first one already carries its refusal.
    mime.setUrls({QUrl::fromLocalFile("/v/a.mpg")});
    QDragEnterEvent files(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(form.get(), &files);
    EXPECT_TRUE(files.isAccepted());
}

TEST_F(Form1Test, AddFolderScansTheChosenTree) {
    auto form = makeForm();
    dir.write("tree/a.mpg", "1");
    dir.write("tree/sub/b.mpg", "2");
    dir.write("tree/notes.txt", "3");
    dialogs.folderAnswers = {dir.file("tree")};
    QTest::mouseClick(form->fb2, Qt::LeftButton);
    std::vector<std::string> got = paths(*form);
    // A folder scan returns entries in whatever order the file system gives them, so both sides
    // are compared sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir.file("tree/a.mpg"), dir.file("tree/sub/b.mpg")}));
    QTest::mouseClick(form->fb2, Qt::LeftButton);  // cancelled browser
    EXPECT_EQ(form->clipList().count(), 2u);
}

// A named pipe (as Add Folder finds one called 2.mpg) or a device among the clips fails
// at once as a folder does, and the window stays live.
TEST_F(Form1Test, NamedPipeOrDeviceAmongTheClipsFailsAsAccessDenied) {
    auto form = makeForm();
    const std::string a = dir.write("tree/1.mpg", "abc");
    const std::string fifo = dir.file("tree/2.mpg");
    // Opening a pipe for reading blocks until someone opens it for writing, and /dev/zero never
    // reaches an end. A join that simply opened and read its clips would hang here instead of
    // failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bad : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(bad);
        // Both rounds share one form, so the clips and the recorded box of the first round are
        // cleared before the second.
        form->DeleteAll1Click();
        box.shown.clear();
        dialogs.openAnswers = {{a, bad}};
        form->fb1Click();
        form->setOutputName(dir.file("out.mpg"));
        form->fb7Click();
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, "File access denied.");
        EXPECT_EQ(marks(*form), (std::vector<int>{1, 0}));
        // The clip before the bad one has been written, and the failure leaves those bytes in the
        // output file.
        EXPECT_EQ(readFile(dir.file("out.mpg")), "abc");
        EXPECT_FALSE(form->busy());
    }
}

// Add Folder stays inside the chosen tree: a link to "/" in it (as a Wine prefix has) is
// not followed, while a link to a clip is added.
TEST_F(Form1Test, AddFolderDoesNotFollowLinksToFolders) {
    auto form = makeForm();
    dir.write("tree/a.mpg", "1");
    // Following this link would walk the whole file system, and could come back into the tree
    // through its own path without end.
    std::filesystem::create_directory_symlink("/", dir.path() / "tree" / "z:");
    // A relative target is resolved from the link's own folder, so this names tree/a.mpg. The list
    // receives the path of the link, b.mpg, and not that of its target.
    std::filesystem::create_symlink("a.mpg", dir.path() / "tree" / "b.mpg");
    dialogs.folderAnswers = {dir.file("tree")};
    form->fb2Click();
    std::vector<std::string> got = paths(*form);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir.file("tree/a.mpg"), dir.file("tree/b.mpg")}));
}

TEST_F(Form1Test, ClosingDuringAJoinStopsItSavesAndEnds) {
    auto form = makeForm();
    // The clips are large enough for the join to be unfinished at the third pump call; with very
    // small ones the close would find nothing left to stop.
    const std::string a = dir.write("a.mpg", std::string(200000, 'a'));
    const std::string b = dir.write("b.mpg", std::string(200000, 'b'));
    dialogs.openAnswers = {{a, b}};
    form->fb1Click();
    form->setOutputName(dir.file("out.mpg"));
    form->move(333, 222);
    QSignalSpy closed(form.get(), &TForm1::closed);
    bool busyAtClose = false;
    pump.actAt = 3;
    // This runs inside `fb7Click()`, with the join still on the call stack. `close()` therefore
    // only asks the join to stop and returns false; the real close, with its save and the `closed`
    // signal, follows once the join has returned. Ending the window at this point would pull it
    // from under the running join.
    pump.action = [&] {
        busyAtClose = form->busy();
        EXPECT_FALSE(form->close()) << "the close waits for the join to return";
        EXPECT_EQ(closed.count(), 0);
    };
    form->fb7Click();
    EXPECT_TRUE(busyAtClose);
    EXPECT_EQ(closed.count(), 1);
    // A join stopped by the user's close is no failure, so it shows no box, and the output keeps
    // less than the full 400000 bytes.
    EXPECT_TRUE(box.shown.empty());
    EXPECT_LT(readFile(dir.file("out.mpg")).size(), 400000u);
    EXPECT_NE(readFile(settingsFile()).find("top=222"), std::string::npos);
}

TEST_F(Form1Test, ClosingDuringAFolderScanStopsItSavesAndEnds) {
    auto form = makeForm();
    // Each of the 50 folders holds one clip. The close comes at the tenth pump call, so a scan
    // that ignored it would end with all 50 in the list.
    for (int i = 0; i < 50; ++i) dir.write("tree/d" + std::to_string(i) + "/c.mpg", "x");
    dialogs.folderAnswers = {dir.file("tree")};
    QSignalSpy closed(form.get(), &TForm1::closed);
    pump.actAt = 10;
    pump.action = [&] { form->close(); };
    form->fb2Click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_LT(form->clipList().count(), 50u);
    EXPECT_NE(readFile(settingsFile()).find("OpenP="), std::string::npos);
}

// Long work nests: a folder scan run by the join's pump, and "X" pressed inside that scan. The
// scan stops at once; the close waits until the join, the outermost work, has returned.
TEST_F(Form1Test, ClosingInsideAScanInsideAJoinWaitsForTheJoin) {
    auto form = makeForm();
    const std::string a = dir.write("a.mpg", std::string(200000, 'a'));
    const std::string b = dir.write("b.mpg", std::string(200000, 'b'));
    for (int i = 0; i < 20; ++i) dir.write("tree/d" + std::to_string(i) + "/c.mpg", "x");
    dialogs.openAnswers = {{a, b}};
    form->fb1Click();
    form->setOutputName(dir.file("out.mpg"));
    dialogs.folderAnswers = {dir.file("tree")};
    QSignalSpy closed(form.get(), &TForm1::closed);
    struct Seen {
        // The start value -1 tells "the nested scan never ran" from the 0 that is expected after
        // it.
        int closedAfterScan = -1;
        bool busyAfterScan = false;
        std::size_t clips = 0;
    } seen;
    bool inScan = false;
    pump.actAt = 3;
    // The pump calls this twice. At call 3, made by the join, it starts the scan and first sets
    // the next action three calls on, to call 6, which the scan itself makes. There `inScan` is
    // already true, so the second entry closes the form. The flag and `actAt` must both be set
    // before `fb2Click()`, because that call does not return until the scan is over.
    pump.action = [&] {
        if (inScan) {
            form->close();
            return;
        }
        inScan = true;
        pump.actAt = pump.calls + 3;
        form->fb2Click();
        seen = {static_cast<int>(closed.count()), form->busy(), form->clipList().count()};
    };
    form->fb7Click();
    EXPECT_EQ(seen.closedAfterScan, 0) << "the join still runs";
    EXPECT_TRUE(seen.busyAfterScan);
    // The list would hold 22 clips after a full scan: the 2 being joined and the 20 in the tree.
    EXPECT_LT(seen.clips, 22u) << "the scan stopped at the close";
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form->busy());
    EXPECT_TRUE(box.shown.empty());
    EXPECT_LT(readFile(dir.file("out.mpg")).size(), 400000u) << "the join stopped too";
}

TEST_F(Form1Test, CommandsDuringAJoinLeaveItSound) {
    auto form = makeForm();
    const std::string a = dir.write("a.mpg", std::string(50000, 'a'));
    const std::string b = dir.write("b.mpg", std::string(50000, 'b'));
    dialogs.openAnswers = {{a, b}};
    form->fb1Click();
    form->setOutputName(dir.file("out.mpg"));
    pump.actAt = 3;
    // Emptying the list takes away the rows that the running join is working through, so the join
    // must not depend on their still being there when it comes back from the pump.
    pump.action = [&] {
        form->DeleteAll1Click();
        form->fb7Click();  // a second join while one runs does nothing
    };
    form->fb7Click();
    EXPECT_EQ(form->clipList().count(), 0u);
    EXPECT_FALSE(form->busy());
}

// The help file lies beside the joiner (the wizard's install, the build) or with the shared
// files of an installed tree (`cmake --install`, the package); where it is in neither, a box
// says so instead of nothing happening.
TEST_F(Form1Test, HelpOpensTheHelpFileWhereverItWasInstalledAndSaysWhenItIsMissing) {
    const std::string beside = exeFolder() + "readme.chm";
    const std::string shared = dir.folder() + "share/tessaroy/readme.chm";
    // An empty `opened` means that no file may be opened and the box must appear instead. The last
    // case puts folders under both names, so a check for mere existence would pass them by
    // mistake.
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string opened;
    } cases[] = {
        {"nowhere", {}, {}, ""},
        {"beside the joiner", {beside}, {}, beside},
        {"with the shared files", {shared}, {}, shared},
        {"both: the one beside the joiner", {beside, shared}, {}, beside},
        {"a folder of that name is no help file", {}, {beside, shared}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `remove_all` is needed because an earlier case may have left a file under this name and
        // a later one makes a folder there.
        std::filesystem::remove_all(beside);
        std::filesystem::remove_all(dir.folder() + "share");
        // `dir.write` takes a path relative to the temporary folder, so the folder's own prefix is
        // cut off first.
        for (const std::string& f : c.files) dir.write(f.substr(dir.folder().size()), "help");
        for (const std::string& f : c.folders) std::filesystem::create_directories(f);
        shell.opened.clear();
        box.shown.clear();
        auto form = makeForm();
        QTest::mouseClick(form->Image1, Qt::LeftButton);
        if (c.opened.empty()) {
            EXPECT_TRUE(shell.opened.empty());
            ASSERT_EQ(box.shown.size(), 1u);
            // The box names the place beside the joiner only, though the shared folder was
            // searched as well.
            EXPECT_EQ(box.shown[0].text, "The help file " + beside + " was not found.");
            EXPECT_EQ(box.shown[0].title, "Help");
            EXPECT_EQ(box.shown[0].icon, MessageIcon::Warning);
        } else {
            EXPECT_TRUE(box.shown.empty());
            ASSERT_EQ(shell.opened.size(), 1u);
            EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(QString::fromStdString(c.opened)));
        }
    }
}

// Where the platform cannot tell where the window is (Wayland reads every window as being at
// 0,0), the place saved is the one read at start.
TEST_F(Form1Test, PlaceIsSavedOnlyWhereThePlatformReportsIt) {
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports);
        // Written again in each round, because the close at the end of the previous round has
        // saved its own values over it.
        dir.write("exe/misuc.dat", "[form1]\r\ntop=150\r\nleft=220\r\n");
        Form1Services withPlace = services(environment());
        withPlace.reportsPlace = reports;
        auto form = std::make_unique<TForm1>(withPlace);
        EXPECT_EQ(form->pos(), QPoint(220, 150));
        // Moving to (0, 0) gives the position that such a platform would read for any window. With
        // `reportsPlace` true it is taken as a real move and saved; with false the 150 and 220
        // from the file must survive.
        form->move(0, 0);
        form->close();
        const std::string saved = readFile(settingsFile());
        EXPECT_NE(saved.find(reports ? "top=0\r\nleft=0\r\n" : "top=150\r\nleft=220\r\n"),
                  std::string::npos)
            << saved;
    }
}

TEST(PlatformReportsWindowPlace, FalseOnWaylandOnly) {
    const struct {
        const char* platform;
        // Any name that begins with "wayland" gives false, whatever follows it, while "eglfs"
        // gives true even though it shares the "egl" of one of them.
        bool reports;
    } cases[] = {{"xcb", true},          {"offscreen", true},     {"wayland", false},
                 {"wayland-egl", false}, {"wayland-brcm", false}, {"eglfs", true}};
    for (const auto& c : cases)
        EXPECT_EQ(platformReportsWindowPlace(c.platform), c.reports) << c.platform;
}

TEST_F(Form1Test, HeaderSpotsHaveHintsAndRunTheirCommands) {
    auto form = makeForm();
    QWidget about;
    form->setAboutDialog(&about);
    EXPECT_EQ(form->Image1->toolTip(), "Help?");
    EXPECT_EQ(form->Image2->toolTip(), "About us");
    EXPECT_EQ(form->Image4->toolTip(), "Go to https://brenvik.example/tessaroy/");
    EXPECT_EQ(form->Image4->geometry(), QRect(518, 7, 28, 27));

    QTest::mouseClick(form->Image4, Qt::LeftButton);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], QUrl("https://brenvik.example/tessaroy/"));

    QTest::mouseClick(form->Image2, Qt::LeftButton);
    EXPECT_TRUE(about.isVisible());
    // A second click leaves the dialog open: the spot shows it and does not toggle it.
    QTest::mouseClick(form->Image2, Qt::LeftButton);
    EXPECT_TRUE(about.isVisible());
}

TEST_F(Form1Test, PopupMenuHoldsTheItemsInOrder) {
    auto form = makeForm();
    QStringList captions;
    for (QAction* a : form->Pop1->actions()) captions << (a->isSeparator() ? "-" : a->text());
    // The captions are compared to the letter, with their spelling and the space at the end of
    // "About ". `EveryMenuItemRunsItsCommand` finds items by these same strings, so a changed
    // caption has to be changed there too.
    EXPECT_EQ(captions,
              (QStringList{"Add Movie", "Add File Folder", "-", "Move up", "Move down", "-",
                           "Delete Files", "Delete All", "-", "About", "Merge Movie Now",
                           "Play Seclected Movie", "Play joined Movie"}));
    // The index counts the separators as well: "About" is the tenth action, after three groups of
    // two items or more and their three dividers.
    QMenu* about = form->Pop1->actions().at(9)->menu();
    ASSERT_NE(about, nullptr);
    ASSERT_EQ(about->actions().size(), 2);
    EXPECT_EQ(about->actions().at(0)->text(), "Help");
    EXPECT_EQ(about->actions().at(1)->text(), "About ");
    for (QAction* a : form->Pop1->actions())
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        }

    dialogs.openAnswers = {{"/v/a.mpg"}};
    form->Pop1->actions().at(0)->trigger();
    EXPECT_EQ(form->clipList().count(), 1u);
}

// The Play commands hand a name to the video window and run its play command; the fake
// graph's log shows which file that command was given.
class Form1PlayTest : public Form1Test {
  protected:
    // Both targets are globals shared with the video window, so they would carry a name over from
    // an earlier test if they were not emptied here.
    Form1PlayTest() {
        PlayTarget.clear();
        JoinedTarget.clear();
    }
    // The window works on the engine, so it goes first; the graph is then released while the
    // engine and the factory are still alive.
    ~Form1PlayTest() override {
        video.reset();
        engine.ReleaseGraph();
    }
    // The form gets a plain pointer and the fixture keeps the ownership. The form must not outlive
    // the fixture, which holds as long as the test keeps it in a local.
    std::unique_ptr<TForm1> makePlayingForm() {
        auto form = makeForm();
        form->setVideoWindow(video.get());
        return form;
    }
    // The whole log line must match, so a name that is only part of a longer one does not count as
    // rendered.
    bool rendered(const std::string& name) const {
        return std::count(factory.log.begin(), factory.log.end(), "render " + name) > 0;
    }

    // The order of these members matters: the engine takes the factory by reference and the window
    // takes the engine, so each must be built before, and destroyed after, the one that follows
    // it.
    FakeMediaGraphFactory factory;
    PlaybackEngine engine{factory, box};
    std::unique_ptr<TForm3> video = std::make_unique<TForm3>(engine);
};

TEST_F(Form1PlayTest, PlayHandsTheOutputNameOverEvenWhenEmpty) {
    auto form = makePlayingForm();
    const std::string joined = dir.write("joined out.mpg", "joined bytes");
    for (const std::string& name : {joined, std::string()}) {
        SCOPED_TRACE(name);
        // Hiding the window and stopping its timer before each round makes the checks below prove
        // that this click showed and started them, not the one before.
        video->hide();
        video->Timer1->stop();
        form->setOutputName(name);
        QTest::mouseClick(form->fb9, Qt::LeftButton);
        EXPECT_TRUE(video->isVisible());
        EXPECT_EQ(JoinedTarget, name);
        EXPECT_EQ(PlayTarget, name);
        // The play command ran: it names the file in the caption and starts following it.
        EXPECT_EQ(video->windowTitle(), "video-" + QFile::decodeName(name.c_str()));
        EXPECT_TRUE(video->Timer1->isActive());
    }
    EXPECT_TRUE(rendered(joined));
    // The first round built a graph for `joined`; playing the empty name afterwards has to release
    // it and must not leave the old film loaded.
    EXPECT_EQ(factory.alive, 0) << "an empty name leaves no graph";

    const std::string again = dir.write("again.mpg", "x");
    form->setOutputName(again);
    form->estplay1->trigger();
    EXPECT_EQ(JoinedTarget, again);
    EXPECT_TRUE(rendered(again));
}

TEST_F(Form1PlayTest, PlaySelectedPlaysTheSelectedClipAndLeavesJoinedTargetAlone) {
    auto form = makePlayingForm();
    const std::string a = dir.write("a.mpg", "a");
    const std::string b = dir.write("b.mp3", "b");
    form->WMDROPFILES({a, b});
    // A value that no command here would write, so any change to it by "Play1" would be seen.
    JoinedTarget = "/v/earlier.mpg";

    // Without a selection the command ends early: the window stays hidden and nothing reaches the
    // graph.
    form->Play1->trigger();  // nothing selected
    EXPECT_FALSE(video->isVisible());
    EXPECT_TRUE(factory.log.empty());

    form->clipList().select(1);
    form->Play1->trigger();
    EXPECT_TRUE(video->isVisible());
    EXPECT_EQ(PlayTarget, b);
    EXPECT_EQ(JoinedTarget, "/v/earlier.mpg");
    EXPECT_TRUE(rendered(b));
}

// Each item of the popup menu reaches its own command: a mix-up of two items shows here as a
// list, a file or a target that is not what the item's caption promises.
TEST_F(Form1PlayTest, EveryMenuItemRunsItsCommand) {
    auto form = makePlayingForm();
    QWidget about;
    form->setAboutDialog(&about);
    std::ofstream(exeFolder() + "readme.chm") << "help";
    const std::string a = dir.write("a.mpg", "aa");
    const std::string b = dir.write("b.mpg", "bb");
    const std::string c = dir.write("c.mpg", "cc");
    const std::string d = dir.write("tree/d.mpg", "dd");
    const std::string out = dir.file("out.mpg");
    // Collects the top items and those one submenu deep, then triggers the first with exactly this
    // caption. The space in "About " is what tells the submenu's item from the "About" that opens
    // it. A failed assertion in here leaves only the lambda, and the test goes on with the next
    // step.
    const auto run = [&](const QString& caption) {
        std::vector<QAction*> actions;
        for (QAction* x : form->Pop1->actions()) {
            actions.push_back(x);
            if (x->menu())
                for (QAction* y : x->menu()->actions()) actions.push_back(y);
        }
        const auto it = std::find_if(actions.begin(), actions.end(),
                                     [&](QAction* x) { return x->text() == caption; });
        ASSERT_NE(it, actions.end()) << caption.toStdString();
        (*it)->trigger();
    };

    dialogs.openAnswers = {{a, b, c}};
    run("Add Movie");
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b, c}));
    dialogs.folderAnswers = {dir.file("tree")};
    run("Add File Folder");
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b, c, d}));
    // Each step selects by row in the list left by the one before: row 1 (b) goes up to give b, a,
    // c, d; row 2 (c) goes down to give b, a, d, c; deleting row 0 leaves a, d, c. The join below
    // must then write "aaddcc".
    form->clipList().select(1);
    run("Move up");
    EXPECT_EQ(paths(*form), (std::vector<std::string>{b, a, c, d}));
    form->clipList().select(2);
    run("Move down");
    EXPECT_EQ(paths(*form), (std::vector<std::string>{b, a, d, c}));
    form->clipList().select(0);
    run("Delete Files");
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, d, c}));

    form->clipList().select(1);
    run("Play Seclected Movie");
    EXPECT_EQ(PlayTarget, d);
    // Playing a single clip sets `PlayTarget` alone; `JoinedTarget` stays empty until "Play joined
    // Movie" runs.
    EXPECT_EQ(JoinedTarget, "");
    form->setOutputName(out);
    run("Merge Movie Now");
    EXPECT_EQ(readFile(out), "aaddcc");
    run("Play joined Movie");
    EXPECT_EQ(JoinedTarget, out);
    EXPECT_EQ(PlayTarget, out);

    run("Help");
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0],
              QUrl::fromLocalFile(QString::fromStdString(exeFolder() + "readme.chm")));
    run("About ");
    EXPECT_TRUE(about.isVisible());
    // Comes last because the steps before it need the clips.
    run("Delete All");
    EXPECT_EQ(form->clipList().count(), 0u);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(Form1Test, TitleBarDragMovesTheWindowAndMinimiseWorks) {
    auto form = makeForm();
    form->show();
    const QPoint start = form->pos();
    QTest::mousePress(form->FlatTitlebar1, Qt::LeftButton, {}, {100, 10});
    QTest::mouseMove(form->FlatTitlebar1, {160, 30});
    QTest::mouseRelease(form->FlatTitlebar1, Qt::LeftButton, {}, {160, 30});
    // The pointer goes from (100, 10) to (160, 30), and the window must move by exactly that
    // difference, (60, 20).
    EXPECT_EQ(form->pos(), start + QPoint(60, 20));
    QTest::mouseClick(form->fb11, Qt::LeftButton);
    EXPECT_TRUE(form->isMinimized());
}

TEST_F(Form1PlayTest, MinimiseTakesTheOpenWindowsDownAndRestoreBringsThemBack) {
    auto form = makePlayingForm();
    QWidget about;
    form->setAboutDialog(&about);
    form->show();
    form->AboutTessaroyjoin1Click();
    video->show();
    video->move(40, 50);
    // The place is read back instead of taking (40, 50) for granted, so the later check compares
    // two readings made in the same way.
    const QPoint videoAt = video->pos();
    QTest::mouseClick(form->fb11, Qt::LeftButton);
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(about.isMinimized());
    EXPECT_TRUE(video->isMinimized());

    form->showNormal();
    EXPECT_FALSE(about.isMinimized());
    EXPECT_FALSE(video->isMinimized());
    EXPECT_TRUE(video->isVisible());
    EXPECT_EQ(video->pos(), videoAt) << "back where it was";

    // The restore brings back only windows that were open at the minimise. The dialog is hidden
    // before the second round, so showing it afterwards would be wrong.
    about.hide();
    QTest::mouseClick(form->fb11, Qt::LeftButton);
    form->showNormal();
    EXPECT_FALSE(about.isVisible()) << "a hidden window stays hidden";
}

TEST_F(Form1Test, LayoutPlacesAndCaptions) {
    auto form = makeForm();
    EXPECT_EQ(form->size(), QSize(566, 439));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    // The places are relative to each button's own panel and not to the window, which is why "Add
    // Movie" and the title bar's buttons can share the y of 2. The spaces in "Move  up    " belong
    // to the caption.
    const struct {
        FlatButton* button;
        QRect place;
        const char* caption;
    } buttons[] = {
        {form->fb1, {0, 2, 97, 35}, "Add Movie"},     {form->fb2, {0, 36, 97, 35}, "Add Folder"},
        {form->fb3, {0, 72, 97, 35}, "Move  up    "}, {form->fb4, {0, 106, 97, 35}, "Move down"},
        {form->fb5, {0, 142, 97, 35}, "Delete"},      {form->fb6, {0, 176, 97, 35}, "Del All"},
        {form->fb7, {0, 248, 97, 35}, "Join Now"},    {form->fb9, {0, 288, 97, 35}, "Play"},
        {form->fb8, {16, 8, 65, 19}, "Save As"},      {form->fb11, {509, 2, 25, 17}, "~"},
        {form->fb10, {536, 2, 25, 17}, "X"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->geometry(), b.place) << b.caption;
        EXPECT_EQ(b.button->text(), b.caption);
    }
    EXPECT_EQ(form->Fpbar2->geometry(), QRect(1, 328, 95, 16));
    EXPECT_EQ(form->FpBar1->geometry(), QRect(1, 344, 95, 16));
    EXPECT_EQ(form->Fc1->geometry(), QRect(88, 6, 369, 22));
    EXPECT_EQ(form->Lv1->geometry(), QRect(1, 1, 467, 320));
    EXPECT_EQ(form->Lv1->header()->sectionSize(0), 420);
    EXPECT_EQ(form->Lv1->model()->headerData(0, Qt::Horizontal).toString(), "Movie List");
    EXPECT_EQ(form->Lv1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(form->FlatTitlebar1->caption(), "Tessaroy");
}

TEST_F(Form1Test, RenderedWindowShowsTheLayoutsColours) {
    auto form = makeForm();
    // Fills the overall bar far enough for the green to reach the sampled point, which would
    // otherwise show the empty bar.
    form->FpBar1->setPosition(100);
    const QImage img = form->grab().toImage();
    // The sums give the panel's offset plus a point inside it: 78 is where the left column begins,
    // so 78 + 250 falls within "Join Now", which starts at 248 there, and 78 + 352 within the
    // overall bar, which runs from 344 to 360. Moving a panel changes the first term only.
    const struct {
        const char* place;
        QPoint at;
        QColor want;
    } spots[] = {
        {"title bar", {5, 10}, QColor(0, 0, 128)},
        {"Add Movie face", {3, 85}, QColor(121, 184, 208)},
        {"Join Now face", {3, 78 + 250}, QColor(248, 223, 165)},
        {"left column between buttons", {50, 78 + 230}, QColor(0, 0, 0)},
        {"overall bar element", {50, 78 + 352}, QColor(0, 255, 0)},
        {"bottom strip", {103, 78 + 321 + 3}, QColor(129, 189, 74)},
        {"Save As face", {97 + 1 + 18, 78 + 321 + 10}, QColor(248, 223, 165)},
        {"clip list", {97 + 300, 78 + 300}, QColor(255, 255, 255)},
    };
    for (const auto& s : spots) EXPECT_EQ(img.pixelColor(s.at), s.want) << s.place;
    EXPECT_NE(img.pixelColor(200, 21 + 28), QColor(0, 0, 0)) << "the banner fills the header";
}

// The row that failed is selected while its box is up, and scrolled into view even when
// the list is long.
TEST_F(Form1Test, FailedJoinSelectsTheFailingRowAndScrollsToIt) {
    auto form = makeForm();
    std::vector<std::string> clips;
    for (int i = 0; i < 60; ++i) clips.push_back(dir.write("c" + std::to_string(i) + ".mpg", "x"));
    clips[45] = dir.file("gone.mpg");
    dialogs.openAnswers = {clips};
    form->fb1Click();
    // Starting from row 0 makes sure that the selection has to move, and that row 45 is out of
    // view before the join.
    form->clipList().select(0);
    form->setOutputName(dir.file("out.mpg"));
    form->show();
    std::optional<std::size_t> selectedWhileOpen;
    bool visibleWhileOpen = false;
    // Runs while the fake box counts as open. The values are copied out and checked after the
    // join, since the state at that moment is what matters. Pending events are handled first, so
    // that a scroll still in the queue has taken effect before the row is measured.
    box.whileOpen = [&] {
        QApplication::processEvents();
        selectedWhileOpen = form->clipList().firstSelected();
        const QRect row = form->Lv1->visualRect(form->Lv1->model()->index(45, 0));
        visibleWhileOpen = form->Lv1->viewport()->rect().contains(row);
    };
    form->fb7Click();
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(selectedWhileOpen, std::optional<std::size_t>(45));
    EXPECT_TRUE(visibleWhileOpen);
}

TEST_F(Form1Test, LongPathsKeepTheirNameInViewAndShowWholeInTheHint) {
    auto form = makeForm();
    // The path is too long for the column and holds both markup and a line break, so each of the
    // three roles below has something to get wrong.
    const std::string deep = "/very/long/" + std::string(200, 'f') + "/name <b>with</b>\nbreak.mpg";
    form->WMDROPFILES({deep});
    EXPECT_EQ(form->Lv1->textElideMode(), Qt::ElideMiddle);
    const QModelIndex row = form->Lv1->model()->index(0, 0);
    const QString shown = row.data(Qt::DisplayRole).toString();
    EXPECT_FALSE(shown.contains('\n')) << "drawn on one line";
    EXPECT_TRUE(shown.endsWith(QString("break.mpg")));
    const QString hint = row.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(hint.contains(QString(200, 'f')));
    EXPECT_TRUE(hint.contains("&lt;b&gt;with&lt;/b&gt;")) << "shown as it is, not as markup";
    // The editor has to receive the raw path: the text cleaned up for display would be written
    // back as a different file name when the edit is committed.
    EXPECT_EQ(row.data(Qt::EditRole).toString().toStdString(), deep) << "edited as it is";
}

// Shortcuts reach every command; Tab goes through the buttons and the list in order;
// Enter and Space press the focused button.
TEST_F(Form1Test, KeyboardWorksEveryCommand) {
    auto form = makeForm();
    std::ofstream(exeFolder() + "readme.chm") << "help";
    form->show();
    // Shortcuts are delivered only to an active window, so the test waits for the activation
    // before the first key.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::string a = dir.write("a.mpg", "aa");
    const std::string b = dir.write("b.mpg", "bb");
    const std::string c = dir.write("tree/c.mpg", "cc");
    const std::string out = dir.file("out.mpg");

    dialogs.openAnswers = {{a, b}};
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b}));
    dialogs.folderAnswers = {dir.file("tree")};
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b, c}));
    dialogs.saveAnswers = {out};
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(form->outputName(), out);

    form->Lv1->setFocus();
    // Row 2 is `c`. Ctrl+Up swaps it with `b`, Ctrl+Down swaps it back, and as the selection
    // follows it, the Delete further down removes `c` and leaves a and b.
    form->clipList().select(2);
    QTest::keyClick(form->Lv1, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, c, b}));
    QTest::keyClick(form->Lv1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b, c}));
    QTest::keyClick(form.get(), Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(readFile(out), "aabbcc");
    QTest::keyClick(form->Lv1, Qt::Key_Delete);
    EXPECT_EQ(paths(*form), (std::vector<std::string>{a, b}));
    // In the output-name box Delete deletes a character, not a row.
    form->Fc1->setFocus();
    // A row is selected on purpose: the key must still leave the list alone, because the focus is
    // in the output name.
    form->clipList().select(0);
    QTest::keyClick(form->Fc1, Qt::Key_Delete);
    EXPECT_EQ(form->clipList().count(), 2u);
    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_EQ(shell.opened.size(), 1u);

    // Tab from the first button walks the column, the list, the bottom strip, the header's
    // spots and the title bar's buttons.
    const std::vector<QWidget*> order{form->fb1,    form->fb2,    form->fb3,  form->fb4,
                                      form->fb5,    form->fb6,    form->fb7,  form->fb9,
                                      form->Lv1,    form->fb8,    form->Fc1,  form->Image1,
                                      form->Image2, form->Image4, form->fb11, form->fb10};
    form->fb1->setFocus();
    // Each Tab goes to whichever widget has the focus now, so the walk follows the real chain, and
    // one widget out of place shifts the checks after it.
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // The combo box's line edit holds the focus on its behalf.
        if (focused && focused->parentWidget() == form->Fc1) focused = form->Fc1;
        EXPECT_EQ(focused, order[i]) << i;
    }

    form->fb6->setFocus();
    QTest::keyClick(form->fb6, Qt::Key_Return);
    QTest::qWait(200);  // the press shows before it clicks
    EXPECT_EQ(form->clipList().count(), 0u) << "Enter pressed Del All";
    dialogs.openAnswers = {{a}};
    form->fb1->setFocus();
    QTest::keyClick(form->fb1, Qt::Key_Space);
    EXPECT_EQ(form->clipList().count(), 1u) << "Space pressed Add Movie";
    form->Image2->setFocus();
    QWidget about;
    form->setAboutDialog(&about);
    QTest::keyClick(form->Image2, Qt::Key_Return);
    EXPECT_TRUE(about.isVisible());
}

// The list's menu, which alone holds "Play Seclected Movie", opens from the keyboard too.
TEST_F(Form1Test, MenuKeyOpensTheListsMenu) {
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->WMDROPFILES({"/v/a.mpg"});
    form->Lv1->setFocus();
    form->clipList().select(0);
    for (const auto& [key, mods] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(form->Lv1, key, mods);
        QApplication::processEvents();
        EXPECT_TRUE(form->Pop1->isVisible()) << key;
        // Closed again so that the second key has to open the menu itself.
        form->Pop1->hide();
    }
}

TEST_F(Form1Test, ButtonsSayWhatTheyDoAndTheirKeys) {
    auto form = makeForm();
    const struct {
        QWidget* widget;
        const char* name;
        const char* hint;
    } cases[] = {
        {form->fb1, "Add Movie", "Add Movie (Ctrl+O)"},
        {form->fb2, "Add Folder", "Add Folder (Ctrl+Shift+O)"},
        {form->fb3, "Move up", "Move up (Ctrl+Up)"},
        {form->fb4, "Move down", "Move down (Ctrl+Down)"},
        {form->fb5, "Delete", "Delete (Del)"},
        {form->fb6, "Delete all", "Delete all"},
        {form->fb7, "Join Now", "Join Now (Ctrl+J)"},
        {form->fb9, "Play", "Play"},
        {form->fb8, "Save As", "Save As (Ctrl+S)"},
        {form->fb11, "Minimise", "Minimise"},
        {form->fb10, "Close", "Close"},
        {form->Image1, "Help", "Help?"},
    };
    // The accessible name leaves out the padding of the caption, so "Move  up    " is announced as
    // "Move up". The hint adds the shortcut where the button has one.
    for (const auto& c : cases) {
        EXPECT_EQ(c.widget->accessibleName(), c.name);
        EXPECT_EQ(c.widget->toolTip(), c.hint);
        EXPECT_NE(c.widget->focusPolicy() & Qt::TabFocus, 0) << c.name;
    }
    // The focus shows on a flat button as a dotted line inside it.
    form->show();
    QApplication::setActiveWindow(form.get());
    // Taken before the focus moves to the button, as the two pictures must differ by the focus
    // alone. The pixel at (2, 2) lies on the dotted line: black with the focus, the face colour
    // without.
    const QImage before = form->fb7->grab().toImage();
    form->fb7->setFocus();
    const QImage focused = form->fb7->grab().toImage();
    EXPECT_NE(before, focused);
    EXPECT_EQ(focused.pixelColor(2, 2), QColor(0, 0, 0));
    EXPECT_EQ(before.pixelColor(2, 2), QColor(248, 223, 165));
}

TEST(KeepOnScreen, MovesAWindowInsideTheScreenThatHoldsMostOfIt) {
    const QRect left(0, 0, 1024, 740);  // available: a panel takes the bottom
    const QRect right(1024, 0, 1280, 1024);
    const QSize size(566, 439);
    // A window is pushed back by the least that fits it in: at the right edge 1024 - 566 = 458,
    // above the panel 740 - 439 = 301. At x = 900 it has 124 columns on the left screen and 442 on
    // the right, so it goes to the right one, at 1024. Where it touches no screen the primary is
    // used, and where it is too large its top left corner wins.
    const struct {
        const char* name;
        QList<QRect> screens;
        QPoint at;
        QPoint want;
    } cases[] = {
        {"inside stays", {left, right}, {272, 159}, {272, 159}},
        {"past the right edge", {left}, {900, 100}, {458, 100}},
        {"above the top: the title bar comes back", {left}, {100, -300}, {100, 0}},
        {"below the panel", {left}, {100, 700}, {100, 301}},
        {"on the second screen stays", {left, right}, {1500, 500}, {1500, 500}},
        {"across both: the one with most of it", {left, right}, {900, 100}, {1024, 100}},
        {"on a screen that is gone: the primary", {left}, {3000, 200}, {458, 200}},
        {"nowhere at all", {left, right}, {-9000, -9000}, {0, 0}},
        {"larger than the screen: its top left", {QRect(0, 0, 512, 384)}, {40, 40}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepOnScreen(c.at, size, c.screens, c.screens.front()), c.want) << c.name;
    }
}

// A saved place off every screen (a monitor that was removed, a smaller or scaled screen)
// opens the window on a screen with its title bar in reach. Run also with QT_SCALE_FACTOR=2.
TEST_F(Form1Test, SavedPlaceOffEveryScreenOpensOnAScreen) {
    // The pairs are top first, then left, as in the file, while `QPoint` takes the left value
    // first.
    for (const auto& [top, left] : std::vector<std::pair<int, int>>{
             {-5000, 99999}, {20000, 20000}, {-30, 3000}, {100, 100}}) {
        std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc)
            << "[form1]\r\ntop=" << top << "\r\nleft=" << left << "\r\n";
        auto form = makeForm();
        const QPoint at = form->pos();
        // Asks for a point a little inside the title bar, not the corner itself, so the answer is
        // the screen on which the user can take hold of the window.
        const QScreen* screen = QGuiApplication::screenAt(at + QPoint(10, 10));
        ASSERT_NE(screen, nullptr)
            << top << "," << left << " opened at " << at.x() << "," << at.y();
        const QRect avail = screen->availableGeometry();
        // The strip is the title bar, 21 high and as wide as the window, or as the screen where
        // that is narrower.
        EXPECT_TRUE(avail.contains(QRect(at, QSize(std::min(566, avail.width()), 21))))
            << "the title bar is in reach";
        // Whether a saved place fits depends on the screen that the test runs on, so the place is
        // required to stay only where the whole window fits there.
        if (avail.contains(QRect(QPoint(left, top), form->size()))) {
            EXPECT_EQ(at, QPoint(left, top)) << "a place on a screen stays";
        }
    }
}

}  // namespace
}  // namespace tessaroy::joiner
