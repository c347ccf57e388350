#include "shell/tfrmmainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "core/codes.h"
#include "core/gbk.h"
#include "core/logsink.h"
#include "media/ui/treeroles.h"
#include "model/cells.h"
#include "model/nodes.h"
#include "store/sences.h"
#include "widgets/fileexplorer.h"
#include "live/logic/devexport.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"
#include "shell/tfrmlogin.h"
#include "widgets/tfrmtext.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

constexpr int kToolHeight = 59;
constexpr int kLeftColumn = 250;

struct DivItem {
  const char *name;
  const char *caption;
  int tag;
  const char *icon;
};
const DivItem kDivItems[] = {
    {"Div1", "一画面", 1, "layout-1"},        {"Div4", "四画面", 4, "layout-4"},
    {"Div6", "六画面", 6, "layout-6"},        {"Div8", "八画面", 8, "layout-8"},
    {"Div9", "九画面", 9, "layout-9"},        {"Div10", "十画面", 10, "layout-16"},
    {"Div13", "十三画面", 13, "layout-16"},   {"Div16", "十六画面", 16, "layout-16"},
    {"Div18", "十九画面", 19, "layout-25"},   {"Div25", "二十五画面", 25, "layout-25"},
    {"Div36", "三十六画面", 36, "layout-36"}, {"Div64", "六十四画面", 64, "layout-64"},
};

QToolButton *stripButton(QWidget *parent, const char *name, const QString &text, const char *icon) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setIcon(uiIcon(QString::fromLatin1(icon)));
  b->setIconSize(QSize(26, 26));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setMinimumWidth(72);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QLabel *heading(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setProperty("role", "heading");
  return l;
}

QSlider *trackBar(QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, 255);
  return s;
}

}  // namespace

// The device tree and grid as the camera tour walks them.
class TfrmMainform::TourAdapter : public CameraTourTree {
 public:
  explicit TourAdapter(TfrmMainform &w) : m_w(w) {}
  size_t nodeCount() const override { return m_w.m_tree.count(); }
  TourNodeView node(size_t index) const override {
    const auto items = m_w.m_tree.items();
    if (index >= items.size()) return {};
    const DevTreeItem *i = items[index];
    TourNodeView v;
    v.checked = i->checked;
    v.camera = i->node && (i->node->fnodetype == ndNatDevPort ||
                           (i->node->fnodetype == ndNatNvsDev && !i->hasChildren()));
    return v;
  }
  void startAndSelect(size_t index) override {
    const auto items = m_w.m_tree.items();
    if (index >= items.size() || !m_w.m_preview) return;
    m_w.m_preview->DVStartPreview(items[index]->node, -1);
    if (auto *v = static_cast<QTreeWidgetItem *>(items[index]->view)) m_w.tvDev->setCurrentItem(v);
  }
  int windowCount() const override {
    return m_w.m_preview ? m_w.m_preview->VideoPanel()->nVideo() : 0;
  }

 private:
  TfrmMainform &m_w;
};

// The live grid as the scene tour drives it.
class TfrmMainform::SceneAdapter : public ScenePreviewTarget {
 public:
  explicit SceneAdapter(TfrmMainform &w) : m_w(w) {}
  void stopAllPreviews() override {
    if (m_w.m_preview) m_w.m_preview->DVStopPreviewAll();
  }
  int windowCount() const override {
    return m_w.m_preview ? m_w.m_preview->VideoPanel()->nVideo() : 0;
  }
  void setWindowCount(int count) override {
    if (m_w.m_preview) m_w.m_preview->VideoPanel()->setnVideo(count);
  }
  tNatDevPort *resolveChannel(const TGUID &device, int32_t port) override {
    return m_w.m_man ? resolveSceneChannel(*m_w.m_man, device, port) : nullptr;
  }
  void startPreview(tNatDevPort &channel) override {
    if (m_w.m_preview) m_w.m_preview->DVStartPreview(&channel, -1);
  }

 private:
  TfrmMainform &m_w;
};

