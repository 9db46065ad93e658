#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>
#include <memory>

#include "joiner/core/clipinfo.h"
#include "joiner/core/cliplist.h"

class QItemSelection;
class QItemSelectionModel;

namespace tessaroy::joiner {

// Shows a ClipList in a list view: one column, the row's mark as its picture and the
// path as its text. Edits made in the view go through ClipListCommands::editPath, and the
// view's selection and the list's selected flags are kept the same both ways. A row's tip
// describes its clip (size, duration, streams) once a ClipInfoCache has read it, led by how
// it differs from the first row's clip. For a screen reader, the row's description says what
// the mark and that difference show ("joined").
class ClipListModel final : public QAbstractTableModel, public ClipListObserver {
    Q_OBJECT
  public:
    ClipListModel(ClipList& list, ClipListCommands& commands, QObject* parent = nullptr);
    ~ClipListModel() override;
    ClipListModel(const ClipListModel&) = delete;
    ClipListModel& operator=(const ClipListModel&) = delete;

    // The pictures of mark 0 and mark 1.
    void setMarkIcons(const QIcon& waiting, const QIcon& joined);
    void bindSelection(QItemSelectionModel* selection);
    // The descriptions of the rows' clips, as far as they have been made.
    const ClipInfoCache& clipInfos() const { return *infos_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void entriesInserted(std::size_t first, std::size_t count) override;
    void entriesRemoved(std::size_t first, std::size_t count) override;
    void entriesChanged(std::size_t first, std::size_t last) override;
    void selectionChanged() override;

  private:
    void viewSelectionChanged();
    QString toolTip(std::size_t row) const;
    QString accessibleDescription(std::size_t row) const;
    void describeRows(std::size_t first, std::size_t count);

    ClipList& list_;
    ClipListCommands& commands_;
    QIcon marks_[2];
    // The row count the view has been told of. The list reports a change after making
    // it, so during the begin/end pair the view still sees the old count.
    int rows_ = 0;
    QPointer<QItemSelectionModel> selection_;
    bool syncing_ = false;
    std::unique_ptr<ClipInfoCache> infos_;
};

}  // namespace tessaroy::joiner
