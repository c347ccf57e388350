/*
 * Builds the TV-wall window and keeps its screen grid in step with the mirror of decoder node 0.
 * Drops, menu entries and tool buttons become wall commands that pass through send(), and the
 * answers come back through handleMessage, which redraws the grid from a fresh snapshot in
 * initnatdecode. attach() binds the window to the decoder and can be reached from the constructor,
 * from setModel or from a wall message, whichever first finds the decoder; until then NatDecode is
 * null and the command handlers do nothing. Reversible commands leave their inverse with expect(),
 * and the client's own matching answer turns it into the one step undo() can send.
 */
#include "tvwall/tfrmtvwall.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/codes.h"
#include "core/logsink.h"
#include "live/logic/devtree.h"
#include "media/channelstream.h"
#include "media/ui/treeroles.h"
#include "tvwall/logic/camerafilter.h"
#include "tvwall/logic/wallselect.h"
#include "tvwall/tfrmwallset.h"
#include "tvwall/wallicons.h"
#include "widgets/msgbox.h"
#include "widgets/qttreesink.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

// The TV-wall modify right (group 4, function 0).
constexpr int kTvGroup = 4;

QToolButton *toolButton(QWidget *parent, const char *name, const QString &text, const char *icon) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setIcon(wallIcon(QString::fromLatin1(icon)));
  b->setIconSize(QSize(20, 20));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  return b;
}

// Without an app the defaults of DlpSettings stand. The constructor calls this once, so a later
// change of the app's fields does not reach a wall that is already built.
DlpSettings dlpOf(const tApp *app) {
  DlpSettings d;
  if (!app) return d;
  d.pixX = app->fPixX, d.pixY = app->fPixY;
  d.dlpX = app->fDlpX, d.dlpWidth = app->fDlpWidth, d.dlpHeight = app->fDlpHeight;
  d.hasDlp = app->fHasDlp, d.hasMainDlp = app->fHasMainDlp, d.mainDlpNum = app->fMainDlpNum;
  d.dlpSp = app->fDLP_SP;
  return d;
}

}  // namespace