TfrmMainform::TfrmMainform(tMainformDeps deps, QWidget *parent)
    : QMainWindow(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("TfrmMainform"));
  setWindowTitle(QStringLiteral("中心客户端"));
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(1031, 606);
  m_target = new QtMessageTarget(
      this, [this](uint32_t m, uintptr_t w, intptr_t l) { handleMessage(m, w, l); });
  m_dispatcher = std::make_shared<QtDispatcher>(this);

  auto *central = new QWidget(this);
  auto *v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  buildToolStrip(central);
  pgMain = new QStackedWidget(central);
  pgMain->setObjectName(QStringLiteral("pgMain"));
  TabPreview = buildLivePage();
  tabPlay = placeholderPage(QStringLiteral("历史回放"));
  TabMap = placeholderPage(QStringLiteral("电子地图"));
  tabDevState = placeholderPage(QStringLiteral("实时状态"));
  TabLog = placeholderPage(QStringLiteral("系统日志"));
  tabTVWall = placeholderPage(QStringLiteral("电视墙"));
  for (QWidget *p : {TabPreview, tabPlay, TabMap, tabDevState, TabLog, tabTVWall})
    pgMain->addWidget(p);
  v->addWidget(pgMain, 1);
  setCentralWidget(central);

  auto *sbarInfo = new QStatusBar(this);
  sbarInfo->setObjectName(QStringLiteral("sbarInfo"));
  sbarInfo->setSizeGripEnabled(false);
  for (QLabel *&p : m_panels) {
    p = new QLabel(sbarInfo);
    // Equal widths whatever the texts: the width comes from the stretch alone.
    p->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbarInfo->addWidget(p, 1);
  }
  setStatusBar(sbarInfo);
  const std::string user = m_deps.app ? m_deps.app->fuser : std::string();
  m_panels[0]->setText(QStringLiteral("当前用户：") + QString::fromStdString(gbkToUtf8(user)));

  buildMenus();
  buildShortcuts();
  m_sink = tQtTreeSink(tvDev);
  m_tree.setMirror(&m_sink);
  m_tree.setObserver({[this](DevTreeItem &i) {
                        if (i.view) m_items.insert(static_cast<QTreeWidgetItem *>(i.view), &i);
                      },
                      [this](DevTreeItem &i) { mirrorChanged(i); }});
  connect(tvDev, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *v, int) {
    if (DevTreeItem *i = itemOf(v)) i->checked = v->checkState(0) == Qt::Checked;
  });
  m_sequence = new tDropRunner(
      this,
      [this](const void *n, int) {
        auto *node = static_cast<tJqNodebase *>(const_cast<void *>(n));
        selectNode(node);
        if (m_preview) m_preview->DVStartPreview(node, -1);
      },
      nullptr, 1000);
  // A recalled scene starts its cameras 50 ms apart.
  m_recall = new tDropRunner(
      this,
      [this](const void *n, int) {
        if (m_preview)
          m_preview->DVStartPreview(static_cast<tJqNodebase *>(const_cast<void *>(n)), -1);
      },
      nullptr, 50);
  m_tourTree = std::make_unique<TourAdapter>(*this);
  m_tour = std::make_unique<CameraTour>(*m_tourTree, m_dispatcher, [this] {
    return m_deps.app ? tourInterval(m_deps.app->fclientinfo) : std::chrono::milliseconds(1000);
  });
  m_sceneTarget = std::make_unique<SceneAdapter>(*this);
  if (m_deps.scenes) {
    m_sceneList = std::make_unique<LiveSceneList>(*m_deps.scenes);
    m_deps.scenes->setPreviewTarget(m_sceneTarget.get(), m_dispatcher);
  }
}

TfrmMainform::~TfrmMainform() {
  // FormDestroy: the tours stop before the grid and tree they walk go; the stop flag first, so
  // no worker waits on this window any more.
  m_tour->stop();
  if (m_deps.scenes) {
    m_deps.scenes->ctrlturnjq(false);
    m_deps.scenes->setPreviewTarget(nullptr, nullptr);
  }
  m_dispatcher->detach();
  if (m_deps.app) {
    m_deps.app->factive = false;
    m_deps.app->fMainform = kNoHandle;
  }
}

MsgHandle TfrmMainform::handle() const {
  return m_target->handle();
}

QString TfrmMainform::statusText(int panel) const {
  return panel >= 0 && panel < 6 ? m_panels[static_cast<size_t>(panel)]->text() : QString();
}

QWidget *TfrmMainform::placeholderPage(const QString &title) {
  auto *w = new QWidget(this);
  auto *l = new QVBoxLayout(w);
  auto *t = new QLabel(title, w);
  t->setAlignment(Qt::AlignCenter);
  t->setStyleSheet(QStringLiteral("color: #5f6a78; font-size: 16pt;"));
  l->addWidget(t);
  return w;
}

void TfrmMainform::buildToolStrip(QWidget *parent) {
  auto *plTool = new QFrame(parent);
  plTool->setObjectName(QStringLiteral("plTool"));
  plTool->setFixedHeight(kToolHeight);
  plTool->setStyleSheet(QStringLiteral(
      "#plTool { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #223044, stop:1 #151c27);"
      " border-bottom: 1px solid #2f3b4c; }"
      "#plTool QToolButton { color: #c9d4e0; font-size: 9pt; padding: 2px 6px; }"
      "#plTool QToolButton:checked { background: #1f4f80; border-color: #3fa9f5; }"));
  auto *h = new QHBoxLayout(plTool);
  h->setContentsMargins(10, 2, 8, 2);
  h->setSpacing(2);
  auto *Image1 = new QLabel(plTool);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(uiPixmap(QStringLiteral("logo"), 40, devicePixelRatioF()));
  Image1->setToolTip(QStringLiteral("双击最小化"));
  Image1->installEventFilter(this);
  m_logo = Image1;
  auto *title = new QLabel(QStringLiteral("中心客户端"), plTool);
  title->setStyleSheet(QStringLiteral("color: #e6edf5; font-size: 15pt; font-weight: bold;"));
  h->addWidget(Image1);
  h->addSpacing(6);
  h->addWidget(title);
  h->addStretch(1);
  imgNatPreviw = stripButton(plTool, "imgNatPreviw", QStringLiteral("实时监控"), "live");
  imgNatPlay = stripButton(plTool, "imgNatPlay", QStringLiteral("历史回放"), "playback");
  imgState = stripButton(plTool, "imgState", QStringLiteral("实时状态"), "state");
  btTVWall = stripButton(plTool, "btTVWall", QStringLiteral("电视墙"), "tvwall");
  imgMap = stripButton(plTool, "imgMap", QStringLiteral("电子地图"), "map");
  imgSysLog = stripButton(plTool, "imgSysLog", QStringLiteral("系统日志"), "log");
  imgSet = stripButton(plTool, "imgSet", QStringLiteral("系统"), "settings");
  imgExit = stripButton(plTool, "imgExit", QStringLiteral("退出"), "exit");
  imgMap->setVisible(false);
  for (QToolButton *b : {imgNatPreviw, imgNatPlay, imgState, btTVWall, imgMap, imgSysLog}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
    h->addWidget(b);
  }
  imgNatPreviw->setChecked(true);
  h->addSpacing(12);
  h->addWidget(imgSet);
  h->addWidget(imgExit);
  connect(imgNatPreviw, &QToolButton::clicked, this, [this] { showPage(TabPreview); });
  connect(imgNatPlay, &QToolButton::clicked, this,
          [this] { switchPage(tabPlay, GuardedAction::playbackPage); });
  connect(imgMap, &QToolButton::clicked, this,
          [this] { switchPage(TabMap, GuardedAction::mapPage); });
  connect(imgSysLog, &QToolButton::clicked, this,
          [this] { switchPage(TabLog, GuardedAction::systemLogPage); });
  connect(imgState, &QToolButton::clicked, this, [this] { showPage(tabDevState); });
  connect(btTVWall, &QToolButton::clicked, this, [this] { showPage(tabTVWall); });
  connect(imgExit, &QToolButton::clicked, this, [this] {
    if (!m_deps.app || checkAction(m_deps.app->userTable(), GuardedAction::exitProgram)) close();
  });
  connect(imgSet, &QToolButton::clicked, this,
          [this] { pmTool->popup(imgSet->mapToGlobal(QPoint(0, imgSet->height()))); });
  parent->layout()->addWidget(plTool);
}

