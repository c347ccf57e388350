// The playback window's grid: its context menu ("打开", "关闭", "关闭所有", "全屏", "下载"), the
// drop of tree cameras into it, the tree's check boxes, and the top-most full screen.

#include <QAction>
#include <algorithm>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QToolButton>
#include <QScreen>
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "media/ui/tvideoplay.h"
#include "model/nodes.h"
#include "playback/tfrmplayback.h"
#include "playback/ttimeaxis.h"

namespace morvane {

namespace {
constexpr int kNodeRole = Qt::UserRole + 1;  // as the tree is filled
constexpr int kKindRole = Qt::UserRole + 2;
}  // namespace

void TfrmPlayBack::buildGridMenu() {
  m_gridMenu = new QMenu(this);
  auto add = [&](const char *name, const char *text, auto fn) {
    QAction *a = m_gridMenu->addAction(QString::fromUtf8(text));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  add("PreviewOpen", "打开", [this] { openSelected(m_play->VideoPanel()->cur()); });
  add("PreviewClose", "关闭", [this] { closeWindow(m_play->VideoPanel()->cur()); });
  add("N2", "关闭所有", [this] { closeAllWindows(); });
  m_fullAction = add("NFull", "全屏", [this] { setFull(m_full == FullMode::None ? FullMode::Screen : FullMode::None); });
  m_fullAction->setCheckable(true);
  add("FileDownload", "下载", [this] { downloadWindowFile(m_play->VideoPanel()->cur()); });
  m_play->SetPreviewMenu(m_gridMenu);

  // cameras dragged from the tree: only from our own tree
  tvPlayDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvPlayDev->setDragEnabled(true);
  tvPlayDev->setDragDropMode(QAbstractItemView::DragOnly);
  m_play->setTree(tvPlayDev);
  m_play->VideoPanel()->setDragOverHandler([this](int, QDragMoveEvent *e) { return e->source() == tvPlayDev; });
  m_play->VideoPanel()->setDropHandler([this](int w, QDropEvent *e) {
    if (e->source() == tvPlayDev) openSelected(w);
  });
}

std::vector<tNatDevPort *> TfrmPlayBack::selectedCameras() const {
  std::vector<tNatDevPort *> out;
  auto addChannel = [&](QTreeWidgetItem *it) {
    auto *ch = static_cast<tNatDevPort *>(it->data(0, kNodeRole).value<void *>());
    if (ch && std::find(out.begin(), out.end(), ch) == out.end()) out.push_back(ch);
  };
  for (QTreeWidgetItem *it : tvPlayDev->selectedItems()) {
    const int kind = it->data(0, kKindRole).toInt();
    if (kind == 2) addChannel(it);
    // a device brings all its cameras
    if (kind == 1)
      for (int i = 0; i < it->childCount(); ++i) addChannel(it->child(i));
  }
  return out;
}

int TfrmPlayBack::openSelected(int window) {
  int opened = 0;
  if (window >= 0 && window < 16) m_play->VideoPanel()->setcur(window);
  for (tNatDevPort *ch : selectedCameras()) {
    if (!pickCamera(ch)) break;  // no free row left
    ++opened;
  }
  return opened;
}

void TfrmPlayBack::closeWindow(int window) {
  if (window < 0 || window >= 16) return;
  m_play->DVStopPreview(window, true);
}

void TfrmPlayBack::closeAllWindows() {
  // all at once: the stream stops share their pauses instead of waiting per window
  m_play->stopAllPlay();
  fPlaying = false;
  setButtons(6);
}

void TfrmPlayBack::downloadWindowFile(int window) {
  if (window < 0 || window >= 16 || !m_play->playing(window)) return;
  const auto &segs = mTimeAxis->model().row(window);
  const int idx = mTimeAxis->model().mVideoPlayInfo[static_cast<size_t>(window)];
  if (idx < 0 || idx >= static_cast<int>(segs.size())) return;
  const int id = segs[static_cast<size_t>(idx)].Playfileindex;
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i].id != id) continue;
    lvFile->setCurrentItem(lvFile->topLevelItem(static_cast<int>(i)));
    downloadFile();
    return;
  }
}

void TfrmPlayBack::setFull(FullMode mode) {
  if (mode == m_full) return;
  if (m_full != FullMode::None) {
    // back into its place first
    pLMainPlay->hide();
    pLMainPlay->setParent(m_gridRight, Qt::Widget);
    if (m_gridPlace && m_gridIndex >= 0) m_gridPlace->insertWidget(m_gridIndex, pLMainPlay, 1);
    m_play->VideoPanel()->setselectvisible(true);
    pLMainPlay->show();
  }
  m_full = mode;
  const bool on = mode != FullMode::None;
  if (m_fullAction) m_fullAction->setChecked(on);
  if (m_tools[3]) m_tools[3]->setChecked(on);
  // Esc leaves either full size wherever the keyboard is; the live page's window-wide Esc
  // would make a shortcut of ours ambiguous, so the key is taken before shortcuts see it
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
  if (!on) return;
  m_gridPlace = qobject_cast<QBoxLayout *>(pLMainPlay->parentWidget()->layout());
  m_gridIndex = m_gridPlace ? m_gridPlace->indexOf(pLMainPlay) : -1;
  if (m_gridPlace) m_gridPlace->removeWidget(pLMainPlay);
  if (mode == FullMode::Form) {
    // over the whole form, without the selection frame
    pLMainPlay->setParent(this);
    pLMainPlay->setGeometry(rect());
    m_play->VideoPanel()->setselectvisible(false);
    pLMainPlay->raise();
    pLMainPlay->show();
    pLMainPlay->setFocus();
    return;
  }
  // a top-most window over the whole screen
  pLMainPlay->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  if (QScreen *s = screen()) pLMainPlay->setGeometry(s->geometry());
  pLMainPlay->showFullScreen();
}

void TfrmPlayBack::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (m_full == FullMode::Form) pLMainPlay->setGeometry(rect());
}

bool TfrmPlayBack::eventFilter(QObject *o, QEvent *e) {
  if (m_full != FullMode::None && (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) &&
      static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape && o->isWidgetType()) {
    // only keys meant for the page's window or the full-screen grid
    QWidget *w = static_cast<QWidget *>(o)->window();
    if (w == window() || w == pLMainPlay) {
      e->accept();
      if (e->type() == QEvent::KeyPress) QTimer::singleShot(0, this, [this] { setFull(FullMode::None); });
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

void TfrmPlayBack::setTreeChecks() {
  // every node gets a check box, only the first one set
  bool first = true;
  for (QTreeWidgetItemIterator it(tvPlayDev); *it; ++it) {
    (*it)->setFlags((*it)->flags() | Qt::ItemIsUserCheckable);
    (*it)->setCheckState(0, first ? Qt::Checked : Qt::Unchecked);
    first = false;
  }
}

}  // namespace morvane
