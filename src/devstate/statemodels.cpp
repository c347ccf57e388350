/*
 * Presents the state tables and the alarm list to Qt views without copying them. A tree index
 * carries its StateRow pointer, so indexes made before a table is rebuilt must not be used after
 * it, and reload() resets the views for that. Changes are collected between calls of flush(),
 * which then tells the views. The alarm model keeps its own count of announced rows, so new
 * entries stay hidden until the next flush.
 */
#include "devstate/statemodels.h"

#include <QBrush>
#include <QColor>

#include "widgets/qttreesink.h"

namespace morvane {

StateTreeModel::StateTreeModel(const StateTable &table, QObject *parent)
    : QAbstractItemModel(parent), m_table(table) {}

void StateTreeModel::reload() {
  beginResetModel();
  // These pointers belong to the old rows, so they are dropped without being followed.
  m_dirty.clear();
  endResetModel();
}

void StateTreeModel::flush() {
  // The set holds a row once however often it was marked, so five changes to one row cost one
  // signal across its columns.
  for (const StateRow *r : std::as_const(m_dirty))
    emit dataChanged(indexOf(r, 0), indexOf(r, columnCount() - 1));
  m_dirty.clear();
}

const StateRow *StateTreeModel::rowAt(const QModelIndex &index) const {
  return index.isValid() ? static_cast<const StateRow *>(index.internalPointer()) : nullptr;
}

QModelIndex StateTreeModel::indexOf(const StateRow *row, int column) const {
  // The stored position under the parent saves a search among the siblings.
  return row ? createIndex(row->row, column, const_cast<StateRow *>(row)) : QModelIndex();
}

QModelIndex StateTreeModel::index(int row, int column, const QModelIndex &parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  const StateRow *p = rowAt(parent);
  const auto &list = p ? p->children : m_table.top();
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, column, list[static_cast<size_t>(row)].get());
}

QModelIndex StateTreeModel::parent(const QModelIndex &child) const {
  const StateRow *r = rowAt(child);
  // Parents are given in column 0, which fits rowCount(), where other columns have no children.
  return r && r->parent ? indexOf(r->parent) : QModelIndex();
}

int StateTreeModel::rowCount(const QModelIndex &parent) const {
  if (parent.column() > 0) return 0;
  const StateRow *p = rowAt(parent);
  return static_cast<int>(p ? p->children.size() : m_table.top().size());
}

int StateTreeModel::columnCount(const QModelIndex &) const { return m_table.columnCount(); }

QVariant StateTreeModel::data(const QModelIndex &index, int role) const {
  const StateRow *r = rowAt(index);
  if (!r) return {};
  const int c = index.column();
  if (role == Qt::DisplayRole) {
    // Table column 1 is cols[0], hence the shift by one.
    const std::string &t = c == 0 ? r->text : r->cols[static_cast<size_t>(c - 1)];
    return QString::fromStdString(t);
  }
  if (role == Qt::DecorationRole && c == 0) return QtTreeSink::iconFor(r->image, r->node);
  if (role == Qt::ForegroundRole && c > 0) {
    const std::string &t = r->cols[static_cast<size_t>(c - 1)];
    // Compares with the texts made in statetables.cpp; a wording changed there must be changed
    // here too, or the red colour is lost.
    if (t == "报警" || t == "报警触发" || t == "正在输出") return QBrush(QColor(0xd9, 0x3a, 0x3a));
  }
  return {};
}

QVariant StateTreeModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= columnCount())
    return {};
  return QString::fromStdString(m_table.captions()[static_cast<size_t>(section)]);
}

// ---- alarm list -----------------------------------------------------------------------------

namespace {
const char *const kAlarmCaptions[] = {"报警类型", "时间", "对象", "描述", "确认人", "确认时间", "备注"};
}

AlarmListModel::AlarmListModel(const std::deque<AlarmEntry> &alarms, QObject *parent)
    : QAbstractTableModel(parent), m_alarms(alarms) {}

// The id of the oldest entry shows whether entries were dropped at the front. If ids 1 to 100 were
// shown and the front is now 3, every row has moved and a reset is needed. With the front
// unchanged, growth from 5 to 8 entries is announced as inserted rows 5 to 7.
void AlarmListModel::flush() {
  const uint64_t first = m_alarms.empty() ? 0 : m_alarms.front().id;
  const int now = static_cast<int>(m_alarms.size());
  if (first != m_firstId && m_shown > 0) {
    // the oldest entries went: the rows moved
    beginResetModel();
    m_shown = now;
    m_firstId = first;
    endResetModel();
  } else if (now > m_shown) {
    beginInsertRows({}, m_shown, now - 1);
    m_shown = now;
    m_firstId = first;
    endInsertRows();
  }
  // The flag does not say which entries were acknowledged, so the whole shown range is repainted.
  if (m_ackChanged && m_shown > 0) emit dataChanged(index(0, 0), index(m_shown - 1, columnCount() - 1));
  m_ackChanged = false;
}

const AlarmEntry *AlarmListModel::entryAt(int row) const {
  // Between flushes the deque can differ in length from m_shown, so both limits are checked.
  return row >= 0 && row < m_shown && row < static_cast<int>(m_alarms.size())
             ? &m_alarms[static_cast<size_t>(row)]
             : nullptr;
}

int AlarmListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : m_shown;
}

int AlarmListModel::columnCount(const QModelIndex &parent) const {
  // Must equal the number of captions and of the field pointers in data(), which are indexed by
  // column unchecked.
  return parent.isValid() ? 0 : 7;
}

QVariant AlarmListModel::data(const QModelIndex &index, int role) const {
  const AlarmEntry *e = entryAt(index.row());
  if (!e) return {};
  if (role == Qt::DisplayRole) {
    const std::string *f[] = {&e->type, &e->time, &e->object, &e->text,
                              &e->ackUser, &e->ackTime, &e->ackNote};
    return QString::fromStdString(*f[index.column()]);
  }
  if (role == Qt::BackgroundRole && !e->acked) return QBrush(QColor(0x6b, 0x24, 0x24));
  if (role == Qt::ForegroundRole && !e->acked) return QBrush(QColor(0xff, 0xe0, 0xe0));
  return {};
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 7) return {};
  return QString::fromUtf8(kAlarmCaptions[section]);
}

}  // namespace morvane
