#pragma once
// TfrmDevState: the live-state window inside its page. Left: the alarm list lvAlarmInfo above
// (splitter) and the platform table tvComputure below; right: the pages "摄像机" (tvCamrea),
// "报警输入" (tvSensior) and "报警输出" (tvSensorOut). The popup menus pmCamrea, pmSensior and
// pmSendiorOut, and "确认报警" on the alarm list. The views show the page's item models; all
// work is the page's. UI thread only.

#include <QWidget>
#include <map>

#include "devstate/logic/monitor.h"

class QMenu;
class QTabWidget;
class QTableView;
class QTreeView;
class QAction;

namespace morvane {

class DevStatePage;
class StateTreeModel;

class TfrmDevState : public QWidget {
  Q_OBJECT
 public:
  TfrmDevState(DevStatePage &page, QWidget *parent);
  // The page's models exist: show them (once).
  void attach();

  QTreeView *tvComputure = nullptr;
  QTreeView *tvCamrea = nullptr;
  QTreeView *tvSensior = nullptr;
  QTreeView *tvSensorOut = nullptr;
  QTableView *lvAlarmInfo = nullptr;
  QTabWidget *pcState = nullptr;
  QMenu *pmCamrea = nullptr, *pmSensior = nullptr, *pmSendiorOut = nullptr, *pmAlarm = nullptr;
  QAction *action(MenuItem m) const { return m_actions.at(m); }
  // The enabled states for the first selected row of `view`'s menu (as when it pops up).
  void updateMenu(QTreeView *view);
  // The first selected row of a table view.
  const StateRow *selectedRow(QTreeView *view) const;
  // "确认报警" on the selected entries, with `note` (the dialog's text).
  void acknowledgeSelected(const QString &note);

 private:
  QMenu *buildMenu(QTreeView *view, const char *name, int group, bool inputs);
  DevStatePage &m_page;
  std::map<MenuItem, QAction *> m_actions;
  std::map<QTreeView *, QMenu *> m_menus;
  bool m_attached = false;
};

}  // namespace morvane