// Fills in the hooks the caller left empty, builds the widgets, then connects them. The order
// matters at both ends: the outer layout must exist before buildToolBar, and FormCreate comes last
// because attach uses the trees, the grid and the sequence object.
TfrmTVWall::TfrmTVWall(TvWallDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("TfrmTVWall"));
  // Start and stop are replaced as a pair, since a handle made by one is given back to the other.
  // A caller that supplies its own thumbStart must therefore supply thumbStop as well;
  // refreshThumbnails calls it without a test.
  if (!m_deps.thumbStart) {
    m_previews = std::make_unique<PreviewStreams>();
    m_deps.thumbStart = [this](tNatDevPort &ch, WallScreen &surface, int slot) {
      return m_previews->start(*ch.device(), ch.port(), 1, surface, slot);
    };
    m_deps.thumbStop = [this](tNatDevPort &ch, int slot, int handle) {
      m_previews->stop(*ch.device(), slot, handle);
    };
  }
  if (!m_deps.send)
    m_deps.send = [this](const WallCommand &c) {
      // The model is read at the time of the call, so a window built without one begins to send as
      // soon as setModel has run. Until then the result is false, which send() logs.
      return m_deps.man && sendWall(*m_deps.man, c);
    };
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // Adds the bar through parent->layout(), so the box layout above has to be in place already.
  buildToolBar(this);
  auto *splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splitWall"));
  splitter->addWidget(buildLeft(splitter));
  Panel1 = new QWidget(splitter);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto *pl = new QVBoxLayout(Panel1);
  pl->setContentsMargins(0, 0, 0, 0);
  PmPreview = new QMenu(this);
  PmPreview->setObjectName(QStringLiteral("PmPreview"));
  fVidioWall = new tVidioWall(Panel1, PmPreview, dlpOf(m_deps.app));
  pl->addWidget(fVidioWall);
  splitter->addWidget(Panel1);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 1000});
  v->addWidget(splitter, 1);
  fVidioWall->sourceLabel = [this](int k) {
    tApp *app = m_deps.app;
    if (!app) return QStringLiteral("信号源%1").arg(k);
    return QString::fromStdString(sourceLabel(k, [app](int x) { return app->FindDVoutIndex(x); },
                                              [app](int i) { return app->GetTvSource(i); }));
  };
  fVidioWall->onLayoutSent = [this](int r, int c) {
    if (NatDecode) {
      // The mirror still holds the old layout at this moment, because it changes when the answer
      // is applied. Reading it before the new command goes out is what gives undo its way back.
      const tTVWall wall = NatDecode->getTVWall();
      expect(DVM_NatCodeScreen, wallcmd::screen(wall.frow, wall.frol));
    }
    send(wallcmd::screen(r, c));
  };
  auto *undoKey = new QShortcut(QKeySequence::Undo, this);
  undoKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(undoKey, &QShortcut::activated, this, [this] { undo(); });
  // The source tree hands over the row index stored in UserRole, not the signal number shown in
  // the text; SetLinkOut does the mapping. For a camera tree the selected leaves count, so a
  // selected branch is ignored as long as a leaf is selected with it.
  fVidioWall->onDrop = [this](int screen, QTreeWidget *source) {
    if (source == sourceTree) {
      if (QTreeWidgetItem *it = sourceTree->currentItem()) SetLinkOut(it->data(0, Qt::UserRole).toInt(), screen);
      return;
    }
    std::vector<tJqNodebase *> nodes;
    for (QTreeWidgetItem *it : source->selectedItems())
      if (it->childCount() == 0) nodes.push_back(QtTreeSink::nodeOf(it));
    // With no leaf selected the current item is taken even if it has children. That is how a whole
    // device can be dropped: dropCameras then uses its channel 0.
    if (nodes.empty())
      if (QTreeWidgetItem *it = source->currentItem()) nodes.push_back(QtTreeSink::nodeOf(it));
    dropCameras(screen, nodes);
  };
  auto add = [this](const char *name, const QString &text, const char *icon, auto fn) {
    QAction *a = PmPreview->addAction(wallIcon(QString::fromLatin1(icon)), text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  add("N1", QStringLiteral("拼接"), "join", [this] { join(); });
  add("N2", QStringLiteral("拆拼"), "split", [this] { split(); });
  PmPreview->addSeparator();
  add("N3", QStringLiteral("停止输出"), "stop", [this] { stopOutput(); });
  add("N4", QStringLiteral("停止所有输出"), "stop-all", [this] { stopAllOutputs(); });
  PmPreview->addSeparator();
  // The live tree may still be filling when the wall arrives: its copy and the camera texts
  // (which name tree items) follow it.
  auto *treeWatch = new QTimer(this);
  connect(treeWatch, &QTimer::timeout, this, [this] {
    // copyCameraTree returns true only when it really copied, so in the usual second without a
    // change the wall is not redrawn.
    if (NatDecode && isVisible() && copyCameraTree()) initnatdecode();
  });
  treeWatch->start(1000);
  m_stopTimer = new QTimer(this);
  connect(m_stopTimer, &QTimer::timeout, this, [this] { stopStep(); });
  m_sequence = std::make_unique<SceneSequence>([this](int32_t id) {
    // the sequence thread only sends; the command path is thread-safe
    send(wallcmd::scenesDo(id));
  });
  FormCreate();
}

// The child widgets still exist in this body, because QWidget's destructor deletes them later;
// that is why the thumbnails can still be taken off their screens here.
TfrmTVWall::~TfrmTVWall() {
  m_sequence->stop();  // closing the window switches the sequence off
  setThumbnails(false);  // no picture reaches a screen that goes
}

void TfrmTVWall::buildToolBar(QWidget *parent) {
  auto *tl = new QWidget(parent);
  tl->setObjectName(QStringLiteral("tlPreview"));
  tl->setStyleSheet(QStringLiteral(
      "#tlPreview { background: #1b222c; border-bottom: 1px solid #2f3b4c; }"
      "#tlPreview QToolButton { color: #c9d4e0; padding: 3px 8px; }"
      "#tlPreview QToolButton:checked { background: #1f4f80; }"));
  auto *h = new QHBoxLayout(tl);
  h->setContentsMargins(6, 2, 6, 2);
  btSceneSave = toolButton(tl, "btSceneSave", QStringLiteral("保存预案"), "plan-save");
  btSceneTurn = toolButton(tl, "btSceneTurn", QStringLiteral("场景轮视"), "tour");
  btSceneTurn->setCheckable(true);
  tbScrren = toolButton(tl, "tbScrren", QStringLiteral("布    局"), "layout");
  btTvWallSave = toolButton(tl, "btTvWallSave", QStringLiteral("保存"), "save");
  BtnSelectAll = toolButton(tl, "BtnSelectAll", QStringLiteral("保存电视墙场景"), "scene-save");
  btThumb = toolButton(tl, "btThumb", QStringLiteral("缩略图"), "live");
  btThumb->setIcon(uiIcon(QStringLiteral("live")));  // the kit's live-video icon
  btThumb->setCheckable(true);
  for (QToolButton *b : {btSceneSave, btSceneTurn, tbScrren, btTvWallSave, BtnSelectAll}) h->addWidget(b);
  h->addSpacing(16);
  h->addWidget(btThumb);
  // Connected to clicked and not to toggled: setThumbnails sets the checked state itself, which
  // emits toggled but not clicked, so it does not call itself again.
  connect(btThumb, &QToolButton::clicked, this, [this](bool on) { setThumbnails(on); });
  h->addStretch(1);
  connect(btSceneSave, &QToolButton::clicked, this, [this] { askSaveTvScene(); });
  connect(btSceneTurn, &QToolButton::clicked, this, [this](bool on) { setSequence(on); });
  connect(tbScrren, &QToolButton::clicked, this, [this] {
    // The right is checked before the dialog opens, so a user without it is not asked for a layout
    // that would go nowhere.
    if (!NatDecode || !hasRight()) return;
    TfrmWallSet dlg(this);
    if (dlg.exec() == QDialog::Accepted) chooseLayout(dlg.rows(), dlg.cols());
  });
  connect(BtnSelectAll, &QToolButton::clicked, this, [this] { askSaveWallScene(); });
  parent->layout()->addWidget(tl);
}

QWidget *TfrmTVWall::buildLeft(QWidget *parent) {
  auto *left = new QWidget(parent);
  left->setObjectName(QStringLiteral("plLeft"));
  auto *v = new QVBoxLayout(left);
  v->setContentsMargins(0, 0, 0, 0);
  PageControl1 = new QTabWidget(left);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // the camera page: the two filter boxes over the tree
  auto *cameraPage = new QWidget(PageControl1);
  cameraPage->setObjectName(QStringLiteral("pgCamera"));
  auto *cv = new QVBoxLayout(cameraPage);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  auto *filterRow = new QWidget(cameraPage);
  auto *fh = new QHBoxLayout(filterRow);
  fh->setContentsMargins(4, 4, 4, 4);
  fh->setSpacing(4);
  edFilterName = new QLineEdit(filterRow);
  edFilterName->setObjectName(QStringLiteral("edFilterName"));
  edFilterName->setPlaceholderText(QStringLiteral("名称"));
  edFilterId = new QLineEdit(filterRow);
  edFilterId->setObjectName(QStringLiteral("edFilterId"));
  edFilterId->setPlaceholderText(QStringLiteral("摄像机ID"));
  for (QLineEdit *e : {edFilterName, edFilterId}) {
    e->setClearButtonEnabled(true);
    e->addAction(uiIcon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    fh->addWidget(e, 1);
    connect(e, &QLineEdit::textChanged, this, [this] { applyCameraFilter(); });
  }
  cv->addWidget(filterRow);
  m_filterNotFound = new QLabel(QStringLiteral("未找到"), cameraPage);
  m_filterNotFound->setObjectName(QStringLiteral("filterNotFound"));
  m_filterNotFound->setStyleSheet(QStringLiteral("color: rgb(230, 120, 80); padding: 0 6px;"));
  m_filterNotFound->hide();
  cv->addWidget(m_filterNotFound);
  tvDevWall = new QTreeWidget(cameraPage);
  tvDevWall->setObjectName(QStringLiteral("tvDevWall"));
  tvDevWall->setHeaderHidden(true);
  tvDevWall->setDragEnabled(true);
  tvDevWall->setDragDropMode(QAbstractItemView::DragOnly);
  // Extended selection lets one drop carry several cameras, which dropCameras spreads over
  // consecutive screens.
  tvDevWall->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sourceTree = new QTreeWidget(PageControl1);
  sourceTree->setObjectName(QStringLiteral("sourceTree"));
  sourceTree->setHeaderHidden(true);
  sourceTree->setRootIsDecorated(false);
  sourceTree->setDragEnabled(true);
  sourceTree->setDragDropMode(QAbstractItemView::DragOnly);
  // UserRole keeps the row index 0 to 63 while the text shows the number GetTvSource gives for it.
  // Without an app the texts all read 0, but the indexes stay distinct. Rows 60 to 63 get the
  // auxiliary icon.
  for (int i = 0; i < 64; ++i) {
    auto *it = new QTreeWidgetItem(sourceTree);
    const int src = m_deps.app ? m_deps.app->GetTvSource(i) : 0;
    it->setText(0, QStringLiteral("信号源%1").arg(src));
    it->setData(0, Qt::UserRole, i);
    it->setIcon(0, wallIcon(i < 60 ? QStringLiteral("source") : QStringLiteral("source-aux")));
  }
  TVWallScenseList = new QTreeWidget(PageControl1);
  TVWallScenseList->setObjectName(QStringLiteral("TVWallScenseList"));
  TVWallScenseList->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("场景名称")});
  TVWallScenseList->setRootIsDecorated(false);
  // "ID" follows its contents between 10 and 50 pixels (fitIdColumn); the name takes the rest
  TVWallScenseList->header()->setMinimumSectionSize(10);
  // Fixed, because fitIdColumn computes the width and a content-driven mode would override what it
  // sets.
  TVWallScenseList->header()->setSectionResizeMode(0, QHeaderView::Fixed);
  TVWallScenseList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  TVWallScenseList->setColumnWidth(0, kIdColumnMin);
  cv->addWidget(tvDevWall, 1);
  PageControl1->addTab(cameraPage, QStringLiteral("摄像机"));
  PageControl1->addTab(sourceTree, QStringLiteral("信号源"));
  PageControl1->addTab(TVWallScenseList, QStringLiteral("电视墙场景"));
  v->addWidget(PageControl1, 3);
  auto *caption = new QLabel(QStringLiteral("电视墙输出预案"), left);
  caption->setObjectName(QStringLiteral("lbScene"));
  caption->setStyleSheet(QStringLiteral("background: #1b222c; color: #c9d4e0; padding: 4px;"));
  v->addWidget(caption);
  tvSceneWall = new QTreeWidget(left);
  tvSceneWall->setObjectName(QStringLiteral("tvSceneWall"));
  tvSceneWall->setHeaderLabels({QStringLiteral("场景名称")});
  tvSceneWall->setColumnWidth(0, 221);
  tvSceneWall->setRootIsDecorated(false);
  v->addWidget(tvSceneWall, 2);
  buildSceneLists();
  return left;
}

