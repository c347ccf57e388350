/*
 * Builds the live page, with the device tree and camera controls on the left and the toolbar,
 * video grid and log on the right, and turns user actions and posted messages into preview starts
 * and stops. The constructor makes the widgets, tours and tree mirror; FormShow then creates the
 * preview, and started supplies the device model and the saved grid settings, so the calls must
 * come in that order. Until FormShow has run m_preview is null, which is why so many methods test
 * it. Tree items, their view rows and the model nodes point at each other, and changes to the item
 * tree reach the widget through the observer.
 */
#include "live/livepage.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/codes.h"
#include "model/nodes.h"
#include "store/sences.h"
#include "widgets/delayedwait.h"
#include "widgets/fileexplorer.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"
#include "widgets/statuspanels.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

// Starting width in pixels of the tree column; the user can drag the splitter, down to the minimum
// width of 200 set in buildTreeColumn.
constexpr int kLeftColumn = 250;

QLabel *heading(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setProperty("role", "heading");
  return l;
}

// Collapses the children before the item itself, so a branch that is opened again shows its
// sub-branches closed.
void collapseAll(QTreeWidgetItem *item) {
  for (int i = 0; i < item->childCount(); ++i) collapseAll(item->child(i));
  item->setExpanded(false);
}

}  // namespace

const PageInfo LivePage::kInfo{"TabPreview", "实时监控", "imgNatPreviw", "live", std::nullopt};

// The device tree and grid as the camera tour walks them.
class LivePage::TourAdapter : public CameraTourTree {
 public:
  explicit TourAdapter(LivePage &w) : m_w(w) {}
  size_t nodeCount() const override { return m_w.m_tree.count(); }
  // Takes a new item list on each call, so an index counts only as long as the tree keeps its
  // rows. An index past the end gives an empty view, neither checked nor a camera.
  TourNodeView node(size_t index) const override {
    const auto items = m_w.m_tree.items();
    if (index >= items.size()) return {};
    const DevTreeItem *i = items[index];
    TourNodeView v;
    v.checked = i->checked;
    // A device row without children stands for its single camera and counts as one; a device with
    // channel rows below does not, since those rows count themselves.
    v.camera = i->node && (i->node->fnodetype == ndNatDevPort ||
                           (i->node->fnodetype == ndNatNvsDev && !i->hasChildren()));
    return v;
  }
  // Raises the busy notice before the start, so it is already up while the preview opens. The
  // window argument -1 names no particular window and leaves the choice to the preview.
  void startAndSelect(size_t index) override {
    const auto items = m_w.m_tree.items();
    if (index >= items.size() || !m_w.m_preview) return;
    m_w.beginBusy(kTourBusyText);
    m_w.m_preview->DVStartPreview(items[index]->node, -1);
    if (auto *v = static_cast<QTreeWidgetItem *>(items[index]->view)) m_w.tvDev->setCurrentItem(v);
  }
  // Gives 0 before FormShow has created the preview.
  int windowCount() const override {
    return m_w.m_preview ? m_w.m_preview->VideoPanel()->nVideo() : 0;
  }

 private:
  LivePage &m_w;
};

// The live grid as the scene tour drives it.
class LivePage::SceneAdapter : public ScenePreviewTarget {
 public:
  explicit SceneAdapter(LivePage &w) : m_w(w) {}
  // The notice is raised after the stop and covers the time until the scene's cameras appear.
  void stopAllPreviews() override {
    if (!m_w.m_preview) return;
    m_w.m_preview->DVStopPreviewAll();
    m_w.beginBusy(kTourBusyText);
  }
  int windowCount() const override {
    return m_w.m_preview ? m_w.m_preview->VideoPanel()->nVideo() : 0;
  }
  void setWindowCount(int count) override {
    if (m_w.m_preview) m_w.m_preview->VideoPanel()->setnVideo(count);
  }
  // The device model arrives with started; before that no scene camera can be resolved and the
  // result is null.
  tNatDevPort *resolveChannel(const TGUID &device, int32_t port) override {
    return m_w.m_man ? resolveSceneChannel(*m_w.m_man, device, port) : nullptr;
  }
  void startPreview(tNatDevPort &channel) override {
    if (m_w.m_preview) m_w.m_preview->DVStartPreview(&channel, -1);
  }

 private:
  LivePage &m_w;
};