void TfrmMainform::switchPage(QWidget *page, GuardedAction action) {
  if (m_deps.app && !checkAction(m_deps.app->userTable(), action)) {
    showPage(pgMain->currentWidget());  // the strip goes back to the page still shown
    return;
  }
  showPage(page);
}

void TfrmMainform::showPage(QWidget *page) {
  pgMain->setCurrentWidget(page);
  const std::pair<QWidget *, QToolButton *> strip[] = {
      {TabPreview, imgNatPreviw}, {tabPlay, imgNatPlay}, {TabMap, imgMap},
      {tabDevState, imgState},    {TabLog, imgSysLog},   {tabTVWall, btTVWall}};
  for (auto [p, b] : strip)
    if (p == page && b) b->setChecked(true);
}

QWidget *TfrmMainform::buildLivePage() {
  auto *page = new QWidget(this);
  page->setObjectName(QStringLiteral("TabPreview"));
  auto *h = new QHBoxLayout(page);
  h->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, page);
  h->addWidget(split);

  // left column: cameras, search, tree, camera control
  auto *left = new QWidget(split);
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
  connect(cxImage1, &QToolButton::clicked, this, [this] { searchTree(); });
  connect(SearchTextEdit, &QLineEdit::returnPressed, this, [this] { searchTree(); });
  connect(SearchTextEdit, &QLineEdit::textChanged, this, [this] { m_search.textChanged(); });

  tvDev = new QTreeWidget(left);
  tvDev->setObjectName(QStringLiteral("tvDev"));
  tvDev->setHeaderHidden(true);
  tvDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvDev->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvDev->setDragEnabled(true);
  tvDev->setDragDropMode(QAbstractItemView::DragOnly);
  tvDev->setIconSize(QSize(18, 18));
  tvDev->setContextMenuPolicy(Qt::CustomContextMenu);
  lv->addWidget(tvDev, 1);
  connect(tvDev, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
    if (item && item->childCount() == 0 && m_preview)
      m_preview->DVStartPreview(tQtTreeSink::nodeOf(item), -1);
  });
  connect(tvDev, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmDev->popup(tvDev->viewport()->mapToGlobal(p)); });

  m_ctrlHeading = heading(QStringLiteral("摄像机控制"), left);
  lv->addWidget(m_ctrlHeading);
  pgCtrl = static_cast<QTabWidget *>(buildControlPages());
  pgCtrl->setParent(left);
  lv->addWidget(pgCtrl);
  left->setMinimumWidth(200);

  // right: toolbar, grid, run information
  auto *right = new QWidget(split);
  auto *rv = new QVBoxLayout(right);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  auto *tlPreview = new QToolBar(right);
  tlPreview->setObjectName(QStringLiteral("tlPreview"));
  tlPreview->setIconSize(QSize(18, 18));
  tlPreview->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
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
  auto *spacer = new QWidget(tlPreview);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tlPreview->addWidget(spacer);
  tool(btSceneSave, "btSceneSave", QStringLiteral("保存场景"), "scene-save");
  tool(btSceneTurn, "btSceneTurn", QStringLiteral("场景轮视"), "scene");
  tbSound->setToolTip(QStringLiteral("打开或关闭播放声音"));
  tbSound->setProperty("imageIndex", 1);
  connect(tbTurn, &QToolButton::clicked, this, [this] { toggleCameraTour(); });
  connect(btSceneSave, &QToolButton::clicked, this, [this] { saveScene(); });
  connect(btSceneTurn, &QToolButton::clicked, this, [this] { toggleSceneTour(); });
  tbCapture->setEnabled(false);
  tbSound->setEnabled(false);
  rv->addWidget(tlPreview);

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
  moLog->viewport()->installEventFilter(this);
  rv->addWidget(moLog);

  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  split->setSizes({kLeftColumn, 1000});
  return page;
}