// ---- creation and the mirror ------------------------------------------------------------------

void TfrmTVWall::FormCreate() {
  // Does nothing while the model or decoder node 0 is missing. That is a normal state at start-up:
  // setModel tries again, and so does the handler of WM_TVWallChanged.
  if (!m_deps.man) return;
  if (tNatDecode *d = wallDecoder(*m_deps.man)) attach(*d);
}

void TfrmTVWall::setModel(tDeviceMan *man) {
  m_deps.man = man;
  if (!m_created) FormCreate();
}

// NatDecode is set first because initnatdecode returns at once without it. The 16 by 16 grid is a
// placeholder that stays on screen as long as the mirror has no outputs. The scene list is emptied
// before the load commands go out, so rows from their answers cannot be wiped by it.
void TfrmTVWall::attach(tNatDecode &d) {
  NatDecode = &d;
  m_created = true;
  fVidioWall->setRow(16, 16, false);
  m_tvScenes = TvSceneList();
  send(wallcmd::scenesLoad());
  send(wallcmd::wallScenesLoad());
  copyCameraTree();
  setSequence(false);
  initnatdecode();
}

void TfrmTVWall::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // every entry gets a fresh copy of the main tree
  copyCameraTree(true);
  if (NatDecode) initnatdecode();
}

// Rebuilds the camera tree from the main device tree and returns true if it did. Without force the
// only test is the item count: if 120 items were copied and one is renamed, the count is still 120
// and nothing happens until the window is shown again, which forces a copy. While the copy has no
// rows the count test is passed over and a new copy is tried.
bool TfrmTVWall::copyCameraTree(bool force) {
  if (!m_deps.tree) return false;
  if (!force && static_cast<size_t>(tvDevWall->topLevelItemCount()) > 0 &&
      m_deps.tree->count() == static_cast<size_t>(tvDevWall->property("copied").toULongLong()))
    return false;
  const std::vector<DevTreeItem *> items = m_deps.tree->items();
  tvDevWall->clear();
  QHash<const DevTreeItem *, QTreeWidgetItem *> map;
  for (const DevTreeItem *it : items) {
    // Relies on the list giving a parent before its children. A parent that is not in the map yet
    // yields null, and the item would land at the top level.
    QTreeWidgetItem *parent = it->parent ? map.value(it->parent) : nullptr;
    auto *q = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvDevWall);
    q->setText(0, QString::fromStdString(it->text));
    // The row carries the address of the model's node, not a copy, so it refers to the same object
    // as the row of the main tree.
    q->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(it->node)));
    q->setIcon(0, QtTreeSink::iconFor(it->image, it->node));
    q->setDisabled(!it->enabled);
    map.insert(it, q);
  }
  tvDevWall->setProperty("copied", QVariant::fromValue<qulonglong>(items.size()));
  // Must come before the filter, which expands the branches that lead to matches; the other way
  // round they would be closed again.
  tvDevWall->collapseAll();  // the first node and everything below it start collapsed
  applyCameraFilter();        // a fresh copy keeps what the boxes ask for
  return true;
}