// The two columns come first because what follows uses their widgets: the tree sink needs tvDev,
// and the adapters and timers work on the finished page.
LivePage::LivePage(LivePageDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("LivePage"));
  m_dispatcher = std::make_shared<QtDispatcher>(this);
  auto *h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, this);
  h->addWidget(split);
  split->addWidget(buildTreeColumn(split));
  split->addWidget(buildGridColumn(split));
  split->setStretchFactor(1, 1);
  split->setSizes({kLeftColumn, 1000});
  buildMenus();
  buildBusy();

  m_sink = QtTreeSink(tvDev);
  m_tree.setMirror(&m_sink);
  // The first callback records which item a new view row belongs to; the second copies a changed
  // item into its row. An item may have no view, so the pointer is tested before it is stored.
  m_tree.setObserver({[this](DevTreeItem &i) {
                        if (i.view) m_items.insert(static_cast<QTreeWidgetItem *>(i.view), &i);
                        setCameraTooltip(i);
                      },
                      [this](DevTreeItem &i) {
                        mirrorChanged(i);
                        setCameraTooltip(i);
                      }});
  tvDev->installEventFilter(this);
  m_markTimer = new QTimer(this);
  connect(m_markTimer, &QTimer::timeout, this, [this] { markCamerasOnScreen(); });
  m_markTimer->start(1000);
  // A tick made by the user is copied into the item, where the camera tour reads it through
  // TourAdapter. Changes the page makes itself must not come through here, see mirrorChanged.
  connect(tvDev, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *v, int) {
    if (DevTreeItem *i = itemOf(v)) i->checked = v->checkState(0) == Qt::Checked;
  });
  // Starts queued cameras one second apart and selects each in the tree as it starts. The runner
  // carries nodes as const void pointers, hence the casts back.
  m_sequence = new DropRunner(
      this,
      [this](const void *n, int) {
        auto *node = static_cast<tJqNodebase *>(const_cast<void *>(n));
        selectNode(node);
        if (m_preview) m_preview->DVStartPreview(node, -1);
      },
      nullptr, 1000);
  // A recalled scene starts its cameras 50 ms apart.
  m_recall = new DropRunner(
      this,
      [this](const void *n, int) {
        if (m_preview)
          m_preview->DVStartPreview(static_cast<tJqNodebase *>(const_cast<void *>(n)), -1);
      },
      nullptr, 50);
  m_tourTree = std::make_unique<TourAdapter>(*this);
  // The interval is a function rather than a fixed number, so the tour can ask for the current
  // setting. Without an application object it is 1000 ms.
  m_tour = std::make_unique<CameraTour>(*m_tourTree, m_dispatcher, [this] {
    return m_deps.app ? tourInterval(m_deps.app->fclientinfo) : std::chrono::milliseconds(1000);
  });
  m_sceneTarget = std::make_unique<SceneAdapter>(*this);
  if (m_deps.scenes) {
    m_sceneList = std::make_unique<LiveSceneList>(*m_deps.scenes);
    // The scene store gets a bare pointer to an adapter this page owns, so stopTours must take it
    // back before the page goes.
    m_deps.scenes->setPreviewTarget(m_sceneTarget.get(), m_dispatcher);
  }
}

LivePage::~LivePage() {
  // The grid-change notice is a child, freed after this page's members: it must not call back.
  if (m_busy) m_busy->abandon();
  // Both tours are stopped while the adapters and the preview they use still exist. The dispatcher
  // is detached last; it is shared, so the object itself may outlive the page.
  stopTours();
  m_dispatcher->detach();
}

// Works once: the flag makes later calls return at once, so it may run before the destructor calls
// it again.
void LivePage::stopTours() {
  if (m_toursStopped) return;
  m_toursStopped = true;
  // The stop flag first, so no worker waits on this page any more.
  m_tour->stop();
  if (m_deps.scenes) {
    // The scene tour is told to stop before its target is removed, so the target is not taken away
    // from a tour still set to run.
    m_deps.scenes->ctrlturnjq(false);
    m_deps.scenes->setPreviewTarget(nullptr, nullptr);
  }
}