QWidget *TfrmMainform::buildControlPages() {
  auto *tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("pgCtrl"));
  // 云台: direction pad, lens rows, speed, presets
  auto *ptz = new QWidget(tabs);
  ptz->setObjectName(QStringLiteral("TabPreviewCtrl"));
  auto *g = new QGridLayout(ptz);
  g->setSpacing(3);
  struct Dir {
    const char *name;
    int row, col, code;
    const char *icon;
  };
  const Dir dirs[] = {{"btPtz1", 0, 0, 1, "ptz-up-left"},  {"btPtz2", 0, 1, 2, "ptz-up"},
                      {"btPtz3", 0, 2, 3, "ptz-up-right"}, {"btPtz4", 1, 0, 4, "ptz-left"},
                      {"btPtz6", 1, 2, 6, "ptz-right"},    {"btPtz7", 2, 0, 7, "ptz-down-left"},
                      {"btPtz8", 2, 1, 8, "ptz-down"},     {"btPtz9", 2, 2, 5, "ptz-down-right"}};
  auto wire = [this](QPushButton *b, int code) {
    b->setProperty("ptzCode", code);
    const auto sub = static_cast<uint8_t>(code);
    if (ptzIsPressButton(sub)) {
      connect(b, &QPushButton::pressed, this, [this, sub] { onPtzPress(sub); });
      connect(b, &QPushButton::released, this, [this, sub] { onPtzRelease(sub); });
    } else {
      connect(b, &QPushButton::clicked, this, [this, sub] { onPtzClick(sub); });
    }
  };
  for (const Dir &d : dirs) {
    auto *b = new QPushButton(ptz);
    b->setObjectName(QString::fromLatin1(d.name));
    b->setIcon(uiIcon(QString::fromLatin1(d.icon)));
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(40, 32);
    b->setProperty("compact", true);
    g->addWidget(b, d.row, d.col);
    wire(b, d.code);
  }
  struct Lens {
    const char *label, *plus, *minus;
    int plusCode, minusCode;
  };
  const Lens lens[] = {{"变倍", "RzBitBtn1", "RzBitBtn6", 11, 12},
                       {"变焦", "RzBitBtn2", "RzBitBtn5", 9, 10},
                       {"光圈", "RzBitBtn3", "RzBitBtn4", 13, 14}};
  for (int r = 0; r < 3; ++r) {
    auto *plus = new QPushButton(QStringLiteral("+"), ptz);
    auto *minus = new QPushButton(QStringLiteral("-"), ptz);
    plus->setObjectName(QString::fromLatin1(lens[r].plus));
    minus->setObjectName(QString::fromLatin1(lens[r].minus));
    for (QPushButton *b : {plus, minus}) {
      b->setFixedSize(32, 26);
      b->setProperty("compact", true);
    }
    g->addWidget(plus, r, 3);
    g->addWidget(new QLabel(QString::fromUtf8(lens[r].label), ptz), r, 4, Qt::AlignCenter);
    g->addWidget(minus, r, 5);
    wire(plus, lens[r].plusCode);
    wire(minus, lens[r].minusCode);
  }
  TrackBar1 = new QSlider(Qt::Horizontal, ptz);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  TrackBar1->setRange(2, 10);
  TrackBar1->setSingleStep(2);
  TrackBar1->setValue(2);
  g->addWidget(new QLabel(QStringLiteral("速度"), ptz), 3, 0);
  g->addWidget(TrackBar1, 3, 1, 1, 5);
  ComboBox1 = new QComboBox(ptz);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  g->addWidget(ComboBox1, 4, 0, 1, 6);
  struct Fn {
    const char *name, *caption;
    int code;
  };
  const Fn fns[] = {{"RzBitBtn7", "设置", 15},  {"RzBitBtn8", "调用", 16},
                    {"RzBitBtn9", "删除", 17},  {"btPreQuery", "查询", 21},
                    {"RzBitBtn10", "巡航", 18}, {"RzBitBtn11", "雨刷", 19},
                    {"RzBitBtn12", "灯光", 20}};
  auto *fnRow = new QGridLayout;
  for (int i = 0; i < 7; ++i) {
    auto *b = new QPushButton(QString::fromUtf8(fns[i].caption), ptz);
    b->setObjectName(QString::fromLatin1(fns[i].name));
    b->setMinimumWidth(10);
    fnRow->addWidget(b, i / 4, i % 4);
    wire(b, fns[i].code);
  }
  g->addLayout(fnRow, 5, 0, 1, 6);
  tabs->addTab(ptz, QStringLiteral("云台"));

  // 色调: picture parameters
  auto *color = new QWidget(tabs);
  color->setObjectName(QStringLiteral("TabPlayCtrl"));
  auto *cg = new QGridLayout(color);
  tbaBrightness = trackBar(color);
  tbarContrast = trackBar(color);
  tbarSaturation = trackBar(color);
  tbarhue = trackBar(color);
  const std::pair<const char *, QSlider *> bars[] = {{"亮度", tbaBrightness},
                                                     {"对比度", tbarContrast},
                                                     {"饱和度", tbarSaturation},
                                                     {"色调", tbarhue}};
  for (int i = 0; i < 4; ++i) {
    cg->addWidget(new QLabel(QString::fromUtf8(bars[i].first), color), i, 0);
    cg->addWidget(bars[i].second, i, 1);
  }
  cg->setRowStretch(4, 1);
  tabs->addTab(color, QStringLiteral("色调"));
  // Switching to the colour page shows what is known, without a request.
  connect(tabs, &QTabWidget::currentChanged, this, [this](int i) {
    if (i == 1) showImageParams(false);
  });

  auto *scenes = new QWidget(tabs);
  scenes->setObjectName(QStringLiteral("TabPreviewSC"));
  auto *sv = new QVBoxLayout(scenes);
  tvScene = new QTreeWidget(scenes);
  tvScene->setObjectName(QStringLiteral("tvScene"));
  tvScene->setHeaderLabels({QStringLiteral("场景名称")});
  tvScene->setRootIsDecorated(false);
  tvScene->setContextMenuPolicy(Qt::CustomContextMenu);
  sv->addWidget(tvScene);
  connect(tvScene, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem *item) { recallScene(item); });
  connect(tvScene, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
    if (!m_sceneList) return;
    auto *scene = reinterpret_cast<tRDScense *>(item->data(0, Qt::UserRole).value<quintptr>());
    m_sceneList->setChecked(scene, item->checkState(0) == Qt::Checked);
  });
  connect(tvScene, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmScene->popup(tvScene->viewport()->mapToGlobal(p)); });
  tabs->addTab(scenes, QStringLiteral("监控场景"));
  tabs->setMaximumHeight(300);
  return tabs;
}