// Flattens the tree into two parallel vectors, lets filterCameras decide on them, then applies the
// result row by row. Parents are given as indexes into the same vectors, so a parent has to be
// listed before its children.
void TfrmTVWall::applyCameraFilter() {
  if (!tvDevWall) return;
  std::vector<QTreeWidgetItem *> rows;
  std::vector<CameraFilterItem> items;
  // tree order, a parent before its children
  std::vector<std::pair<QTreeWidgetItem *, int>> stack;
  for (int i = tvDevWall->topLevelItemCount() - 1; i >= 0; --i)
    stack.emplace_back(tvDevWall->topLevelItem(i), -1);
  // Depth-first walk with its own stack. Roots and children are pushed last to first so that they
  // pop in display order. For A with children B and C, followed by D: A gets index 0, B and C get
  // 1 and 2 with parent 0, and D gets 3 with parent -1.
  while (!stack.empty()) {
    auto [q, parent] = stack.back();
    stack.pop_back();
    const int index = static_cast<int>(rows.size());
    rows.push_back(q);
    CameraFilterItem it;
    it.text = q->text(0).toStdString();
    it.parent = parent;
    tJqNodebase *node = QtTreeSink::nodeOf(q);
    // Only channel nodes carry a camera ID; for devices and groups the field keeps its initial
    // value.
    if (node && node->fnodetype == ndNatDevPort) it.cameraId = static_cast<tNatDevPort *>(node)->cameraId();
    items.push_back(std::move(it));
    for (int c = q->childCount() - 1; c >= 0; --c) stack.emplace_back(q->child(c), index);
  }
  const QString name = edFilterName->text().trimmed(), id = edFilterId->text().trimmed();
  const CameraFilterResult r = filterCameras(items, name.toStdString(), id.toStdString());
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i]->setHidden(!r.visible[i]);
    // a hidden camera must not travel with a drop of the selection
    if (!r.visible[i] && rows[i]->isSelected()) rows[i]->setSelected(false);
    // Branches are opened here but not closed, so clearing the boxes shows the hidden rows again
    // and leaves the opened branches open until the next copy.
    if (r.expand[i]) rows[i]->setExpanded(true);
  }
  // Blanks are trimmed above, so a box holding nothing but spaces counts as empty and does not
  // raise the label.
  m_filterNotFound->setVisible(!(name.isEmpty() && id.isEmpty()) && r.matches == 0);
}

