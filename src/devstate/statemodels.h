#pragma once
// Item models over the state monitor's tables and alarm list, so views show 10,000 cameras
// without an item per cell and a storm of notices costs one repaint per changed row and period:
// changes are marked as they are applied and announced together by flush().
// UI thread only.

#include <QAbstractItemModel>
#include <QSet>

#include "devstate/logic/monitor.h"

namespace morvane {

class StateTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  StateTreeModel(const StateTable &table, QObject *parent);
  // The table was rebuilt.
  void reload();
  // A row's text or image changed; announced at the next flush().
  void markChanged(const StateRow *row) { m_dirty.insert(row); }
  void flush();
  const StateRow *rowAt(const QModelIndex &index) const;
  QModelIndex indexOf(const StateRow *row, int column = 0) const;

  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  const StateTable &m_table;
  QSet<const StateRow *> m_dirty;
};

// "报警类型", "时间", "对象", "描述", then "确认人", "确认时间", "备注". Unacknowledged rows are
// highlighted.
class AlarmListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  AlarmListModel(const std::deque<AlarmEntry> &alarms, QObject *parent);
  // Entries were added (and the oldest maybe dropped) or acknowledged since the last flush.
  void flush();
  void markAcknowledged() { m_ackChanged = true; }
  const AlarmEntry *entryAt(int row) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  const std::deque<AlarmEntry> &m_alarms;
  int m_shown = 0;
  uint64_t m_firstId = 0;
  bool m_ackChanged = false;
};

}  // namespace morvane
