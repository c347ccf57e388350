/*
 * Shows the download tasks in a list and passes the menu's commands to the engine, which runs the
 * tasks. The engine reports a change by task id; refreshRow then asks it for the current view and
 * adds, updates or deletes the row. The task list is written to disk after additions and
 * deletions, when a task finishes or stops, and at shutdown, and is read back at the end of the
 * constructor. MP4 conversion runs on its own thread and reports back on the UI thread.
 */
#include "playback/tfrmjqdownload.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/guid.h"
#include "core/logsink.h"
#include "model/nodes.h"
#include "playback/logic/downloaddb.h"
#include "playback/logic/mp4remux.h"
#include "playback/logic/playsearch.h"
#include "widgets/fileexplorer.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

// The order must match the header labels and the widths array in the constructor; cCount sizes
// that array.
enum Column { cId, cCamera, cLocation, cBegin, cEnd, cSave, cType, cProgress, cState, cCount };
// The task id is kept under its own role because the ID column shows a row number, which need not
// equal it.
constexpr int kIdRole = Qt::UserRole + 1;

// Rows and the progress bar as the manager draws them.
class TaskDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    const bool selected = opt.state & QStyle::State_Selected;
    const bool focused = opt.state & QStyle::State_HasFocus || opt.state & QStyle::State_Active;
    QColor back = index.row() % 2 ? QColor(242, 242, 242) : QColor(Qt::white);
    if (selected) back = focused ? QColor(185, 204, 236) : QColor(229, 236, 248);
    p->fillRect(opt.rect, back);
    if (selected) {
      p->setPen(focused ? QColor(122, 160, 218) : QColor(152, 181, 226));
      p->drawLine(opt.rect.topLeft(), opt.rect.topRight());
      p->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
    }
    const QString text = index.data().toString();
    if (index.column() == cProgress) {
      const double pct = std::clamp(text.toDouble(), 0.0, 100.0);
      QRect r = opt.rect.adjusted(2, 2, -2, -2);
      p->setPen(QColor(0, 47, 0));
      p->drawRect(r.adjusted(0, 0, -1, -1));
      r = r.adjusted(1, 1, -1, -1);
      // Whole pixels, rounded down: 37.5 percent of an inner area 100 pixels wide fills 37.
      p->fillRect(QRect(r.left(), r.top(), static_cast<int>(r.width() * pct / 100), r.height()), QColor(0, 91, 0));
      // The label is centred, and from 50 percent on the dark fill has reached the middle.
      p->setPen(pct >= 50 ? Qt::white : Qt::black);
      const QString label = pct == static_cast<int>(pct) ? QStringLiteral("%1%").arg(static_cast<int>(pct))
                                                         : QString::number(pct, 'f', 1) + QStringLiteral("%");
      p->drawText(opt.rect, Qt::AlignCenter, label);
      return;
    }
    p->setPen(Qt::black);
    p->drawText(opt.rect.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
                opt.fontMetrics.elidedText(text, Qt::ElideRight, opt.rect.width() - 6));
  }
};

std::string listFile(const tApp &app) { return app.frundir + "DownloadDb.dat"; }

}  // namespace