// Takes the widest ID or the heading, adds 12 pixels and clamps the sum. With a heading 14 pixels
// wide, an ID of 24 gives 36, while an ID of 45 gives 57 and is cut to 50.
void TfrmTVWall::fitIdColumn() {
  int w = kIdColumnMin;
  const QFontMetrics fm(TVWallScenseList->font());
  for (int i = 0; i < TVWallScenseList->topLevelItemCount(); ++i)
    w = std::max(w, fm.horizontalAdvance(TVWallScenseList->topLevelItem(i)->text(0)) + 12);
  const QString head = TVWallScenseList->headerItem()->text(0);
  w = std::max(w, TVWallScenseList->header()->fontMetrics().horizontalAdvance(head) + 12);
  TVWallScenseList->setColumnWidth(0, std::clamp(w, kIdColumnMin, kIdColumnMax));
}

// Empty for a null channel, a missing hook or a channel without a tree item. Screenlinsur takes an
// empty text as a refusal to link.
QString TfrmTVWall::channelText(tNatDevPort *ch) {
  if (!ch || !m_deps.channelText) return {};
  return QString::fromStdString(m_deps.channelText(*ch).value_or(std::string()));
}

// Redraws the grid, labels and thumbnails from one snapshot. Working on the copy means flock is
// not held while widgets and the text hook are called, and the layout and outputs belong to the
// same moment.
void TfrmTVWall::initnatdecode() {
  if (!NatDecode) return;
  const WallSnapshot snap = snapshotOf(*NatDecode);
  // No outputs means that there is nothing to draw from yet, so the present grid is left as it is.
  if (snap.outputs.empty()) return;
  fVidioWall->setWallRecord(snap.wall);
  if (snap.wall.frow <= 0 || snap.wall.frol <= 0) {
    fVidioWall->setRow(std::max(0, snap.wall.frow), std::max(0, snap.wall.frol), false);
    fVidioWall->AlignWorkArea();
    return;
  }
  fVidioWall->setRow(snap.wall.frow, snap.wall.frol, false);
  fVidioWall->AlignWorkArea();
  // The grid can be larger than the wall record, whose fScreenlinkOut is read below by screen
  // number; the cap keeps that index in range.
  const int n = std::min(snap.wall.frow * snap.wall.frol, cnWallScreens);
  // every screen is re-read, so a change another client made (layout, sources, stop all)
  // does not leave the drawing stale
  for (int s = 0; s < n; ++s) {
    // A negative entry marks a screen without a source and clears its label.
    const int k = snap.wall.fScreenlinkOut[s];
    fVidioWall->setoutput(s, k >= 0 ? QString::number(k) : QString());
    const int o = outputOfScreen(snap, s);
    tNatDevPort *ch = o >= 0 ? snap.outputs[static_cast<size_t>(o)].fdevport : nullptr;
    fVidioWall->setsurlink(s, channelText(ch));
    if (WallScreen *w = fVidioWall->screenAt(s))
      w->setCameraId(ch ? QString::fromStdString(ch->cameraId()) : QString());
  }
  // A row is empty when no join starts there. The second test passes over a join whose first
  // screen lies outside the present grid.
  for (const auto &row : linkRows(snap.wall))
    if (!row.empty() && row.front() < n)
      if (WallScreen *w = fVidioWall->screenAt(row.front()))
        w->setLinkText(w->linkText() + QStringLiteral(" 拼接"));
  // Comes last because the new grid or a changed camera may call for other pictures than those now
  // running.
  refreshThumbnails();
}

void TfrmTVWall::setThumbnails(bool on) {
  m_thumbs = on;
  if (btThumb) btThumb->setChecked(on);
  refreshThumbnails();
}

// Compares the wanted list with the running slots, position by position, and changes only what
// differs. Slots follow the order of the list: with A, B and C on screens 0, 1 and 2, losing B
// moves C to slot 1, so C is stopped in slot 2 and started again in slot 1.
void TfrmTVWall::refreshThumbnails() {
  // the screens shown with a camera, in screen order, at most 16
  std::vector<std::pair<int, tNatDevPort *>> want;
  if (m_thumbs && NatDecode) {
    const WallSnapshot snap = snapshotOf(*NatDecode);
    const int n = std::min(fVidioWall->fnchild(), cnWallScreens);
    for (int s = 0; s < n && static_cast<int>(want.size()) < kMaxThumbnails; ++s) {
      WallScreen *w = fVidioWall->screenAt(s);
      const int o = outputOfScreen(snap, s);
      tNatDevPort *ch = o >= 0 ? snap.outputs[static_cast<size_t>(o)].fdevport : nullptr;
      // isHidden reports a widget's own hidden state, not that of its window, so panels hidden by
      // a join are left out even while the window itself is not showing.
      if (w && !w->isHidden() && ch) want.emplace_back(s, ch);
    }
  }
  // The stops are all done before the first start, so a channel that moves to another slot has
  // left its old one before it is started again.
  for (size_t i = 0; i < m_thumbSlots.size(); ++i) {
    Thumb &t = m_thumbSlots[i];
    const bool keep = i < want.size() && want[i].first == t.screen && want[i].second == t.channel;
    if (t.channel && !keep) {
      if (t.handle >= 0) m_deps.thumbStop(*t.channel, static_cast<int>(i), t.handle);
      if (WallScreen *w = fVidioWall->screenAt(t.screen)) w->setThumbnailShown(false);
      t = Thumb{};
    }
  }
  for (size_t i = 0; i < want.size(); ++i) {
    Thumb &t = m_thumbSlots[i];
    // A set channel marks the slot as taken even if its start failed with a negative handle. A
    // failed picture is therefore not tried again on each redraw, only after the slot was
    // released, for example by switching the thumbnails off and on.
    if (t.channel) continue;
    WallScreen *w = fVidioWall->screenAt(want[i].first);
    t.screen = want[i].first;
    t.channel = want[i].second;
    t.handle = m_deps.thumbStart(*t.channel, *w, static_cast<int>(i));
    w->setThumbnailShown(t.handle >= 0);
  }
}