// Sets tvDev, SearchTextEdit and pgCtrl, which the rest of the constructor and FormShow rely on.
QWidget *LivePage::buildTreeColumn(QWidget *parent) {
  auto *left = new QWidget(parent);
  auto *lv = new QVBoxLayout(left);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  lv->addWidget(heading(QStringLiteral("摄像机"), left));
  auto *searchRow = new QWidget(left);
  auto *sh = new QHBoxLayout(searchRow);
  sh->setContentsMargins(4, 4, 4, 4);
  SearchTextEdit = new QLineEdit(searchRow);
  SearchTextEdit->setObjectName(QStringLiteral("SearchTextEdit"));
  SearchTextEdit->setPlaceholderText(QStringLiteral("搜索..."));
  auto *cxImage1 = new QToolButton(searchRow);
  cxImage1->setObjectName(QStringLiteral("cxImage1"));
  cxImage1->setIcon(uiIcon(QStringLiteral("search")));
  sh->addWidget(SearchTextEdit, 1);
  sh->addWidget(cxImage1);
  lv->addWidget(searchRow);
  m_notFound = new QLabel(QStringLiteral("未找到"), left);
  m_notFound->setObjectName(QStringLiteral("searchNotFound"));
  m_notFound->setStyleSheet(QStringLiteral("color: rgb(230, 120, 80); padding: 0 6px;"));
  m_notFound->hide();
  lv->addWidget(m_notFound);
  connect(cxImage1, &QToolButton::clicked, this, [this] { searchTree(); });
  // typing filters the tree; Enter opens the first camera found; Esc clears
  connect(SearchTextEdit, &QLineEdit::returnPressed, this, [this] { openFirstMatch(); });
  // The search state is told of the new text before the filter is applied, so the filter does not
  // work from the previous text.
  connect(SearchTextEdit, &QLineEdit::textChanged, this, [this] {
    m_search.textChanged();
    applyTreeFilter();
  });
  SearchTextEdit->installEventFilter(this);

  m_treeIncomplete = new QWidget(left);
  m_treeIncomplete->setObjectName(QStringLiteral("treeIncomplete"));
  auto *ih = new QHBoxLayout(m_treeIncomplete);
  ih->setContentsMargins(6, 2, 4, 2);
  auto *il = new QLabel(QStringLiteral("设备列表未加载完成"), m_treeIncomplete);
  il->setStyleSheet(QStringLiteral("color: rgb(230, 160, 60);"));
  auto *reload = new QToolButton(m_treeIncomplete);
  reload->setObjectName(QStringLiteral("treeReload"));
  reload->setText(QStringLiteral("重新加载"));
  ih->addWidget(il, 1);
  ih->addWidget(reload);
  m_treeIncomplete->hide();
  lv->addWidget(m_treeIncomplete);
  connect(reload, &QToolButton::clicked, this, [this] { reloadTree(); });

  tvDev = new QTreeWidget(left);
  tvDev->setObjectName(QStringLiteral("tvDev"));
  tvDev->setHeaderHidden(true);
  tvDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvDev->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvDev->setDragEnabled(true);
  // Cameras can be dragged out of the tree, but nothing can be dropped on it, so the user cannot
  // rearrange the rows.
  tvDev->setDragDropMode(QAbstractItemView::DragOnly);
  tvDev->setIconSize(QSize(18, 18));
  tvDev->setContextMenuPolicy(Qt::CustomContextMenu);
  lv->addWidget(tvDev, 1);
  // Rows with children start nothing; a double-click there keeps the tree's usual expanding and
  // collapsing.
  connect(tvDev, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
    if (item && item->childCount() == 0 && m_preview)
      m_preview->DVStartPreview(QtTreeSink::nodeOf(item), -1);
  });
  // pmDev is read when the menu is asked for, not here, so it does not matter that buildMenus runs
  // after this column is built. The position is in viewport coordinates and must be mapped from
  // the viewport.
  connect(tvDev, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmDev->popup(tvDev->viewport()->mapToGlobal(p)); });

  m_ctrlHeading = heading(QStringLiteral("摄像机控制"), left);
  lv->addWidget(m_ctrlHeading);
  pgCtrl = buildControlPages(left);
  lv->addWidget(pgCtrl);
  left->setMinimumWidth(200);
  return left;
}

