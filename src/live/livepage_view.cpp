/*
 * Offers the same few actions through menus, toolbar buttons and window shortcuts and carries them
 * out on the video grid. Layout choices end in chooseLayout, which also sets the stream type; a
 * stream choice by hand goes to setStreamType, and both have checkStreamType correct the menu
 * ticks. Full screen hangs on the checked state of NFull: F11, Escape and the toolbar button
 * change it, and its toggled signal runs setGridFullScreen. buildMenus has to run before a
 * shortcut from attachWindow is used, and attachWindow before full screen can work.
 */
#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>

#include "core/rights.h"
#include "live/livepage.h"
#include "widgets/theme.h"

// The live page's menus and keyboard, its grid layouts, stream type and full screen, and the
// camera and scene tours.

namespace morvane {

namespace {
// Ctrl + this key chooses the layout: 1, 4, 9, 6 (sixteen) and 0 (sixty-four); 0 for none.
int layoutKey(int tag) {
  switch (tag) {
    case 1: return Qt::Key_1;
    case 4: return Qt::Key_4;
    case 9: return Qt::Key_9;
    case 16: return Qt::Key_6;
    case 64: return Qt::Key_0;
    default: return 0;
  }
}
}  // namespace

void LivePage::buildMenus() {
  pmDev = new QMenu(this);
  pmDev->setObjectName(QStringLiteral("pmDev"));
  auto *N14 = pmDev->addAction(QStringLiteral("顺序打开"));
  N14->setObjectName(QStringLiteral("N14"));
  connect(N14, &QAction::triggered, this, [this] { startSequence(); });
  N15 = pmDev->addAction(QStringLiteral("远程设置"));
  N15->setObjectName(QStringLiteral("N15"));
  N15->setEnabled(static_cast<bool>(m_paramsOpener));
  connect(N15, &QAction::triggered, this, [this] { openParams(itemOf(tvDev->currentItem())); });

  pmDiv = new QMenu(this);
  pmDiv->setObjectName(QStringLiteral("pmDiv"));
  for (const LayoutItem &d : layoutItems()) {
    QAction *a =
        pmDiv->addAction(uiIcon(QString::fromLatin1(d.icon)), QString::fromUtf8(d.caption));
    a->setObjectName(QString::fromLatin1(d.name));
    a->setData(d.tag);
    a->setCheckable(true);  // the current layout is checked
    // the keys are the window's own shortcuts; the menu only shows them
    const int key = layoutKey(d.tag);
    if (key) {
      a->setShortcut(QKeySequence(Qt::CTRL | key));
      // attachWindow binds the same keys to the whole window. Were this action window-wide too, Qt
      // would find the key ambiguous and neither would be activated normally.
      a->setShortcutContext(Qt::WidgetShortcut);
      a->setShortcutVisibleInContextMenu(true);
    }
    connect(a, &QAction::triggered, this, [this, tag = d.tag] { chooseLayout(tag); });
  }
  connect(tbScrren, &QToolButton::clicked, this, [this] { pmDiv->popup(QCursor::pos()); });

  pmChanneltype = new QMenu(this);
  pmChanneltype->setObjectName(QStringLiteral("pmChanneltype"));
  auto *N3 = pmChanneltype->addAction(QStringLiteral("主码流"));
  N3->setObjectName(QStringLiteral("N3"));
  auto *N4 = pmChanneltype->addAction(QStringLiteral("子码流"));
  N4->setObjectName(QStringLiteral("N4"));
  N3->setCheckable(true);
  N4->setCheckable(true);
  // No action group ties these two. A click on the entry that is already ticked clears it, until
  // checkStreamType sets both again.
  N3->setChecked(true);
  connect(N3, &QAction::triggered, this, [this] { setStreamType(kMainStream); });
  connect(N4, &QAction::triggered, this, [this] { setStreamType(kSubStream); });
  connect(btChanneltype, &QToolButton::clicked, this, [this] {
    pmChanneltype->popup(btChanneltype->mapToGlobal(QPoint(0, btChanneltype->height())));
  });

  pmScene = new QMenu(this);
  pmScene->setObjectName(QStringLiteral("pmScene"));
  auto *MenuItem1 = pmScene->addAction(QStringLiteral("删除"));
  MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
  connect(MenuItem1, &QAction::triggered, this, [this] { deleteScene(); });

  PmPreview = new QMenu(this);
  PmPreview->setObjectName(QStringLiteral("PmPreview"));
  PmPreview->addAction(QStringLiteral("打开"))->setObjectName(QStringLiteral("PreviewOpen"));
  auto *close = PmPreview->addAction(QStringLiteral("关闭"));
  close->setObjectName(QStringLiteral("PreviewClose"));
  PmPreview->addSeparator()->setObjectName(QStringLiteral("N1"));
  auto *closeAll = PmPreview->addAction(QStringLiteral("关闭所有"));
  closeAll->setObjectName(QStringLiteral("N2"));
  NFull = PmPreview->addAction(QStringLiteral("全屏"));
  NFull->setObjectName(QStringLiteral("NFull"));
  NFull->setCheckable(true);
  connect(close, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->DVStopCurPreview(true);
  });
  connect(closeAll, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->DVStopPreviewAll();
  });
  // Connected to toggled, not triggered: the shortcuts and the toolbar button use setChecked() and
  // toggle(), which do not emit triggered.
  connect(NFull, &QAction::toggled, this, [this](bool on) { setGridFullScreen(on); });
  connect(tbFull, &QToolButton::clicked, this, [this] { NFull->toggle(); });
  connect(tbCapture, &QToolButton::clicked, this, [this] {
    if (m_preview) m_preview->sinpic();
  });
  connect(tbSound, &QToolButton::clicked, this, [this] { toggleSound(); });
}