// Returns true for the messages that belong to this window, also when their content is ignored.
// Pointers in lParam belong to the sender and are used during the call, so records are copied out
// or handed straight on. For the two load messages wParam is the record count.
bool TfrmTVWall::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_UpdateLinktext:
    case WM_UpdateboutLinktext: {
      const auto *t = reinterpret_cast<const TLinkportText *>(lParam);
      if (!t || !NatDecode) return true;
      const QString text = QString::fromStdString(t->sText);
      if (msg == WM_UpdateLinktext)
        fVidioWall->setsurlink(t->winId, text);
      else
        fVidioWall->setoutput(t->winId, text);
      return true;
    }
    case WM_TVWallChanged:
      // Another client's answer can carry the same sub-code. Without the test on lParam it would
      // arm undo for a change this client has not seen confirmed.
      if (lParam == 1 && m_pending && m_pending->sub == wParam) {
        m_undo = std::move(m_pending->inverse);
        m_pending.reset();
      }
      // a window made before the first answer attaches when decoder 0 appears
      if (!NatDecode && m_deps.man)
        if (tNatDecode *d = wallDecoder(*m_deps.man)) attach(*d);
      // The joined panels are shown again before the redraw, so that initnatdecode works on the
      // full grid.
      if (wParam == DVM_NatCodeScreenLinksClear) fVidioWall->showJoinedPanels();
      initnatdecode();
      return true;
    case WM_LoadTVSences:
      if (lParam) InitTVSences(reinterpret_cast<const uint8_t *>(lParam), wParam);
      return true;
    case WM_UpdateTVSences:
      if (lParam) {
        wallrec::tRDScense s;
        // Copied bytewise because the address comes as a plain integer and need not be aligned for
        // the record.
        std::memcpy(&s, reinterpret_cast<const void *>(lParam), sizeof s);
        UpdateTVSence(s);
      }
      return true;
    case WM_DeleteTVSence:
      // Here lParam is the scene id itself, not a pointer, so 0 is passed on like any other value.
      DeleteTVSence(static_cast<int32_t>(lParam));
      return true;
    case WM_LoadTVWallSences:
      if (lParam) InitTVWallSences(reinterpret_cast<const uint8_t *>(lParam), wParam);
      return true;
    case WM_UpdateTVWallSences:
      if (lParam) {
        wallrec::tTVWALLScense r;
        std::memcpy(&r, reinterpret_cast<const void *>(lParam), sizeof r);
        UpdateTVWallSence(r);
      }
      return true;
    default:
      return false;
  }
}

// ---- commands ---------------------------------------------------------------------------------

bool TfrmTVWall::send(const std::optional<WallCommand> &c) {
  // The builders in wallcmd can return no command; that is refused silently, while a command that
  // could not be sent is logged.
  if (!c) return false;
  const bool ok = m_deps.send(*c);
  if (!ok) AddLogText("TV wall: command " + std::to_string(c->cmd.fsubtype) + " not sent", true);
  return ok;
}

// Holds a single pending step. A new one replaces the old, and an empty inverse clears it, so that
// a later answer with the same sub-code cannot arm an outdated undo.
void TfrmTVWall::expect(uint8_t sub, std::optional<WallCommand> inverse) {
  if (inverse)
    m_pending = Pending{sub, std::move(*inverse)};
  else
    m_pending.reset();
}

// The step is used up before it is sent, whether or not sending succeeds. No inverse is recorded
// here, so undoing twice does not redo.
bool TfrmTVWall::undo() {
  if (!NatDecode || !m_undo) return false;
  const WallCommand c = std::move(*m_undo);
  m_undo.reset();
  return send(c);
}

bool TfrmTVWall::hasRight() {
  if (!m_deps.app) return true;
  return m_deps.app->userTable().checklocalright(kTvGroup, rbtvEdit);
}

// Returns -1 for a screen out of range or unbound. Each call takes a new snapshot, which locks the
// decoder, so the result can be outdated by the next answer; the helpers below check the index
// again.
int TfrmTVWall::outputIndexOfScreen(int s) {
  if (!NatDecode || s < 0 || s >= cnWallScreens) return -1;
  return outputOfScreen(snapshotOf(*NatDecode), s);
}

