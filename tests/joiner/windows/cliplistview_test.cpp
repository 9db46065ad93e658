/*
 * Checks that ClipListModel keeps a ClipList and a QTreeView in step: rows, pictures, selection,
 * edits and descriptions. Tests change one side, through the list, the commands or the view's
 * selection model, and read the result on the other. Clip descriptions arrive later from
 * background reading, so the tests that need them wait up to ten seconds, with events running,
 * before comparing texts.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "joiner/windows/cliplistview.h"
#include "mediafiles.h"
#include "windows_fakes.h"

namespace tessaroy::joiner {
namespace {

// Members are built in the order declared: commands needs list, dialogs, reader and pump, and
// model needs list and commands. The view comes after the model and so is destroyed before it. The
// icons exist by the time the constructor's body hands them over.
class ClipListModelTest : public ::testing::Test {
  protected:
    ClipListModelTest() {
        // Has to come before bindSelection: a view has no selection model until a model is set,
        // and setting one creates a new one.
        view.setModel(&model);
        model.bindSelection(view.selectionModel());
        model.setMarkIcons(waitingIcon, joinedIcon);
    }

    static QIcon solid(Qt::GlobalColor c) {
        QPixmap p(16, 16);
        p.fill(c);
        return QIcon(p);
    }
    QString tip(int row) const {
        return model.data(model.index(row, 0), Qt::ToolTipRole).toString();
    }
    QString text(int row) const {
        return model.data(model.index(row, 0), Qt::DisplayRole).toString();
    }
    // QIcon has no equality operator, but copies of one icon share a cache key, so the key tells
    // which of the two icons a row shows.
    qint64 iconKey(int row) const {
        return model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>().cacheKey();
    }

    test::FakeDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    ClipList list;
    ClipListCommands commands{list, dialogs, reader, pump};
    ClipListModel model{list, commands};
    QTreeView view;
    QIcon waitingIcon = solid(Qt::blue);
    QIcon joinedIcon = solid(Qt::green);
};

TEST_F(ClipListModelTest, RowsFollowInsertsAndRemovals) {
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    list.append("/v/a.mpg");
    list.append("/v/b.mpg");
    list.append("/v/c.mpg");
    EXPECT_EQ(inserted.count(), 3);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(text(2), "/v/c.mpg");
    // Takes out the middle row, so c.mpg moves up from row 2 to row 1.
    list.removeAt(1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(text(1), "/v/c.mpg");
    list.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Movie List");
}

TEST_F(ClipListModelTest, MarkShowsAsTheRowPicture) {
    list.append("/v/a.mpg");
    list.append("/v/b.mpg");
    // Created after the appends, so that it counts only what setMark announces.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    list.setMark(1, kMarkJoined);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(iconKey(0), waitingIcon.cacheKey());
    EXPECT_EQ(iconKey(1), joinedIcon.cacheKey());
}

TEST_F(ClipListModelTest, SelectionIsTheSameInViewAndList) {
    for (const char* p : {"/v/a.mpg", "/v/b.mpg", "/v/c.mpg"}) list.append(p);
    // First direction: a choice made in the view must reach the list.
    view.selectionModel()->select(model.index(2, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(list.firstSelected(), std::optional<std::size_t>(2));
    EXPECT_EQ(list.selectedCount(), 1u);

    // Other direction: selecting row 0 in the list must also drop row 2 in the view, so the
    // selection is replaced and not extended.
    list.select(0);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(0, {}));
    EXPECT_FALSE(view.selectionModel()->isRowSelected(2, {}));

    view.selectionModel()->clearSelection();
    EXPECT_EQ(list.selectedCount(), 0u);
}

TEST_F(ClipListModelTest, MoveCarriesTheSelectionButNotTheMarks) {
    for (const char* p : {"/v/a.mpg", "/v/b.mpg", "/v/c.mpg"}) list.append(p);
    list.setMark(0, kMarkJoined);
    list.select(0);
    // Moves the selected row down by one: a, b, c becomes b, a, c. The mark belongs to the
    // position, so row 0 stays joined although it now holds b.mpg, while the selection follows
    // a.mpg to row 1.
    commands.fb4Click();
    EXPECT_EQ(text(0), "/v/b.mpg");
    EXPECT_EQ(text(1), "/v/a.mpg");
    EXPECT_EQ(iconKey(0), joinedIcon.cacheKey());
    EXPECT_EQ(iconKey(1), waitingIcon.cacheKey());
    EXPECT_TRUE(view.selectionModel()->isRowSelected(1, {}));
}

TEST_F(ClipListModelTest, DeletingTheSelectedRowLeavesNoSelection) {
    for (const char* p : {"/v/a.mpg", "/v/b.mpg"}) list.append(p);
    list.select(1);
    // The row that remains must not inherit the selection, in the view or in the list.
    commands.fb5Click();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    EXPECT_EQ(list.selectedCount(), 0u);
}

TEST_F(ClipListModelTest, EditingARowChangesItsPath) {
    list.append("/v/a.mpg");
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.setData(model.index(0, 0), "/w/renamed.mpg", Qt::EditRole));
    EXPECT_EQ(list.path(0), "/w/renamed.mpg");
}

TEST_F(ClipListModelTest, UnchangedEditKeepsBytesThatAreNotText) {
    // The lone byte E9 is not valid UTF-8, so a plain conversion to text and back would replace
    // it. An edit that leaves the text as it was must therefore not write the path back, or the
    // path would no longer name the same file.
    const std::string raw = "/v/caf\xe9.mpg";  // Latin-1 bytes, not UTF-8
    list.append(raw);
    model.setData(model.index(0, 0), text(0), Qt::EditRole);
    EXPECT_EQ(list.path(0), raw);
}

TEST_F(ClipListModelTest, RowsBeyondTheListReadAsNothing) {
    list.append("/v/a.mpg");
    // The row exists here; what is refused is the role. A role that the model does not serve gives
    // an invalid value, a write under the display role is rejected, and a row has no child rows
    // because the list is flat.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.setData(model.index(0, 0), "x", Qt::DisplayRole));
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

// The tip describes the row's clip once it has been read, off the GUI thread, and starts with
// how the clip differs from the first row's; the row itself shows its path as before.
TEST_F(ClipListModelTest, TipDescribesTheClipAndHowItDiffersFromTheFirstRow) {
    const test::MediaFiles& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    // Watches from before the first append, so any change signalled while descriptions arrive is
    // counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    for (const char* name : {"clip.mpg", "mpeg2.mpg", "clip2.mpg"}) list.append(media.path(name));
    const QString warning = "<b>\u26A0 MPEG-2 video, the first clip has MPEG-1 video</b><br>";
    // The warning on row 1 needs both the first clip and its own to have been read, and row 2 is
    // awaited separately. After this, all three descriptions are there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tip(1).contains(warning) && tip(2).contains("MPEG-1 video"); }, 10000));
    const std::string mpeg2 = media.path("mpeg2.mpg");
    // The size is taken from the file itself, and the path is escaped because the tip is HTML. The
    // warning must come before the path.
    EXPECT_EQ(tip(1).toStdString(),
              ("<p style='white-space:pre-wrap'>" + warning +
               QString::fromStdString(mpeg2).toHtmlEscaped() + "<br>" +
               QString::fromStdString(sizeText(std::int64_t(test::readFile(mpeg2).size()))) +
               ", 0:02.01<br>MPEG-2 video 160×120 25 fps, MPEG-1 Layer II audio 44.1 kHz mono</p>")
                  .toStdString());
    EXPECT_FALSE(tip(0).contains("the first clip"));
    EXPECT_FALSE(tip(2).contains("the first clip")) << "an MPEG-1 clip like the first";
    EXPECT_EQ(text(1), QString::fromStdString(media.path("mpeg2.mpg")));
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(changed.count(), 0) << "an open editor keeps its text while descriptions arrive";

    // The order is now mpeg2, clip, clip2, so both MPEG-1 rows differ from the first and the
    // MPEG-2 row loses its warning. No wait is needed, as the clips have already been read.
    list.swapPaths(0, 1);
    EXPECT_TRUE(tip(1).contains("MPEG-1 video, the first clip has MPEG-2 video"))
        << "compared with whatever row is first now";
    EXPECT_TRUE(tip(2).contains("MPEG-1 video, the first clip has MPEG-2 video"));
    EXPECT_FALSE(tip(0).contains("the first clip"));
}

// A screen reader reads a row's description: the check mark as "joined", and how the clip
// differs from the first, which sighted users see in the tip.
TEST_F(ClipListModelTest, ScreenReaderHearsTheMarkAndTheDifference) {
    const test::MediaFiles& media = test::MediaFiles::get();
    ASSERT_TRUE(media.ok());
    for (const char* name : {"clip.mpg", "mpeg2.mpg", "clip2.mpg", "mpeg2.mpg"})
        list.append(media.path(name));
    list.setMark(0, kMarkJoined);
    list.setMark(3, kMarkJoined);
    // Goes through the view's accessible table rather than the model's roles, so it tests the text
    // that assistive technology receives.
    const auto description = [this](int row) {
        view.show();
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
        QAccessibleTableInterface* cells = table->tableInterface();
        return cells->cellAt(row, 0)->text(QAccessible::Description);
    };
    const QString differs = "MPEG-2 video, the first clip has MPEG-1 video";
    // The four rows cover each combination: marked only, different only, neither, and both, where
    // the mark is read first.
    const QString want[] = {"joined", differs, "", "joined, " + differs};
    ASSERT_TRUE(QTest::qWaitFor([&] { return description(1) == differs; }, 10000));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(description(row), want[row]) << row;
}

TEST_F(ClipListModelTest, TipOfAFileThatIsNotAClipSaysSo) {
    const test::TempDir dir;
    list.append(dir.write("notes.mpg", "just text, no pictures"));
    // This path is only named and never written, so the file is missing when the reader looks for
    // it.
    list.append(dir.file("gone.mpg"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tip(0).contains("not an MPEG stream") && tip(1).contains("File not found"); },
        10000));
    // The text written to notes.mpg is 22 characters long, one byte each. A file that cannot be
    // parsed still shows its size, but no duration.
    EXPECT_TRUE(tip(0).contains("22 bytes, duration unknown"));
    EXPECT_FALSE(tip(1).contains("the first clip")) << "nothing to compare a missing file with";
}

}  // namespace
}  // namespace tessaroy::joiner