QWidget *LivePage::buildGridColumn(QWidget *parent) {
  auto *right = new QWidget(parent);
  auto *rv = new QVBoxLayout(right);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  auto *tlPreview = new QToolBar(right);
  tlPreview->setObjectName(QStringLiteral("tlPreview"));
  tlPreview->setIconSize(QSize(18, 18));
  tlPreview->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Creates one button and stores it in the member passed by reference. The order of the calls is
  // the order on the toolbar.
  auto tool = [&](QToolButton *&b, const char *name, const QString &text, const char *icon) {
    b = new QToolButton(tlPreview);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setIcon(uiIcon(QString::fromLatin1(icon)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tlPreview->addWidget(b);
  };
  tool(tbScrren, "tbScrren", QStringLiteral("布局"), "layout-4");
  tool(tbFull, "tbFull", QStringLiteral("全屏"), "fullscreen");
  tool(tbTurn, "tbTurn", QStringLiteral("轮视"), "tour");
  tool(tbCapture, "tbCapture", QStringLiteral("抓图"), "snapshot");
  tool(tbSound, "tbSound", QStringLiteral("声音"), "sound-off");
  tool(btChanneltype, "btChanneltype", QStringLiteral("主码流"), "stream");
  // The stretching spacer pushes the two scene buttons to the right end.
  auto *spacer = new QWidget(tlPreview);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tlPreview->addWidget(spacer);
  tool(btSceneSave, "btSceneSave", QStringLiteral("保存场景"), "scene-save");
  tool(btSceneTurn, "btSceneTurn", QStringLiteral("场景轮视"), "scene");
  tbSound->setToolTip(QStringLiteral("打开或关闭播放声音"));
  // Image 1 goes with the "sound-off" icon given above; currentWindowChanged later sets property
  // and icon together, with 0 for sound on.
  tbSound->setProperty("imageIndex", 1);
  connect(tbTurn, &QToolButton::clicked, this, [this] { toggleCameraTour(); });
  connect(btSceneSave, &QToolButton::clicked, this, [this] { saveScene(); });
  connect(btSceneTurn, &QToolButton::clicked, this, [this] { toggleSceneTour(); });
  // Capture and sound stay disabled until currentWindowChanged finds a window that allows them.
  tbCapture->setEnabled(false);
  tbSound->setEnabled(false);
  rv->addWidget(tlPreview);
  rv->addWidget(buildLinkBanner(right));

  // Left empty here; FormShow puts the video grid into it.
  PlMain = new QWidget(right);
  PlMain->setObjectName(QStringLiteral("PlMain"));
  auto *pl = new QVBoxLayout(PlMain);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(0);
  rv->addWidget(PlMain, 1);
  moLog = new QPlainTextEdit(right);
  moLog->setObjectName(QStringLiteral("moLog"));
  moLog->setReadOnly(true);
  moLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  moLog->setMaximumHeight(120);
  // a client open all day must not grow with its run information: the oldest lines go
  moLog->setMaximumBlockCount(5000);
  // A text view receives its mouse events on the viewport, so the double-click that clears the log
  // has to be watched there.
  moLog->viewport()->installEventFilter(this);
  rv->addWidget(moLog);
  return right;
}

// To be called once, before started. It creates the preview, so a second call would put another
// grid into PlMain.
void LivePage::FormShow(MsgHandle frame) {
  m_frame = frame;
  // Without an application object the limit is 64 windows, the same upper bound started accepts.
  const int allowed = m_deps.app ? m_deps.app->fndiv : 64;
  for (QAction *a : pmDiv->actions())
    for (const LayoutItem &li : layoutItems())
      if (li.tag == a->data().toInt()) a->setVisible(layoutVisible(li, allowed));

  m_preview = new tVideoPrivew(PlMain, m_deps.streamOps);
  m_preview->setTree(tvDev);
  m_preview->setSelectNode([this](tJqNodebase *n) { selectNode(n); });
  m_preview->SetPreviewMenu(PmPreview);
  m_preview->setMainForm(frame);
  m_preview->setCapDir(m_deps.capdir);
  // The preview asks its questions through these callbacks, so the message boxes get this page as
  // their parent.
  m_preview->setDialogs({[this](const std::string &t, const std::string &x) {
                           msgOk(this, QString::fromStdString(t), QString::fromStdString(x));
                         },
                         [this](const std::string &t, const std::string &x) {
                           return msgYesNo(this, QString::fromStdString(t),
                                           QString::fromStdString(x)) == idYes;
                         },
                         [](const std::string &f) { showInFolder(f); }});
  m_preview->VideoPanel()->setPreviewselectBack([this](int w) { currentWindowChanged(w); });
  pgCtrl->setCurrentIndex(0);
}

void LivePage::started(tDeviceMan *man) {
  // Stored even when there is no preview, so scene channels can be resolved from now on.
  m_man = man;
  if (!m_preview) return;
  tApp *app = m_deps.app;
  // The settings row is read by the start: its snapshot directory wins over the default.
  if (app && !app->fclientinfo.fcapdir.empty()) m_preview->setCapDir(app->fclientinfo.fcapdir);
  tVideoPanel *grid = m_preview->VideoPanel();
  grid->SethasChaild(true);
  grid->setkeycolor(Qt::black);
  int count = app ? app->fclientinfo.fRealNum : 4;
  // For example 0 or 65 becomes 4, while 1 and 64 are kept.
  if (count < 1 || count > 64) count = 4;  // an unset setting still gives a usable grid
  grid->setnVideo(count);
  // Called directly so that the toolbar and status panel match the grid from the start, without
  // waiting for the user to pick a window.
  currentWindowChanged(grid->cur());
  fillScenes();
}

// Returns true when the message is dealt with here and false to leave it to others. The meaning of
// wParam and lParam differs by message: the camera is in lParam for a state change but in wParam
// for WM_StartVW.
bool LivePage::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_APPMSG:
      if (wParam > 0)
        moLog->appendPlainText(QString::fromStdString(std::string(payloadBytes(wParam, lParam))));
      return true;
    case WM_CLIENTCMD:
      onClientCmd(wParam, lParam);
      // Commands other than 3 and 4 are reported as not handled, so another receiver can take
      // them.
      return wParam == 3 || wParam == 4;
    case WM_UpdateDevState: {
      // The model announces the device itself too, before each of its channels; only the
      // channels (a single-channel device's leaf included) change the tree.
      auto *node = reinterpret_cast<tJqNodebase *>(lParam);
      if (node && node->fnodetype == ndNatDevPort) {
        auto *channel = static_cast<tNatDevPort *>(node);
        // A nonzero wParam means off line, the reverse of the `online` argument of setTreeIcon.
        m_tree.updateDevState(*channel, wParam != 0);
        // No frames come from an off-line camera: its windows must not keep a frozen picture.
        if (wParam != 0 && m_preview && channel->device())
          m_preview->clearChannelPictures(*channel->device(), channel->port());
      }
      return true;
    }
    case WM_CameraAlarm:
      onCameraAlarm(static_cast<int>(wParam), reinterpret_cast<tJqNodebase *>(lParam));
      return true;
    case WM_LinkState:
      onLinkState(wParam != 0, reinterpret_cast<tNatNvsNodebase *>(lParam));
      return true;
    case WM_StartVW: {
      auto *channel = reinterpret_cast<tJqNodebase *>(wParam);
      if (!channel || !m_preview) return true;
      // Window 0 is emptied first, so the linked camera takes it whatever was playing there. The
      // page is then brought forward before the window is enlarged. A null channel is consumed
      // without touching the grid.
      m_preview->DVStopPreview(0, true);
      m_preview->DVStartPreview(channel, 0);
      if (m_activate) m_activate();
      m_preview->VideoPanel()->fullid(0);
      return true;
    }
    case WM_PresetsBack:
      // The list is replaced, not extended, so presets of the camera shown before do not remain.
      ComboBox1->clear();
      for (const std::string &line : presetLinesFromMessage(wParam, lParam))
        ComboBox1->addItem(QString::fromStdString(line));
      return true;
    default:
      return false;
  }
}