tNatDevPort *TfrmTVWall::cameraOfOutput(int o) {
  // the table may have been resized by an answer since the output was looked up
  const auto out = NatDecode ? NatDecode->getpoutbyid(o) : std::nullopt;
  return out ? out->fdevport : nullptr;
}

// Changes the local mirror and sends nothing; the caller sends the matching command. The bound is
// checked under the lock because an answer can resize the table. NatDecode must be set.
void TfrmTVWall::setOutputCamera(int o, tNatDevPort *ch) {
  std::lock_guard lk(NatDecode->flock);
  if (o >= 0 && o < NatDecode->fnOutput) NatDecode->foutputlinkPortS[static_cast<size_t>(o)].fdevport = ch;
}

// For each node the screen's output is cleared first, in the mirror and on the server, and then
// linked to the new camera if the node yields one. A drop of something without a channel thus ends
// as a cleared screen.
void TfrmTVWall::dropCameras(int screen, const std::vector<tJqNodebase *> &nodes) {
  if (!NatDecode) return;
  // several cameras fill the screens from the target on
  int s = screen;
  for (tJqNodebase *node : nodes) {
    if (s >= std::min(fVidioWall->fnchild(), cnWallScreens)) break;
    const int o = outputIndexOfScreen(s);
    if (o < 0) {  // an unbound screen gets nothing
      if (nodes.size() == 1) return;
      ++s;
      continue;
    }
    tNatDevPort *before = cameraOfOutput(o);
    // Built before setOutputCamera overwrites the old camera. If the output had none, the way back
    // is to clear it again.
    auto restore = before ? wallcmd::linkSur(o, before->device()->fNatDevInfo.guid, before->port())
                          : wallcmd::linkSurClear(o);
    // Filed under the clear, which goes out first. When a camera follows, Screenlinsur moves this
    // step to the link command. As there is one pending step, a drop of several cameras keeps the
    // inverse of the last one.
    expect(DVM_NatCodeScreenLinkSurClear, restore);
    setOutputCamera(o, nullptr);
    send(wallcmd::linkSurClear(o));
    if (node && node->fnodetype <= ndNatNvs) {
      tNatDevPort *ch = nullptr;
      if (node->fnodetype == ndNatDevPort) {
        ch = static_cast<tNatDevPort *>(node);
      } else if (node->fnodetype == ndNatNvsDev) {
        // a device without channels has no channel 0: its screen is only cleared
        ch = static_cast<tNatNvsDev *>(node)->readportbyidx(0);
      }
      if (ch) Screenlinsur(s, *ch);
    }
    ++s;
  }
}

// Shows the text at once, without waiting for the answer, then updates the mirror and sends the
// link. Nothing is changed when the channel has no tree item or the screen is unbound.
void TfrmTVWall::Screenlinsur(int screen, tNatDevPort &channel) {
  const QString text = channelText(&channel);
  if (text.isEmpty()) return;  // no tree item
  const int o = outputIndexOfScreen(screen);
  if (o < 0) return;
  fVidioWall->setsurlink(screen, text);
  if (!m_pending || m_pending->sub != DVM_NatCodeScreenLinkSurClear) {
    tNatDevPort *before = cameraOfOutput(o);
    expect(DVM_NatCodeScreenLinkSur,
           before ? wallcmd::linkSur(o, before->device()->fNatDevInfo.guid, before->port())
                  : wallcmd::linkSurClear(o));
  } else {
    // By now the output is already empty in the mirror, so an inverse read here would lose the
    // former camera. The step from dropCameras is kept, and only the sub-code it waits for changes
    // from the clear to the link.
    m_pending->sub = DVM_NatCodeScreenLinkSur;  // a drop: undone by what it cleared
  }
  setOutputCamera(o, &channel);
  send(wallcmd::linkSur(o, channel.device()->fNatDevInfo.guid, channel.port()));
}

void TfrmTVWall::SetLinkOut(int source, int screen) {
  if (!NatDecode || !m_deps.app || screen < 0 || screen >= cnWallScreens) return;
  const int dec = m_deps.app->GetTvDecode(source);
  // GetTvDecode counts from 1, with 0 for no entry: a result of 5 is shown as 4, while 0 for
  // source index 7 shows 7. The command carries the GetTvSource number instead of this label.
  fVidioWall->setoutput(screen, QString::number(dec != 0 ? dec - 1 : source));
  send(wallcmd::linkOutPut(screen, m_deps.app->GetTvSource(source)));
}