TfrmJQDownLoad::TfrmJQDownLoad(tApp &app, tDeviceMan &model, TIOClientMem &pool, DownloadSettings settings)
    : QWidget(nullptr, Qt::Window), m_app(app), m_model(model) {
  setObjectName(QStringLiteral("frmJQDownLoad"));
  setWindowTitle(QStringLiteral("录像下载"));
  // a list left open must not keep the program running once the main window is closed
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(1320, 420);
  m_dispatcher = std::make_shared<QtDispatcher>(this);
  DownloadEngine::Host h;
  h.pool = &pool;
  h.ui = m_dispatcher;
  h.settings = settings;
  // The callback holds a bare this; shutdown destroys the engine before the window's members go.
  h.changed = [this](int id) { refreshRow(id); };
  m_engine = std::make_unique<DownloadEngine>(h);

  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("lvDownload"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("摄像机"), QStringLiteral("录像位置"),
                           QStringLiteral("起始时间"), QStringLiteral("结束时间"), QStringLiteral("保存文件"),
                           QStringLiteral("保存类型"), QStringLiteral("下载进度"), QStringLiteral("下载状态")});
  const int widths[cCount] = {40, 100, 170, 140, 140, 260, 60, 110, 80};
  for (int i = 0; i < cCount; ++i) m_list->setColumnWidth(i, widths[i]);
  m_list->setItemDelegate(new TaskDelegate(m_list));
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  l->addWidget(m_list);

  PopupMenu1 = new QMenu(this);
  auto *start = PopupMenu1->addAction(QStringLiteral("开始下载"));
  start->setObjectName(QStringLiteral("StartDownload"));
  auto *pause = PopupMenu1->addAction(QStringLiteral("暂停下载"));
  pause->setObjectName(QStringLiteral("PauseDownLoad"));
  pause->setVisible(false);
  auto *stop = PopupMenu1->addAction(QStringLiteral("停止下载"));
  stop->setObjectName(QStringLiteral("StopDownload"));
  stop->setVisible(false);
  auto *del = PopupMenu1->addAction(QStringLiteral("删除下载"));
  del->setObjectName(QStringLiteral("DeletTask"));
  auto *folder = PopupMenu1->addAction(QStringLiteral("打开文件夹"));
  folder->setObjectName(QStringLiteral("N1"));
  auto *mp4 = PopupMenu1->addAction(QStringLiteral("转换成MP4文件"));
  mp4->setObjectName(QStringLiteral("MP41"));
  connect(m_list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { PopupMenu1->popup(m_list->viewport()->mapToGlobal(p)); });
  connect(start, &QAction::triggered, this, [this] {
    for (int id : selectedIds()) m_engine->resumeTask(id);
  });
  // Each deletion is queued with its id by value, so it does not depend on the selection or on row
  // items that an earlier deletion removes.
  connect(del, &QAction::triggered, this, [this] {
    auto ids = selectedIds();
    // from the last to the first, later on the UI thread
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      QTimer::singleShot(0, this, [this, id = *it] {
        m_engine->deleteTask(id);
        saveList();
      });
  });
  connect(folder, &QAction::triggered, this, [this] {
    auto ids = selectedIds();
    DownloadView v;
    if (!ids.empty() && m_engine->view(ids.front(), v)) showInFolder(v.path);
  });
  connect(mp4, &QAction::triggered, this, [this] { convertMp4(); });

  Timer1 = new QTimer(this);
  Timer1->setInterval(static_cast<int>(settings.timer.count()));
  connect(Timer1, &QTimer::timeout, this, [this] { m_engine->tick(); });
  Timer1->start();
  // Last, because it fills the list from the engine, and both must exist by then.
  restoreList();
}

TfrmJQDownLoad::~TfrmJQDownLoad() { shutdown(); }

// Runs once, though both the service stop and the destructor call it. The flag is set first so
// that refreshRow ignores changes reported while the engine goes down. The list is saved while the
// engine still has the tasks, since saveList does nothing without one.
void TfrmJQDownLoad::shutdown() {
  if (m_down) return;
  m_down = true;
  Timer1->stop();
  saveList();
  m_engine.reset();
  m_dispatcher->detach();
}

