#pragma once
// TfrmJQDownLoad ("录像下载"): the download manager's window. The task list (owner-drawn rows
// and progress bars), its menu, the 3-second timer that starts waiting tasks and reconnects
// stalled ones, and the saved list ("DownloadDb.dat"). Closing or minimising only hides it.
// The tasks themselves run in DownloadEngine. UI thread.

#include <QWidget>
#include <map>
#include <memory>

#include "playback/logic/downloadengine.h"

class QTreeWidget;
class QTreeWidgetItem;
class QMenu;
class QTimer;

namespace morvane {

class tApp;
class tDeviceMan;
class QtDispatcher;

class TfrmJQDownLoad : public QWidget {
  Q_OBJECT
 public:
  TfrmJQDownLoad(tApp &app, tDeviceMan &model, TIOClientMem &pool, DownloadSettings settings = {});
  ~TfrmJQDownLoad() override;

  DownloadEngine &engine() { return *m_engine; }
  // AddTask / AddTaskx: asks before replacing a task of the same file and range; -1 when the
  // operator keeps the old one.
  int AddTask(const DownloadRequest &r);
  // Stops every task, closes the files and saves the list.
  void shutdown();
  void saveList();
  QTreeWidget *list() const { return m_list; }
  // Answer of the duplicate question for tests (unset: ask the operator).
  std::function<bool()> askReplace;

 protected:
  void closeEvent(QCloseEvent *e) override;
  void changeEvent(QEvent *e) override;

 private:
  void refreshRow(int id);
  void restoreList();
  void convertMp4();
  std::vector<int> selectedIds() const;

  tApp &m_app;
  tDeviceMan &m_model;
  std::shared_ptr<QtDispatcher> m_dispatcher;
  std::unique_ptr<DownloadEngine> m_engine;
  QTreeWidget *m_list = nullptr;
  QMenu *PopupMenu1 = nullptr;
  QTimer *Timer1 = nullptr;
  std::map<int, QTreeWidgetItem *> m_rows;
  bool m_down = false;
};

}  // namespace morvane
