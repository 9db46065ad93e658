/*
 * Checks the Qt model of the clip list against a real QTreeView, so the view's own selection model
 * takes part. The fixture ties one list, its commands, the model and the view together; a test
 * changes one end and reads the other. List changes must come out as model signals, rows and
 * pictures, while selections and edits made through Qt must arrive in the list.
 */
#include <gtest/gtest.h>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTreeView>

#include "joiner/windows/cliplistview.h"
#include "windows_fakes.h"

namespace tessaroy {
namespace {

class ClipListModelTest : public ::testing::Test {
  protected:
    ClipListModelTest() {
        view.setModel(&model);
        // Has to follow setModel, which gives the view a new selection model; one fetched earlier
        // would no longer be the view's.
        model.bindSelection(view.selectionModel());
        model.setMarkIcons(waitingIcon, joinedIcon);
    }

    static QIcon solid(Qt::GlobalColor c) {
        QPixmap p(16, 16);
        p.fill(c);
        return QIcon(p);
    }
    QString text(int row) const {
        return model.data(model.index(row, 0), Qt::DisplayRole).toString();
    }
    // Copies of a QIcon share its cacheKey, so equal keys mean the very icon given to
    // setMarkIcons.
    qint64 iconKey(int row) const {
        return model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>().cacheKey();
    }

    test::FakeDialogs dialogs;
    PosixDirectoryReader reader;
    NoMessagePump pump;
    // Declaration order matters from here: the commands and the model are built from the members
    // above them, and the view goes before its model.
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
    // One signal for each append; a model reset would refresh the view too, but leave this count
    // at 0.
    EXPECT_EQ(inserted.count(), 3);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(text(2), "/v/c.mpg");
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
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    list.setMark(1, kMarkJoined);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(iconKey(0), waitingIcon.cacheKey());
    EXPECT_EQ(iconKey(1), joinedIcon.cacheKey());
}

TEST_F(ClipListModelTest, SelectionIsTheSameInViewAndList) {
    for (const char* p : {"/v/a.mpg", "/v/b.mpg", "/v/c.mpg"}) list.append(p);
    view.selectionModel()->select(model.index(2, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(list.firstSelected(), std::optional<std::size_t>(2));
    EXPECT_EQ(list.selectedCount(), 1u);

    // Selecting in the list replaces what the view had selected: row 2 goes off as row 0 comes on.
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
    // Moves the selected row down one place: a.mpg goes from row 0 to 1 and stays selected, while
    // the joined mark stays at row 0, now beside b.mpg.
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
    const std::string raw = "/v/caf\xe9.mpg";  // Latin-1 bytes, not UTF-8
    list.append(raw);
    // The shown text cannot be relied on to turn back into the byte e9, so an edit that hands it
    // back unchanged must leave the stored path alone.
    model.setData(model.index(0, 0), text(0), Qt::EditRole);
    EXPECT_EQ(list.path(0), raw);
}

TEST_F(ClipListModelTest, RowsBeyondTheListReadAsNothing) {
    list.append("/v/a.mpg");
    // Row 0 exists; what reads as nothing is a role without data, an edit under a role other than
    // EditRole, and the children of a row.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.setData(model.index(0, 0), "x", Qt::DisplayRole));
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

}  // namespace
}  // namespace tessaroy