void LivePage::attachWindow(QWidget *window) {
  m_window = window;
  window->installEventFilter(this);
  // Window shortcuts: they act whichever page is shown, as the grid keys always did.
  auto add = [this, window](const QKeySequence &k, std::function<void()> fn) {
    auto *s = new QShortcut(k, window);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, std::move(fn));
  };
  add(QKeySequence(Qt::Key_F11), [this] { NFull->toggle(); });
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (NFull->isChecked()) NFull->setChecked(false);
  });
  add(QKeySequence(Qt::Key_Delete), [this] {
    // With the focus in the device tree, Delete leaves the current window's camera open.
    if (m_preview && !tvDev->hasFocus()) m_preview->DVStopCurPreview(true);
  });
  for (const LayoutItem &li : layoutItems()) {
    const int key = layoutKey(li.tag);
    if (!key) continue;
    add(QKeySequence(Qt::CTRL | key), [this, count = li.tag] {
      if (layoutAllowed(count)) chooseLayout(count);
    });
  }
}

bool LivePage::layoutAllowed(int count) const {
  const int allowed = m_deps.app ? m_deps.app->fndiv : 64;
  for (const LayoutItem &li : layoutItems())
    if (li.tag == count) return layoutVisible(li, allowed);
  return false;
}

// Switches the grid to count windows and keeps the cameras it can. The order matters: the new
// stream type is set before the cameras in reopen start, so that they open with it.
void LivePage::chooseLayout(int count) {
  if (!m_preview) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  // Qualified, because this method hides the free function of the same name.
  const LayoutChange c = morvane::chooseLayout(count, grid->cur());
  beginBusy(kLayoutBusyText);
  // The windows that stay keep their cameras; only those that go are stopped (and those whose
  // stream type the new layout changes are opened again with it).
  std::vector<WindowStream> streams;
  // Goes through all the records, not just the windows now visible. A window counts as open only
  // with a port of 0 or more and a device.
  for (int w = 0; w < tVideoPrivew::cnRecords; ++w) {
    const PreviewInfo p = m_preview->getJqPewInfolsIDX(w);
    streams.push_back({w, p.port >= 0 && p.NatNvsDev, p.channeltype});
  }
  const LayoutKeep keep = planLayoutKeep(streams, c);
  // The nodes are taken now, because windowNode may no longer give them once windows are stopped
  // and the grid is resized.
  std::vector<std::pair<int, tJqNodebase *>> reopen;
  for (int w : keep.restart)
    if (tJqNodebase *n = m_preview->windowNode(w)) reopen.push_back({w, n});
  if (!keep.stop.empty()) m_preview->DVStopPreviewMany(keep.stop);
  grid->setnVideo(c.windowCount);
  m_preview->setChanneltype(static_cast<uint8_t>(c.channeltype));
  btChanneltype->setText(QString::fromUtf8(c.streamCaption));
  grid->updatepanel();
  if (c.current != grid->cur()) grid->setcur(c.current);
  for (const auto &[w, node] : reopen) m_preview->DVStartPreview(node, w);
  // Also puts the tick back when the operator picks the current layout, as that click has just
  // cleared it.
  for (QAction *a : pmDiv->actions()) a->setChecked(a->data().toInt() == c.windowCount);
  checkStreamType(c.channeltype);
}