// Command 3 refreshes the grid window numbered in lParam. Command 4 names a device in lParam and
// matters only if the current window shows that device; the pointer is compared, not followed.
// Without a preview windowInfo returns an empty record, whose null device fails the test.
void LivePage::onClientCmd(uintptr_t wParam, intptr_t lParam) {
  if (wParam == 3) {
    if (m_preview) m_preview->VideoPanel()->RefreshPannel(static_cast<int>(lParam));
  } else if (wParam == 4) {
    const LiveWindowInfo w = windowInfo(m_preview ? m_preview->VideoPanel()->cur() : -1);
    if (w.device && w.device == reinterpret_cast<tJqNodebase *>(lParam)) showImageParams(false);
  }
}

// Only the first top-level branch is closed; an empty tree is left alone.
void LivePage::collapseFirstRoot() {
  if (QTreeWidgetItem *first = tvDev->topLevelItem(0)) collapseAll(first);
}

QTreeWidgetItem *LivePage::findnodeBydevPort(const tNatNvsDev &dev, int port) const {
  DevTreeItem *i = m_tree.findnodeBydevPort(dev, port);
  return i ? static_cast<QTreeWidgetItem *>(i->view) : nullptr;
}

// The work is handed to the dispatcher, and the tree item is looked up when it runs, so a row
// replaced in the meantime is not touched. The node is captured by pointer and must still exist
// then.
void LivePage::setTreeIcon(tJqNodebase &node, int online) {
  tJqNodebase *n = &node;
  m_dispatcher->dispatch([this, n, online] {
    auto *item = static_cast<DevTreeItem *>(n->fTreeNode.load());
    auto *v = item ? static_cast<QTreeWidgetItem *>(item->view) : nullptr;
    if (!v) return;
    const QIcon icon = QtTreeSink::iconFor(item->image, n);
    // The greyed picture is rendered at 18 by 18, the icon size set for the tree.
    v->setIcon(0, online ? icon : QIcon(icon.pixmap(QSize(18, 18), QIcon::Disabled)));
  });
}