// Plans the join from the selected screens, reduces the grid to the first panel of the group,
// sends the command and then records the join in the mirror.
void TfrmTVWall::join() {
  if (!NatDecode || !hasRight()) return;
  JoinRefusal why;
  auto plan = planJoin(
      fVidioWall->blueScreens(), fVidioWall->cols(),
      [this](int s) {
        WallScreen *w = fVidioWall->screenAt(s);
        return w && !w->sourceText().isEmpty();
      },
      why);
  if (!plan) {
    if (why == JoinRefusal::noSource) msgOk(this, QStringLiteral("提示"), QStringLiteral("请先链接输出."));
    return;
  }
  for (int s : plan->screens)
    if (s != plan->screens.front()) {
      fVidioWall->hidePanel(s);
      fVidioWall->setLinkLabel(s, QString());
    }
  // Clearing the join by its first screen is enough to undo it, so no member list has to be kept.
  expect(DVM_NatCodeScreenLinks, wallcmd::linksClear(plan->screens.front()));
  // On a wall of 4 columns, screens 0, 1, 4 and 5 have two members in the first row, so the plan
  // holds 2 columns and 4 / 2 = 2 rows. The mirror below is written only after the command was
  // sent.
  if (!send(wallcmd::links(plan->screens, plan->rows, plan->cols))) return;
  {
    std::lock_guard lk(NatDecode->flock);
    recordJoin(NatDecode->fTVWall, *plan);
    // The grid needs the new record before AlignWorkArea lays out the panels. The copy is made
    // inside the lock because a worker may be writing the same record.
    fVidioWall->setWallRecord(NatDecode->fTVWall);
  }
  fVidioWall->clearSelection();
  fVidioWall->AlignWorkArea();
}

// Releases the join whose first screen is preLinkport; a negative value means there is none to
// split.
void TfrmTVWall::split() {
  if (!NatDecode || !hasRight()) return;
  fVidioWall->clearSelection();
  const int first = fVidioWall->preLinkport;
  if (first < 0) return;
  if (first < cnWallLinkRows) {
    // Read before the clear is sent, while the mirror still lists the members. The result is
    // indexed by the first screen of the join.
    const auto rows = linkRows(NatDecode->getTVWall());
    const auto &members = rows[static_cast<size_t>(first)];
    if (!members.empty()) {
      const int cols = std::max(1, fVidioWall->cols());
      // The mirror lists the members but not the shape, so the width is counted as the members in
      // the first screen's row. With 4 columns and members 0, 1, 4 and 5 that gives 2, and 4 / 2
      // makes 2 rows.
      const int w = static_cast<int>(std::count_if(members.begin(), members.end(),
                                                   [&](int s) { return s / cols == first / cols; }));
      expect(DVM_NatCodeScreenLinksClear,
             wallcmd::links(members, static_cast<int>(members.size()) / std::max(1, w), w));
    }
  }
  send(wallcmd::linksClear(first));
  fVidioWall->showJoinedPanels();
  fVidioWall->AlignWorkArea();
}

// Works on the current screen, fcur, which stopStep sets before calling. A screen without a camera
// text or without an output is left alone.
void TfrmTVWall::stopOutput() {
  if (!NatDecode) return;
  const int s = fVidioWall->fcur;
  WallScreen *w = fVidioWall->screenAt(s);
  if (!w || s >= cnWallScreens || w->cameraText().isEmpty()) return;
  const int o = outputIndexOfScreen(s);
  if (o < 0) return;
  // The former camera has to be read before the next step sets it to null.
  if (tNatDevPort *before = cameraOfOutput(o))
    expect(DVM_NatCodeScreenLinkSurClear,
           wallcmd::linkSur(o, before->device()->fNatDevInfo.guid, before->port()));
  setOutputCamera(o, nullptr);
  send(wallcmd::linkSurClear(o));
}

void TfrmTVWall::stopAllOutputs() {
  // An active timer means a run is still in progress, and a second call must not refill its queue.
  if (!NatDecode || m_stopTimer->isActive()) return;
  // timed steps instead of a blocked window: one screen per step, then "stop all"
  m_stopQueue.clear();
  for (int s = 0; s < std::min(fVidioWall->fnchild(), cnWallScreens); ++s) m_stopQueue.push_back(s);
  m_stopTimer->start(static_cast<int>(m_deps.stopStep.count()));
  // The first step runs at once instead of waiting for the first tick.
  stopStep();
}

// Handles at most one camera per call. With cameras on screens 1 and 3 of 0 to 3, the first call
// drops 0 and stops 1, the second drops 2 and stops 3, and the third finds the queue empty, ends
// the timer and sends the final clear.
void TfrmTVWall::stopStep() {
  if (m_stopQueue.empty()) {
    m_stopTimer->stop();
    send(wallcmd::linkSurClearAll());
    return;
  }
  // screens without a camera cost no step
  while (!m_stopQueue.empty()) {
    const int s = m_stopQueue.front();
    // Taken off before stopOutput runs, so a screen is tried once even when stopOutput returns
    // early.
    m_stopQueue.erase(m_stopQueue.begin());
    WallScreen *w = fVidioWall->screenAt(s);
    if (w && !w->cameraText().isEmpty()) {
      fVidioWall->fcur = s;
      stopOutput();
      return;
    }
  }
}

// Sizes outside 1 to 16, or with more screens than the wall record holds, are ignored without a
// message. The last argument is true here for a user's choice, while attach and initnatdecode pass
// false when they only draw.
void TfrmTVWall::chooseLayout(int rows, int cols) {
  if (rows < 1 || cols < 1 || rows > 16 || cols > 16 || rows * cols > cnWallScreens) return;
  fVidioWall->setRow(rows, cols, true);
}

}  // namespace morvane