void TfrmMainform::buildMenus() {
  pmTool = new QMenu(this);
  auto *N7 = pmTool->addAction(QStringLiteral("系统设置"));
  N7->setObjectName(QStringLiteral("N7"));
  N7->setEnabled(false);  // the settings dialog belongs to the configuration windows
  auto *N5 = pmTool->addAction(QStringLiteral("重新登录"));
  N5->setObjectName(QStringLiteral("N5"));
  connect(N5, &QAction::triggered, this, [this] {
    TfrmRelogin dlg(m_deps.localLogin, this);
    if (dlg.exec() == QDialog::Accepted)
      m_panels[0]->setText(QStringLiteral("当前用户：") + dlg.enteredName());
  });
  auto *N11 = pmTool->addAction(QStringLiteral("导出设备信息"));
  N11->setObjectName(QStringLiteral("N11"));
  connect(N11, &QAction::triggered, this, [this] { exportText(); });
  auto *N12 = pmTool->addAction(QStringLiteral("摄像机ID编码"));
  N12->setObjectName(QStringLiteral("N12"));
  N12->setEnabled(false);  // the camera-ID dialog needs the live-state window's camera table
  auto *N6 = pmTool->addAction(QStringLiteral("最小化"));
  N6->setObjectName(QStringLiteral("N6"));
  connect(N6, &QAction::triggered, this, &QWidget::showMinimized);
  pmTool->addSeparator()->setObjectName(QStringLiteral("N8"));
  N9 = pmTool->addAction(QStringLiteral("像机控制"));
  N9->setObjectName(QStringLiteral("N9"));
  N9->setCheckable(true);
  N9->setChecked(true);
  connect(N9, &QAction::toggled, this, [this](bool on) {
    pgCtrl->setVisible(on);
    m_ctrlHeading->setVisible(on);
  });
  N10 = pmTool->addAction(QStringLiteral("运行信息"));
  N10->setObjectName(QStringLiteral("N10"));
  N10->setCheckable(true);
  N10->setChecked(true);
  connect(N10, &QAction::toggled, moLog, &QWidget::setVisible);
  auto *N13 = pmTool->addAction(QStringLiteral("关闭报警声音"));
  N13->setObjectName(QStringLiteral("N13"));
  connect(N13, &QAction::triggered, this, [this] {
    if (m_deps.stopAlarmSound) m_deps.stopAlarmSound();
  });
  auto *EXCEL1 = pmTool->addAction(QStringLiteral("导出设备信息至EXCEL"));
  EXCEL1->setObjectName(QStringLiteral("EXCEL1"));
  connect(EXCEL1, &QAction::triggered, this, [this] { exportExcel(); });
  auto *OpenDownLoadList = pmTool->addAction(QStringLiteral("打开下载列表"));
  OpenDownLoadList->setObjectName(QStringLiteral("OpenDownLoadList"));
  OpenDownLoadList->setEnabled(false);  // the download manager is a window of the playback side

  pmDev = new QMenu(this);
  auto *N14 = pmDev->addAction(QStringLiteral("顺序打开"));
  N14->setObjectName(QStringLiteral("N14"));
  connect(N14, &QAction::triggered, this, [this] { startSequence(); });
  auto *N15 = pmDev->addAction(QStringLiteral("远程设置"));
  N15->setObjectName(QStringLiteral("N15"));
  N15->setEnabled(false);  // the parameter dialog belongs to the configuration windows

  pmDiv = new QMenu(this);
  for (const DivItem &d : kDivItems) {
    QAction *a =
        pmDiv->addAction(uiIcon(QString::fromLatin1(d.icon)), QString::fromUtf8(d.caption));
    a->setObjectName(QString::fromLatin1(d.name));
    a->setData(d.tag);
    connect(a, &QAction::triggered, this, [this, tag = d.tag] { chooseLayout(tag); });
  }
  connect(tbScrren, &QToolButton::clicked, this, [this] { pmDiv->popup(QCursor::pos()); });

  pmChanneltype = new QMenu(this);
  auto *N3 = pmChanneltype->addAction(QStringLiteral("主码流"));
  N3->setObjectName(QStringLiteral("N3"));
  auto *N4 = pmChanneltype->addAction(QStringLiteral("子码流"));
  N4->setObjectName(QStringLiteral("N4"));
  connect(N3, &QAction::triggered, this, [this] { setStreamType(kMainStream); });
  connect(N4, &QAction::triggered, this, [this] { setStreamType(kSubStream); });
  connect(btChanneltype, &QToolButton::clicked, this, [this] {
    pmChanneltype->popup(btChanneltype->mapToGlobal(QPoint(0, btChanneltype->height())));
  });

  pmScene = new QMenu(this);
  auto *MenuItem1 = pmScene->addAction(QStringLiteral("删除"));
  MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
  connect(MenuItem1, &QAction::triggered, this, [this] {
    QTreeWidgetItem *item = tvScene->currentItem();
    if (!item || !m_sceneList) return;
    m_sceneList->remove(
        reinterpret_cast<tRDScense *>(item->data(0, Qt::UserRole).value<quintptr>()));
    fillScenes();
  });

  PmPreview = new QMenu(this);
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
  connect(NFull, &QAction::toggled, this, [this](bool on) { setGridFullScreen(on); });
  connect(tbFull, &QToolButton::clicked, this, [this] { NFull->toggle(); });
  connect(tbCapture, &QToolButton::clicked, this, [this] {
    if (m_preview) m_preview->sinpic();
  });
  connect(tbSound, &QToolButton::clicked, this, [this] {
    if (!m_preview) return;
    const SoundToggle t = soundButton(tbSound->property("imageIndex").toInt());
    m_preview->DVPlaysound(t.soundOn);
    tbSound->setProperty("imageIndex", t.image);
    tbSound->setIcon(uiIcon(t.image == 0 ? QStringLiteral("sound") : QStringLiteral("sound-off")));
  });
}