void LivePage::mirrorChanged(DevTreeItem &item) {
  auto *v = static_cast<QTreeWidgetItem *>(item.view);
  if (!v) return;
  // Without the blocker setText would raise itemChanged, and the handler in the constructor would
  // write the row's check state back into the item. Only the widget's own signals are blocked; its
  // model still tells the view to repaint.
  const QSignalBlocker block(tvDev);  // not a check-box change
  v->setText(0, QString::fromStdString(item.text));
  QtTreeSink::setImage(v, item.image);
  v->setDisabled(!item.enabled);
}

// A node without a tree row leaves the selection as it is.
void LivePage::selectNode(tJqNodebase *node) {
  if (!node) return;
  auto *item = static_cast<DevTreeItem *>(node->fTreeNode.load());
  if (item && item->view) tvDev->setCurrentItem(static_cast<QTreeWidgetItem *>(item->view));
}

// Each call moves on to the next match for the text; when there is none the selection stays.
void LivePage::searchTree() {
  DevTreeItem *i = m_search.next(m_tree, SearchTextEdit->text().toStdString());
  if (!i || !i->view) return;
  auto *v = static_cast<QTreeWidgetItem *>(i->view);
  tvDev->clearSelection();
  tvDev->setCurrentItem(v);
  tvDev->scrollToItem(v);
}

// Does nothing while an earlier sequence is still running, so two sequences do not compete for the
// same free windows.
void LivePage::startSequence() {
  if (!m_preview || m_sequence->running()) return;
  // Like a drop: the cameras of the selected cell or device, or the selected camera and those
  // after it, go into free windows; what already plays stays.
  DevTreeItem *sel = itemOf(tvDev->currentItem());
  std::vector<DevTreeItem *> cams;
  const int n = m_preview->VideoPanel()->nVideo();
  if (sel && sel->hasChildren()) {
    for (DevTreeItem *i : m_tree.items()) {
      // More candidates than windows are never needed, so a large branch is not collected to its
      // end.
      if (static_cast<int>(cams.size()) >= n) break;
      if (i->hasChildren() || !i->node) continue;
      const bool camera = i->node->fnodetype == ndNatDevPort || i->node->fnodetype == ndNatNvsDev;
      bool under = false;
      // Climbs the parents, so cameras at any depth below the selected row are found, not just its
      // direct children.
      for (DevTreeItem *p = i->parent; p && !under; p = p->parent) under = p == sel;
      if (camera && under) cams.push_back(i);
    }
  } else {
    cams = openInSequence(m_tree, sel, n);
  }
  // Example: with 9 windows of which 6 are in use, free is 3. If 2 of 9 candidates are already
  // shown, they are skipped and the next 3 are queued; the remaining 4 are left out.
  int free = 0;
  for (int w = 0; w < n; ++w) free += m_preview->getJqPewInfolsIDX(w).inuse ? 0 : 1;
  // Nodes are compared, not tree rows, so a camera listed both in a cell and under its device is
  // recognised as the same one.
  std::vector<tJqNodebase *> shown;
  for (int w = 0; w < n; ++w)
    if (tJqNodebase *node = m_preview->windowNode(w)) shown.push_back(node);
  std::vector<DropStep> steps;
  for (DevTreeItem *i : cams) {
    if (static_cast<int>(steps.size()) >= free) break;  // never replaces what plays
    // a camera already on screen keeps its window and takes no other
    if (std::find(shown.begin(), shown.end(), i->node) != shown.end()) continue;
    steps.push_back({i->node, -1});
  }
  m_sequence->begin(std::move(steps));
}