// Ticks an entry where both comparisons agree: for kSubStream, N4 gives true == true and N3 false
// == true; for any other type N3 is the one ticked. setChecked does not emit triggered, so
// setStreamType is not called again.
void LivePage::checkStreamType(int channeltype) {
  for (QAction *a : pmChanneltype->actions())
    a->setChecked((a->objectName() == QStringLiteral("N4")) == (channeltype == kSubStream));
}

void LivePage::setStreamType(int channeltype) {
  if (m_preview) m_preview->setChanneltype(static_cast<uint8_t>(channeltype));
  btChanneltype->setText(QString::fromUtf8(streamCaption(channeltype)));
  checkStreamType(channeltype);
}

// Moves the one grid widget between PlMain's layout and the window itself. The check against
// m_gridFull also ends the loop with NFull: setChecked at the end emits toggled, which calls back
// here with the state already taken on.
void LivePage::setGridFullScreen(bool on) {
  if (!m_preview || !m_window || on == m_gridFull) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  m_gridFull = on;
  if (on) {
    PlMain->layout()->removeWidget(grid);
    // Changing the parent hides a widget, hence show() in both branches. Outside a layout nothing
    // sizes the grid, so it is given the window's area by hand and raised above its siblings.
    grid->setParent(m_window);
    grid->setselectvisible(false);
    grid->setGeometry(m_window->rect());
    grid->show();
    grid->raise();
  } else {
    grid->setParent(PlMain);
    PlMain->layout()->addWidget(grid);
    grid->setselectvisible(true);
    grid->show();
  }
  if (NFull->isChecked() != on) NFull->setChecked(on);
}

// The button's imageIndex property carries the sound state from one click to the next; unset, it
// reads as 0.
void LivePage::toggleSound() {
  if (!m_preview) return;
  const SoundToggle t = soundButton(tbSound->property("imageIndex").toInt());
  m_preview->DVPlaysound(t.soundOn);
  tbSound->setProperty("imageIndex", t.image);
  tbSound->setIcon(uiIcon(t.image == 0 ? QStringLiteral("sound") : QStringLiteral("sound-off")));
}

void LivePage::toggleCameraTour() {
  if (m_tour->fturn())
    m_tour->stop();
  else
    m_tour->start();
  tbTurn->setIcon(uiIcon(m_tour->fturn() ? QStringLiteral("tour-on") : QStringLiteral("tour")));
}

// The scene tour works with the same m_tour as the camera tour, so the camera tour's icon has to
// be set again here too.
void LivePage::toggleSceneTour() {
  if (!m_sceneList) return;
  const SceneTourView v = m_sceneList->toggleTour(m_tour.get());
  tbTurn->setIcon(uiIcon(m_tour->fturn() ? QStringLiteral("tour-on") : QStringLiteral("tour")));
  btSceneSave->setEnabled(v.saveEnabled);
  btSceneTurn->setIcon(uiIcon(v.on ? QStringLiteral("tour-on") : QStringLiteral("scene")));
}

}  // namespace morvane

namespace morvane {

void LivePage::setParamsOpener(std::function<void(tJqNodebase *node)> fn) {
  m_paramsOpener = std::move(fn);
  if (N15) N15->setEnabled(static_cast<bool>(m_paramsOpener));
}

// Folders, rows without a node and a missing opener are dropped first; with an app present, the
// user's right to remote settings is checked before the opener gets the node.
void LivePage::openParams(DevTreeItem *item) {
  if (!item || item->hasChildren() || !item->node || !m_paramsOpener) return;
  if (m_deps.app && !checkAction(m_deps.app->userTable(), GuardedAction::remoteSettings)) return;
  m_paramsOpener(item->node);
}

}  // namespace morvane