void TfrmMainform::buildShortcuts() {
  auto add = [this](const QKeySequence &k, std::function<void()> fn) {
    auto *s = new QShortcut(k, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, std::move(fn));
  };
  add(QKeySequence(Qt::Key_F11), [this] { NFull->toggle(); });
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (NFull->isChecked()) NFull->setChecked(false);
  });
  add(QKeySequence(Qt::Key_Delete), [this] {
    if (m_preview && !tvDev->hasFocus()) m_preview->DVStopCurPreview(true);
  });
  const std::pair<int, int> layouts[] = {
      {Qt::Key_1, 1}, {Qt::Key_4, 4}, {Qt::Key_9, 9}, {Qt::Key_6, 16}};
  for (auto [key, count] : layouts)
    add(QKeySequence(Qt::CTRL | key), [this, count = count] {
      if (layoutAllowed(count)) chooseLayout(count);
    });
}

void TfrmMainform::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

void TfrmMainform::FormShow() {
  tApp *app = m_deps.app;
  if (app && app->factive) return;
  const int allowed = app ? app->fndiv : 64;
  for (QAction *a : pmDiv->actions())
    for (const LayoutItem &li : layoutItems())
      if (li.tag == a->data().toInt()) a->setVisible(layoutVisible(li, allowed));
  if (app) app->fMainform = handle();
  showPage(TabPreview);

  m_preview = new tVideoPrivew(PlMain, m_deps.streamOps);
  m_preview->setTree(tvDev);
  m_preview->setSelectNode([this](tJqNodebase *n) { selectNode(n); });
  m_preview->SetPreviewMenu(PmPreview);
  m_preview->setMainForm(handle());
  m_preview->setCapDir(m_deps.capdir);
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

  if (app)
    app->showwaiting(true, "正在获取服务端资源，请等待.......", [this] { waitfromtimeout(); });
  if (m_deps.start) m_man = m_deps.start(handle());
  if (m_man) m_load = std::make_unique<MainLoadLogic>(*m_man, m_tree, [this] { finalStep(); });
  // The settings row is read by start(): its snapshot directory wins over the default.
  if (app && !app->fclientinfo.fcapdir.empty()) m_preview->setCapDir(app->fclientinfo.fcapdir);
  tVideoPanel *grid = m_preview->VideoPanel();
  grid->SethasChaild(true);
  grid->setkeycolor(Qt::black);
  int count = app ? app->fclientinfo.fRealNum : 4;
  if (count < 1 || count > 64) count = 4;  // an unset setting still gives a usable grid
  grid->setnVideo(count);
  currentWindowChanged(grid->cur());
  fillScenes();
}

void TfrmMainform::waitfromtimeout() {
  if (m_load) m_load->waitfromtimeout();
}

void TfrmMainform::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_APPMSG:
      if (wParam > 0) appendLog(QString::fromStdString(std::string(payloadBytes(wParam, lParam))));
      return;
    case WM_CLIENTCMD:
      onClientCmd(wParam, lParam);
      return;
    case WM_UpdateDevState: {
      // The model announces the device itself too, before each of its channels; only the
      // channels (a single-channel device's leaf included) change the tree.
      auto *node = reinterpret_cast<tJqNodebase *>(lParam);
      if (node && node->fnodetype == ndNatDevPort) {
        auto *channel = static_cast<tNatDevPort *>(node);
        m_tree.updateDevState(*channel, wParam != 0);
        // No frames come from an off-line camera: its windows must not keep a frozen picture.
        if (wParam != 0 && m_preview && channel->device())
          m_preview->clearChannelPictures(*channel->device(), channel->port());
      }
      return;
    }
    case WM_StartVW: {
      auto *channel = reinterpret_cast<tJqNodebase *>(wParam);
      if (!channel || !m_preview) return;
      m_preview->DVStopPreview(0, true);
      m_preview->DVStartPreview(channel, 0);
      showPage(TabPreview);
      m_preview->VideoPanel()->fullid(0);
      return;
    }
    case WM_PresetsBack:
      ComboBox1->clear();
      for (const std::string &line : presetLinesFromMessage(wParam, lParam))
        ComboBox1->addItem(QString::fromStdString(line));
      return;
    default:
      return;
  }
}

void TfrmMainform::onClientCmd(uintptr_t wParam, intptr_t lParam) {
  switch (static_cast<int>(wParam)) {
    case 3:
      if (m_preview) m_preview->VideoPanel()->RefreshPannel(static_cast<int>(lParam));
      return;
    case 4: {
      const LiveWindowInfo w = windowInfo(m_preview ? m_preview->VideoPanel()->cur() : -1);
      if (w.device && w.device == reinterpret_cast<tJqNodebase *>(lParam)) showImageParams(false);
      return;
    }
    case 9: {
      auto *node = reinterpret_cast<tNatNvsNodebase *>(lParam);
      if (!node) return;
      const std::string ip = fixedText(node->fNatLogin.sip, 15);
      morvane::showmsgbox(this, QString::fromStdString(ip) + QStringLiteral("参数配置出错."));
      return;
    }
    default:
      break;
  }
  if (!m_load || !m_load->handleClientCmd(wParam, lParam)) return;
  if (wParam == 1 || wParam == 10 || wParam == 11) collapseFirstRoot();
}

namespace {
void collapseAll(QTreeWidgetItem *item) {
  for (int i = 0; i < item->childCount(); ++i) collapseAll(item->child(i));
  item->setExpanded(false);
}
}  // namespace