// Without a preview the record keeps its defaults. A window without a device leaves GUID, name and
// device unset, so callers must test `device` before using it; the pointer is borrowed from the
// model.
LiveWindowInfo LivePage::windowInfo(int window) const {
  LiveWindowInfo w;
  if (!m_preview) return w;
  const PreviewInfo p = m_preview->getJqPewInfolsIDX(window);
  w.port = p.port;
  w.showport = p.showport;
  w.inuse = p.inuse;
  w.devPort = p.devPort;
  if (p.NatNvsDev) {
    w.devGuid = p.NatNvsDev->fNatDevInfo.guid;
    w.devName = p.NatNvsDev->name();
    w.cammers = static_cast<int>(p.NatNvsDev->fNatDevInfo.cammers);
    w.device = p.NatNvsDev;
  }
  return w;
}

std::vector<LiveWindowInfo> LivePage::allWindows() const {
  std::vector<LiveWindowInfo> out;
  const int n = m_preview ? m_preview->VideoPanel()->nVideo() : 0;
  for (int i = 0; i < n; ++i) out.push_back(windowInfo(i));
  return out;
}

// Runs when the grid reports a new current window and once from started. currentWindowView decides
// from the window, its sound and whether control page 1 is open; this method just applies the
// answer, so a new rule for the buttons belongs there.
void LivePage::currentWindowChanged(int window) {
  if (!m_preview) return;
  const CurrentWindowView v = currentWindowView(
      windowInfo(window), m_preview->soundport() == window, pgCtrl->currentIndex() == 1);
  if (m_status) m_status->setText(3, QString::fromStdString(v.panel3));
  tbCapture->setEnabled(v.captureEnabled);
  tbSound->setEnabled(v.soundEnabled);
  tbSound->setProperty("imageIndex", v.soundImage);
  tbSound->setIcon(
      uiIcon(v.soundImage == 0 ? QStringLiteral("sound") : QStringLiteral("sound-off")));
  if (v.showImageParams) showImageParams(true);
}

void LivePage::setControlsVisible(bool on) {
  pgCtrl->setVisible(on);
  m_ctrlHeading->setVisible(on);
}

// A hidden log still collects lines, so showing it again brings up what arrived meanwhile.
void LivePage::setLogVisible(bool on) {
  moLog->setVisible(on);
}

// Serves the log viewport, the search box, the tree and the window that holds the enlarged grid.
// Returning true ends the event here. The resize branch falls through on purpose, since the window
// must still handle its own resize.
bool LivePage::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonDblClick && watched == moLog->viewport()) {
    moLog->clear();
    return true;
  }
  if (event->type() == QEvent::Resize && watched == m_window && m_gridFull && m_preview)
    m_preview->VideoPanel()->setGeometry(m_window->rect());
  // Esc in a search box with text clears it, before the window's Esc shortcut sees it
  if (event->type() == QEvent::ShortcutOverride && watched == SearchTextEdit &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
      !SearchTextEdit->text().isEmpty()) {
    // Accepting the override makes Qt deliver the key as an ordinary key press instead of firing
    // the shortcut; the branch below then clears the text. With an empty box neither branch
    // applies and Esc keeps its meaning for the window.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == SearchTextEdit && key == Qt::Key_Escape && !SearchTextEdit->text().isEmpty()) {
      SearchTextEdit->clear();
      return true;
    }
    // Enter on a camera of the tree opens it, as a double-click does
    if (watched == tvDev && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      QTreeWidgetItem *item = tvDev->currentItem();
      if (item && item->childCount() == 0 && m_preview)
        m_preview->DVStartPreview(QtTreeSink::nodeOf(item), -1);
      // Enter is consumed on branch rows too, where it starts nothing.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace morvane
