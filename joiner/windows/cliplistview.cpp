#include "joiner/windows/cliplistview.h"

#include <QFile>
#include <QItemSelectionModel>

#include "platform/widgets/qtmessagebox.h"

namespace tessaroy::joiner {

namespace {

// A name may hold line ends; the row shows them as their symbols, on one line.
QString oneLine(QString text) {
    text.replace('\n', QChar(0x240A));
    text.replace('\r', QChar(0x240D));
    return text;
}

}  // namespace

ClipListModel::ClipListModel(ClipList& list, ClipListCommands& commands, QObject* parent)
    : QAbstractTableModel(parent),
      list_(list),
      commands_(commands),
      rows_(static_cast<int>(list.count())) {
    list_.setObserver(this);
    // Tips are read when shown, so nothing is told of a description's arrival: telling the
    // view of changed rows would reset an open editor's text.
    infos_ = std::make_unique<ClipInfoCache>();
    describeRows(0, list_.count());
}

ClipListModel::~ClipListModel() {
    list_.setObserver(nullptr);
}

void ClipListModel::setMarkIcons(const QIcon& waiting, const QIcon& joined) {
    marks_[kMarkWaiting] = waiting;
    marks_[kMarkJoined] = joined;
}

void ClipListModel::bindSelection(QItemSelectionModel* selection) {
    selection_ = selection;
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            &ClipListModel::viewSelectionChanged);
    selectionChanged();
}

int ClipListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ClipListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const {
    const auto row = static_cast<std::size_t>(index.row());
    if (!index.isValid() || row >= list_.count()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return oneLine(displayText(list_.path(row)));
        case Qt::ToolTipRole:
            return toolTip(row);
        case Qt::AccessibleDescriptionRole:
            return accessibleDescription(row);
        case Qt::EditRole:
            return displayText(list_.path(row));
        case Qt::DecorationRole: {
            const int mark = list_.mark(row);
            return mark == kMarkWaiting || mark == kMarkJoined ? marks_[mark] : QIcon();
        }
        default:
            return {};
    }
}

bool ClipListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const auto row = static_cast<std::size_t>(index.row());
    if (role != Qt::EditRole || !index.isValid() || row >= list_.count()) return false;
    const QString text = value.toString();
    // An edit that leaves the text as shown keeps the path's own bytes.
    if (text == displayText(list_.path(row))) return true;
    commands_.editPath(row, QFile::encodeName(text).toStdString());
    return true;
}

Qt::ItemFlags ClipListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant ClipListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QStringLiteral("Movie List");
    return {};
}

void ClipListModel::entriesInserted(std::size_t first, std::size_t count) {
    const int f = static_cast<int>(first);
    beginInsertRows({}, f, f + static_cast<int>(count) - 1);
    rows_ += static_cast<int>(count);
    endInsertRows();
    describeRows(first, count);
}

void ClipListModel::entriesRemoved(std::size_t first, std::size_t count) {
    const int f = static_cast<int>(first);
    syncing_ = true;
    beginRemoveRows({}, f, f + static_cast<int>(count) - 1);
    rows_ -= static_cast<int>(count);
    endRemoveRows();
    syncing_ = false;
}

void ClipListModel::entriesChanged(std::size_t first, std::size_t last) {
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), 0));
    describeRows(first, last - first + 1);
}

void ClipListModel::selectionChanged() {
    if (!selection_ || syncing_) return;
    syncing_ = true;
    QItemSelection wanted;
    for (std::size_t i = 0; i < list_.count(); ++i) {
        if (list_.isSelected(i))
            wanted.select(index(static_cast<int>(i), 0), index(static_cast<int>(i), 0));
    }
    selection_->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (const auto first = list_.firstSelected())
        selection_->setCurrentIndex(index(static_cast<int>(*first), 0),
                                    QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void ClipListModel::viewSelectionChanged() {
    if (syncing_) return;
    syncing_ = true;
    for (std::size_t i = 0; i < list_.count(); ++i) {
        list_.setSelected(i, selection_->isRowSelected(static_cast<int>(i), {}));
    }
    syncing_ = false;
}

// The tip is read when the pointer rests on a row: that row, and the first row that it is
// compared with, go before the rest of the list, and are read again if they have changed.
QString ClipListModel::toolTip(std::size_t row) const {
    const std::string& path = list_.path(row);
    infos_->request(list_.path(0), true);
    infos_->request(path, true);
    // Escaped: a name may look like markup, and the tip shows it as it is.
    const auto line = [](const std::string& text) {
        return oneLine(QString::fromStdString(text)).toHtmlEscaped();
    };
    QString tip = oneLine(displayText(path)).toHtmlEscaped();
    if (const auto clip = infos_->find(path)) {
        if (clip->error == 0) {
            tip += "<br>" + line(sizeText(clip->size) + ", " + durationText(clip->duration));
        }
        tip += "<br>" + line(streamsText(*clip, path));
        const auto first = row > 0 ? infos_->find(list_.path(0)) : std::nullopt;
        const std::string how = first ? mismatchLine(*first, *clip) : std::string();
        if (!how.empty()) tip = "<b>\u26A0 " + line(how) + "</b><br>" + tip;
    }
    return "<p style='white-space:pre-wrap'>" + tip + "</p>";
}

// A screen reader cannot see the check mark nor a tip: the row's description says both.
QString ClipListModel::accessibleDescription(std::size_t row) const {
    QStringList parts;
    if (list_.mark(row) == kMarkJoined) parts << QStringLiteral("joined");
    const std::string& path = list_.path(row);
    infos_->request(list_.path(0), true);
    infos_->request(path, true);
    const auto clip = infos_->find(path);
    const auto first = row > 0 ? infos_->find(list_.path(0)) : std::nullopt;
    const std::string how = clip && first ? mismatchLine(*first, *clip) : std::string();
    if (!how.empty()) parts << oneLine(QString::fromStdString(how));
    return parts.join(QStringLiteral(", "));
}

void ClipListModel::describeRows(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count && i < list_.count(); ++i) {
        infos_->request(list_.path(i), i == 0);
    }
}

}  // namespace tessaroy::joiner