void TfrmMainform::collapseFirstRoot() {
  if (QTreeWidgetItem *first = tvDev->topLevelItem(0)) collapseAll(first);
}

void TfrmMainform::finalStep() {
  if (m_finalDone) return;
  m_finalDone = true;
  if (m_deps.app) m_deps.app->fInitOver = true;
  N10->setChecked(false);
  N9->setChecked(true);
  showPage(TabPreview);
  if (m_deps.app) m_deps.app->showwaiting(false);
  if (auto hook = std::move(m_loadedHook)) hook();
}

void TfrmMainform::appendLog(const QString &line) {
  moLog->appendPlainText(line);
}

QTreeWidgetItem *TfrmMainform::findnodeBydevPort(const tNatNvsDev &dev, int port) const {
  DevTreeItem *i = m_tree.findnodeBydevPort(dev, port);
  return i ? static_cast<QTreeWidgetItem *>(i->view) : nullptr;
}

void TfrmMainform::setTreeIcon(tJqNodebase &node, int online) {
  tJqNodebase *n = &node;
  m_dispatcher->dispatch([this, n, online] {
    auto *item = static_cast<DevTreeItem *>(n->fTreeNode.load());
    auto *v = item ? static_cast<QTreeWidgetItem *>(item->view) : nullptr;
    if (!v) return;
    const QIcon icon = tQtTreeSink::iconFor(item->image, n);
    v->setIcon(0, online ? icon : QIcon(icon.pixmap(QSize(18, 18), QIcon::Disabled)));
  });
}

void TfrmMainform::mirrorChanged(DevTreeItem &item) {
  auto *v = static_cast<QTreeWidgetItem *>(item.view);
  if (!v) return;
  const QSignalBlocker block(tvDev);  // not a check-box change
  v->setText(0, QString::fromStdString(item.text));
  tQtTreeSink::setImage(v, item.image);
  v->setDisabled(!item.enabled);
}

void TfrmMainform::selectNode(tJqNodebase *node) {
  if (!node) return;
  auto *item = static_cast<DevTreeItem *>(node->fTreeNode.load());
  if (item && item->view) tvDev->setCurrentItem(static_cast<QTreeWidgetItem *>(item->view));
}