std::vector<int> TfrmJQDownLoad::selectedIds() const {
  std::vector<int> ids;
  for (QTreeWidgetItem *it : m_list->selectedItems()) ids.push_back(it->data(0, kIdRole).toInt());
  // selectedItems promises no order by id, and the delete and folder actions rely on ascending
  // ids.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Returns the new id, or -1 when the user keeps the existing task. On yes the old task is deleted
// before the new one is added. askReplace, when set, answers in place of the message box.
int TfrmJQDownLoad::AddTask(const DownloadRequest &r) {
  const int dup = m_engine->findDuplicate(r);
  if (dup >= 0) {
    const bool yes = askReplace ? askReplace()
                                : msgYesNo(this, QStringLiteral("提示"),
                                           QStringLiteral("下载列表已经存在该下载内容，是否重新下载？")) == idYes;
    if (!yes) return -1;
    m_engine->deleteTask(dup);
  }
  const int id = m_engine->addTask(r);
  saveList();
  return id;
}

void TfrmJQDownLoad::refreshRow(int id) {
  if (m_down) return;
  DownloadView v;
  // When the engine has no such task, deleting the item also takes it out of the tree, and the map
  // entry must go with it so that no dangling pointer stays.
  if (!m_engine || !m_engine->view(id, v)) {
    auto it = m_rows.find(id);
    if (it != m_rows.end()) {
      delete it->second;
      m_rows.erase(it);
    }
    return;
  }
  // A reference into the map: a new id yields a null slot, and the item made below is stored
  // through it.
  QTreeWidgetItem *&item = m_rows[id];
  if (!item) {
    item = new QTreeWidgetItem(m_list);
    item->setData(0, kIdRole, id);
    item->setText(cId, QString::number(m_list->topLevelItemCount() - 1));
    item->setText(cCamera, QString::fromStdString(v.devName));
    item->setText(cLocation, QString::fromStdString(v.location));
    item->setText(cBegin, QString::fromStdString(rowTime(v.begin)));
    item->setText(cEnd, QString::fromStdString(rowTime(v.end)));
    item->setText(cSave, QString::fromStdString(v.path));
    item->setText(cType, v.cutType == 0 ? QStringLiteral("TS") : QStringLiteral("H.264"));
  }
  item->setText(cProgress, QString::number(v.percent));
  const QString state = QString::fromUtf8(downloadStateText(v.state));
  // Progress reports with an unchanged state do not write the list file; a new row has no state
  // text yet and so counts as a change.
  if (item->text(cState) != state) {
    item->setText(cState, state);
    if (v.state == dsDone || v.state == dsStopped) saveList();
  }
}

void TfrmJQDownLoad::saveList() {
  if (!m_engine) return;
  std::vector<SavedDownload> out;
  for (const DownloadView &v : m_engine->views()) {
    SavedDownload s;
    if (!m_engine->requestOf(v.id, s.req)) continue;
    // The device pointer means nothing in the next run, so its GUID is saved and restoreList looks
    // the device up by it.
    if (s.req.dev) s.devGuid = s.req.dev->fNatDevInfo.guid;
    s.state = v.state;
    out.push_back(std::move(s));
  }
  saveDownloads(listFile(m_app), out);
}

void TfrmJQDownLoad::restoreList() {
  for (SavedDownload &s : loadDownloads(listFile(m_app))) {
    // Stops at the first node that yields a device for the GUID; when none does, the task is
    // restored with dev still unset.
    for (int i = 0; i < m_model.getcount() && !s.req.dev; ++i) {
      tJqNodebase *n = m_model.getNatNvsbyId(i);
      if (n && n->fnodetype == ndNatNvs) s.req.dev = static_cast<tNatNvs *>(n)->getdev(s.devGuid);
    }
    // a finished task is listed as it ended; an unfinished one waits again and writes its
    // file anew when it starts
    m_engine->restoreTask(s.req, s.state == dsDone ? dsDone : dsWaiting);
  }
  for (const DownloadView &v : m_engine->views()) refreshRow(v.id);
}

void TfrmJQDownLoad::convertMp4() {
  // one row: its file; several rows: their files in time order, joined into one MP4 named
  // after the first
  std::vector<DownloadView> rows;
  for (int id : selectedIds()) {
    DownloadView v;
    if (m_engine->view(id, v)) rows.push_back(v);
  }
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end(), [](const DownloadView &a, const DownloadView &b) { return a.begin < b.begin; });
  std::vector<std::string> paths;
  uintmax_t total = 0;
  for (const DownloadView &v : rows) {
    const std::string refusal = mp4ConvertRefusal(v.path);
    std::error_code ec;
    // The limit holds for the sum too: two files of 30 MB pass singly but are refused together.
    // One refusal cancels the whole conversion.
    if (refusal == "未找到该文件" || (refusal.empty() && (total += std::filesystem::file_size(v.path, ec)) > 52428800ULL) ||
        !refusal.empty()) {
      msgOk(this, QStringLiteral("提示"),
            QString::fromStdString(refusal.empty() ? "文件大小超过50MB，请重新选择时间段下载" : refusal));
      return;
    }
    paths.push_back(v.path);
  }
  // The thread gets copies of the paths and a guarded pointer, as the window may be destroyed
  // while it runs; self is tested on the UI thread, where the window is destroyed.
  QPointer<TfrmJQDownLoad> self(this);
  std::thread([self, paths] {
    std::string err;
    const bool ok = remuxToMp4(paths, mp4NameOf(paths.front()), &err);
    if (!ok) AddLogText("MP4 conversion of " + paths.front() + " failed: " + err);
    QMetaObject::invokeMethod(qApp, [self, ok, err] {
      if (!self) return;
      msgOk(self, QStringLiteral("提示"),
            ok ? QStringLiteral("转换完成") : QStringLiteral("转换失败: ") + QString::fromStdString(err));
    });
  }).detach();
}

// Closing just hides the window; the tasks and the timer go on.
void TfrmJQDownLoad::closeEvent(QCloseEvent *e) {
  e->ignore();
  hide();
}

void TfrmJQDownLoad::changeEvent(QEvent *e) {
  // Minimising hides the window as well. The work is deferred until the state change has been
  // handled, and showNormal comes first so that the next show does not bring up a minimised
  // window.
  if (e->type() == QEvent::WindowStateChange && isMinimized()) QTimer::singleShot(0, this, [this] {
      showNormal();
      hide();
    });
  QWidget::changeEvent(e);
}

}  // namespace morvane