LiveWindowInfo TfrmMainform::windowInfo(int window) const {
  LiveWindowInfo w;
  if (!m_preview) return w;
  const tPreviewInfo p = m_preview->getJqPewInfolsIDX(window);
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

std::vector<LiveWindowInfo> TfrmMainform::allWindows() const {
  std::vector<LiveWindowInfo> out;
  const int n = m_preview ? m_preview->VideoPanel()->nVideo() : 0;
  for (int i = 0; i < n; ++i) out.push_back(windowInfo(i));
  return out;
}

void TfrmMainform::currentWindowChanged(int window) {
  if (!m_preview) return;
  const CurrentWindowView v = currentWindowView(
      windowInfo(window), m_preview->soundport() == window, pgCtrl->currentIndex() == 1);
  m_panels[3]->setText(QString::fromStdString(v.panel3));
  tbCapture->setEnabled(v.captureEnabled);
  tbSound->setEnabled(v.soundEnabled);
  tbSound->setProperty("imageIndex", v.soundImage);
  tbSound->setIcon(
      uiIcon(v.soundImage == 0 ? QStringLiteral("sound") : QStringLiteral("sound-off")));
  if (v.showImageParams) showImageParams(true);
}

void TfrmMainform::showImageParams(bool allowRequest) {
  if (!m_preview) return;
  const LiveWindowInfo w = windowInfo(m_preview->VideoPanel()->cur());
  auto *dev = static_cast<tNatNvsDev *>(w.device);
  tNatDevPort *ch0 = dev ? dev->readportbyidx(0) : nullptr;
  if (!ch0) return;
  const tJqimageParam p = ch0->fRDNatDevPort.fJqimageParam;
  const ImageParamView v = imageParamView(w, p, allowRequest);
  auto set = [](QSlider *s, const TrackBarValue &t) {
    s->setRange(t.min, t.max);
    s->setValue(t.position);
  };
  if (v.setBars) {
    set(tbaBrightness, v.brightness);
    set(tbarContrast, v.contrast);
    set(tbarSaturation, v.saturation);
  }
  if (v.setHue) set(tbarhue, v.hue);
  if (v.sendRequest) {
    const DeviceCommand c = imageParamRequest(w.devGuid, handle());
    tRemoteCtrl cmd = c.cmd;
    dev->sendcmdX(cmd);
  }
}

bool TfrmMainform::sendToCurrent(const DeviceCommand &c) {
  if (!m_preview) return false;
  const LiveWindowInfo w = windowInfo(m_preview->VideoPanel()->cur());
  if (!w.device) return false;
  tRemoteCtrl cmd = c.cmd;
  return w.device->sendcmdX(cmd, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
}

void TfrmMainform::onPtzPress(uint8_t subcode) {
  if (!m_preview) return;
  if (auto c = ptzPress(windowInfo(m_preview->VideoPanel()->cur()), subcode, TrackBar1->value()))
    sendToCurrent(*c);
}

void TfrmMainform::onPtzRelease(uint8_t subcode) {
  if (!m_preview) return;
  if (auto c = ptzRelease(windowInfo(m_preview->VideoPanel()->cur()), subcode)) sendToCurrent(*c);
  pgCtrl->widget(0)->update();
}

void TfrmMainform::onPtzClick(uint8_t subcode) {
  if (!m_preview) return;
  const auto c = presetClick(windowInfo(m_preview->VideoPanel()->cur()), subcode,
                             TrackBar1->value(), utf8ToGbk(ComboBox1->currentText().toStdString()));
  if (!c) return;
  if (c->clearList) ComboBox1->clear();
  sendToCurrent(c->command);
}

void TfrmMainform::searchTree() {
  DevTreeItem *i = m_search.next(m_tree, SearchTextEdit->text().toStdString());
  if (!i || !i->view) return;
  auto *v = static_cast<QTreeWidgetItem *>(i->view);
  tvDev->clearSelection();
  tvDev->setCurrentItem(v);
  tvDev->scrollToItem(v);
}

void TfrmMainform::startSequence() {
  if (!m_preview || m_sequence->running()) return;
  m_preview->DVStopPreviewAll();
  std::vector<tDropStep> steps;
  for (DevTreeItem *i :
       openInSequence(m_tree, itemOf(tvDev->currentItem()), m_preview->VideoPanel()->nVideo()))
    steps.push_back({i->node, -1});
  m_sequence->begin(std::move(steps));
}

bool TfrmMainform::layoutAllowed(int count) const {
  const int allowed = m_deps.app ? m_deps.app->fndiv : 64;
  for (const LayoutItem &li : layoutItems())
    if (li.tag == count) return layoutVisible(li, allowed);
  return false;
}

void TfrmMainform::chooseLayout(int count) {
  if (!m_preview) return;
  m_preview->DVStopPreviewAll();
  tVideoPanel *grid = m_preview->VideoPanel();
  const LayoutChange c = morvane::chooseLayout(count, grid->cur());
  grid->setnVideo(c.windowCount);
  m_preview->setChanneltype(static_cast<uint8_t>(c.channeltype));
  btChanneltype->setText(QString::fromUtf8(c.streamCaption));
  grid->updatepanel();
  if (c.current != grid->cur()) grid->setcur(c.current);
}

void TfrmMainform::setStreamType(int channeltype) {
  if (m_preview) m_preview->setChanneltype(static_cast<uint8_t>(channeltype));
  btChanneltype->setText(QString::fromUtf8(streamCaption(channeltype)));
}

void TfrmMainform::fillScenes() {
  if (!m_sceneList) return;
  const QSignalBlocker block(tvScene);
  tvScene->clear();
  for (const SceneListItem &s : m_sceneList->items()) {
    auto *item = new QTreeWidgetItem(tvScene);
    item->setText(0, QString::fromStdString(s.caption));
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(s.scene)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, s.checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TfrmMainform::saveScene() {
  if (!m_sceneList) return;
  Tfrmtext dlg(this);
  dlg.setWindowTitle(QString::fromUtf8(kSceneNameCaption));
  dlg.Edit1->setMaxLength(kSceneNameMaxChars);
  if (dlg.exec() != QDialog::Accepted) return;
  m_sceneList->save(dlg.Edit1->text().toStdString(), allWindows());
  fillScenes();
}

void TfrmMainform::recallScene(QTreeWidgetItem *item) {
  if (!item || !m_sceneList || !m_man || !m_preview || m_recall->running()) return;
  auto *scene = reinterpret_cast<tRDScense *>(item->data(0, Qt::UserRole).value<quintptr>());
  m_preview->DVStopPreviewAll();
  std::vector<tDropStep> steps;
  for (tNatDevPort *ch : m_sceneList->recall(scene, *m_man)) steps.push_back({ch, -1});
  m_recall->begin(std::move(steps));
}

void TfrmMainform::exportText() {
  if (m_tree.empty() || !m_deps.app) return;
  exportDevInfoText(m_tree, m_deps.app->frundir);  // a write failure is logged there
}

void TfrmMainform::exportExcel() {
  QString filter;
  const QString name = QFileDialog::getSaveFileName(
      this, QString(), QString(),
      QStringLiteral("Excel 工作簿(*.xlsx);;Excel 97-2003工作簿(*.xls)"), &filter);
  if (name.isEmpty()) return;
  const int index = filter.contains(QStringLiteral("97-2003")) ? 2 : 1;
  const std::string file = excelFileName(name.toStdString(), index);
  std::string error;
  if (!exportDevInfoXlsx(m_tree, file, &error)) {
    QMessageBox::critical(this, QStringLiteral("Error"), QString::fromUtf8(kExcelStartError));
    return;
  }
  openWithDesktop(file);
}

void TfrmMainform::toggleCameraTour() {
  if (m_tour->fturn())
    m_tour->stop();
  else
    m_tour->start();
  tbTurn->setIcon(uiIcon(m_tour->fturn() ? QStringLiteral("tour-on") : QStringLiteral("tour")));
}

void TfrmMainform::toggleSceneTour() {
  if (!m_sceneList) return;
  const SceneTourView v = m_sceneList->toggleTour(m_tour.get());
  tbTurn->setIcon(uiIcon(m_tour->fturn() ? QStringLiteral("tour-on") : QStringLiteral("tour")));
  btSceneSave->setEnabled(v.saveEnabled);
  btSceneTurn->setIcon(uiIcon(v.on ? QStringLiteral("tour-on") : QStringLiteral("scene")));
}

void TfrmMainform::setGridFullScreen(bool on) {
  if (!m_preview || on == m_gridFull) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  m_gridFull = on;
  if (on) {
    PlMain->layout()->removeWidget(grid);
    grid->setParent(this);
    grid->setselectvisible(false);
    grid->setGeometry(rect());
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

bool TfrmMainform::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == m_logo) {
      showMinimized();
      return true;
    }
    if (moLog && watched == moLog->viewport()) {
      moLog->clear();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMainform::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  if (m_gridFull && m_preview) m_preview->VideoPanel()->setGeometry(rect());
}

void TfrmMainform::closeEvent(QCloseEvent *event) {
  // The previews stop in the shutdown sequence that follows, with the other services.
  QMainWindow::closeEvent(event);
}

}  // namespace morvane
