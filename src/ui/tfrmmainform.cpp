/*
 * Builds the client's main window and connects the live page, the device tree and the PTZ controls
 * to the model. The constructor makes the widgets only; the first show runs FormShow, which
 * creates the preview grid, puts up the waiting notice and starts the model. Messages then arrive
 * through m_target in handleMessage, where client commands feed m_check until finalStep ends the
 * loading phase, once. m_preview is null until FormShow, and the application pointer may be null
 * throughout, so handlers test them before use.
 */
#include "ui/tfrmmainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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
#include "ui/fileexplorer.h"
#include "ui/msgbox.h"
#include "ui/qtmessagetarget.h"
#include "ui/tfrmlogin.h"
#include "ui/theme.h"

namespace morvane {
namespace {

constexpr int kToolHeight = 59;
constexpr int kLeftColumn = 250;

// tag is the number of windows: buildMenus stores it in the menu action, FormShow compares it with
// the permitted number and chooseLayout receives it.
struct DivItem {
  const char *name;
  const char *caption;
  int tag;
  const char *icon;
};
const DivItem kDivItems[] = {
    {"Div1", "一画面", 1, "layout-1"},       {"Div4", "四画面", 4, "layout-4"},
    {"Div6", "六画面", 6, "layout-6"},       {"Div8", "八画面", 8, "layout-8"},
    {"Div9", "九画面", 9, "layout-9"},       {"Div10", "十画面", 10, "layout-16"},
    {"Div13", "十三画面", 13, "layout-16"},  {"Div16", "十六画面", 16, "layout-16"},
    {"Div18", "十九画面", 19, "layout-25"},  {"Div25", "二十五画面", 25, "layout-25"},
    {"Div36", "三十六画面", 36, "layout-36"}, {"Div64", "六十四画面", 64, "layout-64"},
};

QToolButton *stripButton(QWidget *parent, const char *name, const QString &text,
                         const char *icon) {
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

// 0 to 255 is only a starting range; showImageParams replaces it with the limits the device
// reports.
QSlider *trackBar(QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, 255);
  return s;
}

}  // namespace

// The order matters: buildMenus connects to tbScrren, btChanneltype and moLog, and the tree sink
// needs tvDev, so buildLivePage has to run before both.
TfrmMainform::TfrmMainform(tMainformDeps deps, QWidget *parent)
    : QMainWindow(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("TfrmMainform"));
  setWindowTitle(QStringLiteral("中心客户端"));
  // Without a frame there is no title bar, so minimising is offered by the logo and the tool menu,
  // and closing by the exit button.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(1031, 606);
  m_target = new QtMessageTarget(
      this, [this](uint32_t m, uintptr_t w, intptr_t l) { handleMessage(m, w, l); });

  auto *central = new QWidget(this);
  auto *v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // The strip adds itself to the layout of central, so that layout must already exist; being added
  // first puts the strip above the pages.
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
    sbarInfo->addWidget(p, 1);  // equal widths
  }
  setStatusBar(sbarInfo);
  const std::string user = m_deps.app ? m_deps.app->fuser : std::string();
  m_panels[0]->setText(QStringLiteral("当前用户：") + QString::fromStdString(gbkToUtf8(user)));

  buildMenus();
  buildShortcuts();
  m_sink = tQtTreeSink(tvDev);
  // The runner hands back the untyped pointers queued by openInSequence. They were stored as
  // tJqNodebase pointers, and only a cast to that same type is valid here. The tree item is
  // optional: a node without one is still opened.
  m_sequence = new tDropRunner(
      this,
      [this](const void *n, int) {
        auto *node = static_cast<tJqNodebase *>(const_cast<void *>(n));
        if (auto *item = static_cast<QTreeWidgetItem *>(node->fTreeNode.load()))
          tvDev->setCurrentItem(item);
        if (m_preview) m_preview->DVStartPreview(node, -1);
      },
      nullptr, 1000);
}

TfrmMainform::~TfrmMainform() {
  // FormDestroy: the stop flag first, so no worker waits on this window any more.
  if (m_deps.app) {
    m_deps.app->factive = false;
    m_deps.app->fMainform = kNoHandle;
  }
}

MsgHandle TfrmMainform::handle() const { return m_target->handle(); }

// Panels run from 0 to 5; any other number gives an empty text instead of an access outside the
// array.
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
  // These six share one parent, so auto-exclusion keeps exactly one page button checked. imgSet
  // and imgExit stay out of it, otherwise opening the menu would take the mark off the current
  // page.
  for (QToolButton *b : {imgNatPreviw, imgNatPlay, imgState, btTVWall, imgMap, imgSysLog}) {
    b->setCheckable(true);
    b->setAutoExclusive(true);
    h->addWidget(b);
  }
  imgNatPreviw->setChecked(true);
  h->addSpacing(12);
  h->addWidget(imgSet);
  h->addWidget(imgExit);
  connect(imgNatPreviw, &QToolButton::clicked, this, [this] { pgMain->setCurrentWidget(TabPreview); });
  // Playback, map and log go through switchPage, which asks for the user's right first; live view,
  // device state and TV wall switch directly.
  connect(imgNatPlay, &QToolButton::clicked, this, [this] { switchPage(tabPlay, rbgCam, rbcamPlay); });
  connect(imgMap, &QToolButton::clicked, this, [this] { switchPage(TabMap, rgbMag, rbmapView); });
  connect(imgSysLog, &QToolButton::clicked, this, [this] { switchPage(TabLog, rbgSys, rbsysLog); });
  connect(imgState, &QToolButton::clicked, this, [this] { pgMain->setCurrentWidget(tabDevState); });
  connect(btTVWall, &QToolButton::clicked, this, [this] { pgMain->setCurrentWidget(tabTVWall); });
  // Leaving needs the rbsysexit right. Without an application object there are no rights to ask,
  // and the window just closes.
  connect(imgExit, &QToolButton::clicked, this, [this] {
    if (!m_deps.app || m_deps.app->userTable().checklocalright(rbgSys, rbsysexit)) close();
  });
  // pmTool is made later, in buildMenus; the lambda reads the member at click time, so connecting
  // here already works.
  connect(imgSet, &QToolButton::clicked, this, [this] {
    pmTool->popup(imgSet->mapToGlobal(QPoint(0, imgSet->height())));
  });
  parent->layout()->addWidget(plTool);
}

// Qt has checked the clicked button before this runs. When the right is missing on the live page,
// checking imgNatPreviw again makes auto-exclusion release the refused button.
void TfrmMainform::switchPage(QWidget *page, int group, int right) {
  if (m_deps.app && !m_deps.app->userTable().checklocalright(group, right)) {
    imgNatPreviw->setChecked(pgMain->currentWidget() == TabPreview);
    return;
  }
  pgMain->setCurrentWidget(page);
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
  // Editing the text makes the next search start from the top; without this a new needle would
  // miss matches above the last hit.
  connect(SearchTextEdit, &QLineEdit::textChanged, this, [this] { m_search.textChanged(); });

  tvDev = new QTreeWidget(left);
  tvDev->setObjectName(QStringLiteral("tvDev"));
  tvDev->setHeaderHidden(true);
  tvDev->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvDev->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The tree only gives drags away and takes no drops, so nodes cannot be rearranged by hand.
  tvDev->setDragEnabled(true);
  tvDev->setDragDropMode(QAbstractItemView::DragOnly);
  tvDev->setIconSize(QSize(18, 18));
  tvDev->setContextMenuPolicy(Qt::CustomContextMenu);
  lv->addWidget(tvDev, 1);
  // Only a leaf starts a preview; on a node with children a double click is left to the tree's own
  // folding.
  connect(tvDev, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
    if (item && item->childCount() == 0 && m_preview)
      m_preview->DVStartPreview(tQtTreeSink::nodeOf(item), -1);
  });
  connect(tvDev, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmDev->popup(tvDev->viewport()->mapToGlobal(p)); });

  m_ctrlHeading = heading(QStringLiteral("摄像机控制"), left);
  lv->addWidget(m_ctrlHeading);
  // buildControlPages returns its QTabWidget as a plain QWidget, so the cast holds. The tabs are
  // made without a parent and get one here.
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
  // The button parameter is a reference to a member pointer, so each call also fills the member
  // that other methods use later.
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
  // imageIndex holds the sound state: 1 means off, so the next click turns sound on; 0 means on.
  // The tbSound handler and currentWindowChanged both write it together with the icon.
  tbSound->setProperty("imageIndex", 1);
  // The tours and scenes need the scene store and the tour timing, which this window does not
  // drive yet.
  for (QToolButton *b : {tbTurn, btSceneSave, btSceneTurn}) b->setEnabled(false);
  // Capture and sound start disabled and are enabled by currentWindowChanged once the current
  // window shows a camera.
  tbCapture->setEnabled(false);
  tbSound->setEnabled(false);
  rv->addWidget(tlPreview);

  // PlMain stays empty until FormShow builds the preview in it. Its layout is needed again when
  // setGridFullScreen puts the grid back.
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
  // A text edit gets its mouse events on the viewport, so the filter that clears the log on a
  // double click has to sit there, not on moLog.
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
  // The code is a column of its own because it does not follow from the name: btPtz9 sends 5,
  // while the others send the number in their name. The middle cell (1, 1) stays empty.
  const Dir dirs[] = {{"btPtz1", 0, 0, 1, "ptz-up-left"},   {"btPtz2", 0, 1, 2, "ptz-up"},
                      {"btPtz3", 0, 2, 3, "ptz-up-right"},  {"btPtz4", 1, 0, 4, "ptz-left"},
                      {"btPtz6", 1, 2, 6, "ptz-right"},     {"btPtz7", 2, 0, 7, "ptz-down-left"},
                      {"btPtz8", 2, 1, 8, "ptz-down"},      {"btPtz9", 2, 2, 5, "ptz-down-right"}};
  // Connects a button by the kind of its code. A press code starts the action on press and stops
  // it on release, so the camera moves as long as the button is held; any other code sends a
  // single command per click.
  auto wire = [this](QPushButton *b, int code) {
    b->setProperty("ptzCode", code);
    if (ptzActsOnPress(code)) {
      connect(b, &QPushButton::pressed, this, [this, code] { ptzPress(code); });
      connect(b, &QPushButton::released, this, [this, code] { ptzRelease(code); });
    } else {
      connect(b, &QPushButton::clicked, this, [this, code] { ptzClick(code); });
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
  // All six lens codes lie in 9 to 14, so wire() treats them as press and hold, like the direction
  // buttons.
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
  // The step applies to the arrow keys; dragging can still stop at an odd value such as 3, which
  // goes into the command as it is.
  TrackBar1->setSingleStep(2);
  TrackBar1->setValue(2);
  g->addWidget(new QLabel(QStringLiteral("速度"), ptz), 3, 0);
  g->addWidget(TrackBar1, 3, 1, 1, 5);
  ComboBox1 = new QComboBox(ptz);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  // Editable because the text has two uses: a free name when setting a preset, and an "index,name"
  // line when calling or deleting one.
  ComboBox1->setEditable(true);
  g->addWidget(ComboBox1, 4, 0, 1, 6);
  struct Fn {
    const char *name, *caption;
    int code;
  };
  // Codes 19 and 20 run from press to release; 15 to 18 and 21 act on a click.
  const Fn fns[] = {{"RzBitBtn7", "设置", 15},  {"RzBitBtn8", "调用", 16},
                    {"RzBitBtn9", "删除", 17},  {"btPreQuery", "查询", 21},
                    {"RzBitBtn10", "巡航", 18}, {"RzBitBtn11", "雨刷", 19},
                    {"RzBitBtn12", "灯光", 20}};
  auto *fnRow = new QGridLayout;
  for (int i = 0; i < 7; ++i) {
    auto *b = new QPushButton(QString::fromUtf8(fns[i].caption), ptz);
    b->setObjectName(QString::fromLatin1(fns[i].name));
    b->setMinimumWidth(10);
    // Four buttons per row: i = 5 lands in row 1, column 1, and the second row holds three.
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
  // The empty row below the sliders takes up the spare height, which keeps them together at the
  // top.
  cg->setRowStretch(4, 1);
  tabs->addTab(color, QStringLiteral("色调"));
  connect(tabs, &QTabWidget::currentChanged, this, [this](int) {});

  auto *scenes = new QWidget(tabs);
  scenes->setObjectName(QStringLiteral("TabPreviewSC"));
  auto *sv = new QVBoxLayout(scenes);
  auto *tvScene = new QTreeWidget(scenes);
  tvScene->setObjectName(QStringLiteral("tvScene"));
  tvScene->setHeaderLabels({QStringLiteral("场景名称")});
  tvScene->setRootIsDecorated(false);
  sv->addWidget(tvScene);
  tabs->addTab(scenes, QStringLiteral("监控场景"));
  tabs->setMaximumHeight(300);
  return tabs;
}

void TfrmMainform::buildMenus() {
  pmTool = new QMenu(this);
  auto *N7 = pmTool->addAction(QStringLiteral("系统设置"));
  N7->setEnabled(false);  // the settings dialog belongs to the configuration windows
  auto *N5 = pmTool->addAction(QStringLiteral("重新登录"));
  connect(N5, &QAction::triggered, this, [this] {
    TfrmRelogin dlg(m_deps.localLogin, this);
    if (dlg.exec() == QDialog::Accepted)
      m_panels[0]->setText(QStringLiteral("当前用户：") + dlg.enteredName());
  });
  auto *N6 = pmTool->addAction(QStringLiteral("最小化"));
  connect(N6, &QAction::triggered, this, &QWidget::showMinimized);
  pmTool->addSeparator();
  N9 = pmTool->addAction(QStringLiteral("像机控制"));
  N9->setCheckable(true);
  N9->setChecked(true);
  // Visibility follows the check mark, and toggled also fires when code changes it. finalStep uses
  // this for N9 and N10 instead of showing or hiding the widgets itself.
  connect(N9, &QAction::toggled, this, [this](bool on) {
    pgCtrl->setVisible(on);
    m_ctrlHeading->setVisible(on);
  });
  N10 = pmTool->addAction(QStringLiteral("运行信息"));
  N10->setCheckable(true);
  N10->setChecked(true);
  connect(N10, &QAction::toggled, moLog, &QWidget::setVisible);

  pmDev = new QMenu(this);
  auto *N14 = pmDev->addAction(QStringLiteral("顺序打开"));
  connect(N14, &QAction::triggered, this, [this] { openInSequence(); });
  auto *N15 = pmDev->addAction(QStringLiteral("远程设置"));
  N15->setEnabled(false);  // the parameter dialog belongs to the configuration windows

  pmDiv = new QMenu(this);
  for (const DivItem &d : kDivItems) {
    QAction *a = pmDiv->addAction(uiIcon(QString::fromLatin1(d.icon)), QString::fromUtf8(d.caption));
    a->setObjectName(QString::fromLatin1(d.name));
    a->setData(d.tag);
    // tag is copied into the lambda, so each action keeps its own count.
    connect(a, &QAction::triggered, this, [this, tag = d.tag] { chooseLayout(tag); });
  }
  connect(tbScrren, &QToolButton::clicked, this, [this] { pmDiv->popup(QCursor::pos()); });

  pmChanneltype = new QMenu(this);
  auto *N3 = pmChanneltype->addAction(QStringLiteral("主码流"));
  auto *N4 = pmChanneltype->addAction(QStringLiteral("子码流"));
  // Stream 0 is 主码流 and 1 is 子码流. The button's text is the visible sign of the choice, so whoever
  // changes the stream must change the text too, as chooseLayout does.
  connect(N3, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->setChanneltype(0);
    btChanneltype->setText(QStringLiteral("主码流"));
  });
  connect(N4, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->setChanneltype(1);
    btChanneltype->setText(QStringLiteral("子码流"));
  });
  connect(btChanneltype, &QToolButton::clicked, this,
          [this] { pmChanneltype->popup(btChanneltype->mapToGlobal(QPoint(0, btChanneltype->height()))); });

  PmPreview = new QMenu(this);
  PmPreview->addAction(QStringLiteral("打开"));
  auto *close = PmPreview->addAction(QStringLiteral("关闭"));
  PmPreview->addSeparator();
  auto *closeAll = PmPreview->addAction(QStringLiteral("关闭所有"));
  NFull = PmPreview->addAction(QStringLiteral("全屏"));
  NFull->setCheckable(true);
  connect(close, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->DVStopCurPreview(true);
  });
  connect(closeAll, &QAction::triggered, this, [this] {
    if (m_preview) m_preview->DVStopPreviewAll();
  });
  // NFull is the one switch for full screen: the menu, tbFull, F11 and Escape all change its check
  // mark, and only this handler moves the grid because of it.
  connect(NFull, &QAction::toggled, this, [this](bool on) { setGridFullScreen(on); });
  connect(tbFull, &QToolButton::clicked, this, [this] { NFull->toggle(); });
  connect(tbCapture, &QToolButton::clicked, this, [this] {
    if (m_preview) m_preview->sinpic();
  });
  connect(tbSound, &QToolButton::clicked, this, [this] {
    if (!m_preview) return;
    // With imageIndex 1 the click turns sound on and stores 0; the next click reads 0, turns it
    // off and stores 1.
    const bool turnOn = tbSound->property("imageIndex").toInt() == 1;
    m_preview->DVPlaysound(turnOn);
    tbSound->setProperty("imageIndex", turnOn ? 0 : 1);
    tbSound->setIcon(uiIcon(turnOn ? QStringLiteral("sound") : QStringLiteral("sound-off")));
  });
}

void TfrmMainform::buildShortcuts() {
  auto add = [this](const QKeySequence &k, std::function<void()> fn) {
    auto *s = new QShortcut(k, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, std::move(fn));
  };
  add(QKeySequence(Qt::Key_F11), [this] { NFull->toggle(); });
  // Escape only leaves full screen; unlike F11 it does not enter it.
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (NFull->isChecked()) NFull->setChecked(false);
  });
  add(QKeySequence(Qt::Key_Delete), [this] {
    // With the focus in the device tree, Delete does not close the current picture.
    if (m_preview && !tvDev->hasFocus()) m_preview->DVStopCurPreview(true);
  });
  // The second number is the window count, not the digit: Ctrl+6 gives 16 windows.
  const std::pair<int, int> layouts[] = {{Qt::Key_1, 1}, {Qt::Key_4, 4}, {Qt::Key_9, 9}, {Qt::Key_6, 16}};
  for (auto [key, count] : layouts)
    add(QKeySequence(Qt::CTRL | key), [this, count = count] { chooseLayout(count); });
}

void TfrmMainform::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // Qt sends a show event each time the window is shown again, but the grid and the model may be
  // set up only once.
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

void TfrmMainform::FormShow() {
  tApp *app = m_deps.app;
  // An application that is already active is not started a second time.
  if (app && app->factive) return;
  // With fndiv 16 the menu keeps the layouts up to 16 and hides 19, 25, 36 and 64. Without an
  // application object 64 leaves all of them visible.
  const int allowed = app ? app->fndiv : 64;
  for (QAction *a : pmDiv->actions()) a->setVisible(allowed >= a->data().toInt());
  // The handle is published before start() runs, so whatever start() sets going can already find
  // this window.
  if (app) app->fMainform = handle();
  pgMain->setCurrentWidget(TabPreview);

  m_preview = new tVideoPrivew(PlMain, m_deps.streamOps);
  m_preview->setTree(tvDev);
  m_preview->SetPreviewMenu(PmPreview);
  m_preview->setMainForm(handle());
  m_preview->setCapDir(m_deps.capdir);
  // Adapters from the preview's plain strings to Qt dialogs. The question box ignores its first
  // argument, and true means the user answered yes.
  m_preview->setDialogs(
      {[this](const std::string &t, const std::string &x) {
         msgOk(this, QString::fromStdString(t), QString::fromStdString(x));
       },
       [this](const std::string &, const std::string &x) {
         return morvane::Msginfo(this, QString::fromStdString(x)) == idYes;
       },
       [](const std::string &f) { showInFolder(f); }});
  m_preview->VideoPanel()->setPreviewselectBack([this](int w) { currentWindowChanged(w); });
  pgCtrl->setCurrentIndex(0);

  // The notice goes up before start(), stays over the loading and is taken down by finalStep. The
  // callback lets loading end even if expected messages do not arrive in time.
  if (app) app->showwaiting(true, "正在获取服务端资源，请等待.......", [this] { waitfromtimeout(); });
  if (m_deps.start) m_man = m_deps.start(handle());
  // The check needs a model. Without one m_check stays null, and onClientCmd ignores the messages
  // of the tree loading.
  if (m_man) m_check = std::make_unique<TreeLoadCheck>(*m_man, m_sink);
  // The settings row is read by start(): its snapshot directory wins over the default.
  if (app && !app->fclientinfo.fcapdir.empty()) m_preview->setCapDir(app->fclientinfo.fcapdir);
  tVideoPanel *grid = m_preview->VideoPanel();
  grid->SethasChaild(true);
  grid->setkeycolor(Qt::black);
  int count = app ? app->fclientinfo.fRealNum : 4;
  if (count < 1 || count > 64) count = 4;  // an unset setting still gives a usable grid
  grid->setnVideo(count);
  // Called by hand so that the status panel and the capture and sound buttons match the starting
  // window before the user selects one.
  currentWindowChanged(grid->cur());
}

// Tells the check that the time is up and finishes only if it then counts as done; otherwise later
// client commands can still complete it. Nothing happens when loading is already over.
void TfrmMainform::waitfromtimeout() {
  if (m_finalDone || !m_check) return;
  m_check->waitTimedOut();
  if (m_check->isDone()) finalStep();
}

void TfrmMainform::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_APPMSG:
      if (wParam > 0) appendLog(QString::fromStdString(std::string(payloadBytes(wParam, lParam))));
      return;
    case WM_CLIENTCMD:
      onClientCmd(wParam, lParam);
      return;
    case WM_UpdateDevState:
      // A wParam other than 0 means the channel is offline.
      updateDevState(wParam != 0, reinterpret_cast<tNatDevPort *>(lParam));
      return;
    case WM_StartVW: {
      auto *channel = reinterpret_cast<tJqNodebase *>(wParam);
      if (!channel || !m_preview) return;
      // Window 0 is emptied before the channel is opened in it, and the live page comes to the
      // front even if another page was showing.
      m_preview->DVStopPreview(0, true);
      m_preview->DVStartPreview(channel, 0);
      pgMain->setCurrentWidget(TabPreview);
      m_preview->VideoPanel()->fullid(0);
      return;
    }
    case WM_PresetsBack: {
      // The answer replaces the whole list. wParam is the number of records and lParam points to
      // them; they are turned into "index,name" lines here, the form buildPtzStart later takes
      // apart for call and delete.
      ComboBox1->clear();
      const auto *presets = reinterpret_cast<const tPreset *>(lParam);
      for (const std::string &line : presetLines(presets, static_cast<int>(wParam)))
        ComboBox1->addItem(QString::fromStdString(line));
      return;
    }
    default:
      return;
  }
}

// Commands 3, 4 and 9 are finished here and never reach the check. All others belong to the
// loading of the tree and go to m_check, if there is one.
void TfrmMainform::onClientCmd(uintptr_t wParam, intptr_t lParam) {
  switch (static_cast<int>(wParam)) {
    case 3:
      if (m_preview) m_preview->VideoPanel()->RefreshPannel(static_cast<int>(lParam));
      return;
    case 4:
      // A request is not allowed here: a device that reports no limits would otherwise be asked
      // again after each of its answers.
      showImageParams(false);
      return;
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
  if (!m_check) return;
  m_check->handleMessage(WM_CLIENTCMD, wParam, lParam);
  // Folded after m_check has handled the message, so that whatever it changed in the tree is
  // included.
  if (wParam == 1 || wParam == 10 || wParam == 11) collapseFirstRoot();
  // m_finalDone keeps later commands from running the final step again, which would switch the
  // user back to the live page.
  if (!m_finalDone && m_check->isDone()) finalStep();
}

namespace {
// Children are folded before their parent, so opening the root again shows one level and not the
// whole former expansion.
void collapseAll(QTreeWidgetItem *item) {
  for (int i = 0; i < item->childCount(); ++i) collapseAll(item->child(i));
  item->setExpanded(false);
}
}  // namespace

void TfrmMainform::collapseFirstRoot() {
  if (QTreeWidgetItem *first = tvDev->topLevelItem(0)) collapseAll(first);
}

// Ends the loading phase: hides the log through N10, shows the camera controls through N9 and
// removes the waiting notice. The flag is set first so that neither a further message nor the
// timeout can get in again.
void TfrmMainform::finalStep() {
  m_finalDone = true;
  if (m_deps.app) m_deps.app->fInitOver = true;
  N10->setChecked(false);
  N9->setChecked(true);
  pgMain->setCurrentWidget(TabPreview);
  if (m_deps.app) m_deps.app->showwaiting(false);
}

void TfrmMainform::appendLog(const QString &line) { moLog->appendPlainText(line); }

// Looks at leaves only. A channel leaf must match both device GUID and port; a device leaf, which
// has no channels below it, matches by GUID alone whatever the port. A leaf without a node, or
// with a node of another type, ends the search with null.
QTreeWidgetItem *TfrmMainform::findnodeBydevPort(const tNatNvsDev &dev, int port) const {
  const TGUID guid = dev.fNatDevInfo.guid;
  for (QTreeWidgetItemIterator it(tvDev); *it; ++it) {
    QTreeWidgetItem *item = *it;
    if (item->childCount() > 0) continue;
    tJqNodebase *n = tQtTreeSink::nodeOf(item);
    if (!n) return nullptr;
    if (n->fnodetype == ndNatDevPort) {
      auto *ch = static_cast<tNatDevPort *>(n);
      const TGUID g = ch->device()->fNatDevInfo.guid;
      if (g == guid && ch->port() == port) return item;
    } else if (n->fnodetype == ndNatNvsDev) {
      const TGUID g = static_cast<tNatNvsDev *>(n)->fNatDevInfo.guid;
      if (g == guid) return item;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

void TfrmMainform::updateDevState(bool offline, tNatDevPort *channel) {
  if (!channel || !channel->device()) return;
  QTreeWidgetItem *item = findnodeBydevPort(*channel->device(), channel->port());
  if (!item) return;
  // Image 4 marks an offline channel and 2 an online one; an offline item is also disabled, so it
  // cannot be selected.
  tQtTreeSink::setImage(item, offline ? 4 : 2);
  item->setDisabled(offline);
  // The counters move only when the channel is marked as changed, so a repeated report of the same
  // state does not count a camera twice. The direction comes from the channel itself, not from the
  // message.
  if (channel->fLostChanged.load() && item->parent())
    UpdateNodeParentState(item->parent(), channel->lost() ? -1 : 1);
}

// Walks from the given node up to the root and adjusts each cell on the way; nodes of other types
// are passed over. With 3 of 8 cameras online and delta -1, "Gate(3/8)" becomes "Gate(2/8)". A
// label without such a pair keeps its text, but its counter is still updated.
void TfrmMainform::UpdateNodeParentState(QTreeWidgetItem *node, int delta) {
  for (; node; node = node->parent()) {
    tJqNodebase *n = tQtTreeSink::nodeOf(node);
    if (!n || n->fnodetype != ndNatNvsDevCell) continue;
    auto *cell = static_cast<tNatNvsDevCell *>(n);
    cell->fTotalOnlineCams += delta;
    QString text = node->text(0);
    const int open = text.indexOf('(');
    const int close = open >= 0 ? text.indexOf(')', open) : -1;
    if (open < 0 || close < 0) continue;
    const QString inner = text.mid(open + 1, close - open - 1);
    if (!inner.contains('/')) continue;
    text.replace(inner, QString::asprintf("%d/%d", cell->fTotalOnlineCams, cell->fTotalCams));
    node->setText(0, text);
  }
}

void TfrmMainform::currentWindowChanged(int window) {
  if (!m_preview) return;
  const tPreviewInfo info = m_preview->getJqPewInfolsIDX(window);
  // An empty window has nothing to capture or listen to, so both buttons are switched off and the
  // panel is cleared.
  if (info.port < 0 || !info.NatNvsDev) {
    m_panels[3]->clear();
    tbCapture->setEnabled(false);
    tbSound->setEnabled(false);
    return;
  }
  QString text = QStringLiteral("当前实时画面所在：") + QString::fromStdString(info.NatNvsDev->name());
  // The camera number is added only for a device with more than one camera, where the device name
  // alone would not tell them apart.
  if (info.NatNvsDev->fNatDevInfo.cammers > 1)
    text += QStringLiteral(" 摄像机") + QString::number(info.devPort);
  m_panels[3]->setText(text);
  tbCapture->setEnabled(true);
  tbSound->setEnabled(true);
  // Sound belongs to one window, so the button shows "on" only if the sound comes from the window
  // just selected.
  const bool heard = m_preview->soundport() == window;
  tbSound->setProperty("imageIndex", heard ? 0 : 1);
  tbSound->setIcon(uiIcon(heard ? QStringLiteral("sound") : QStringLiteral("sound-off")));
  // Tab 1 holds the picture sliders. Parameters are fetched only while it is open, which saves a
  // request on every change of window.
  if (pgCtrl->currentIndex() == 1) showImageParams(true);
}

// Shows the picture settings of the current window's device, which are kept at its channel 0
// whichever channel is on screen. A brightness maximum of 0 means no values have arrived yet:
// then, if allowed, they are requested, and client command 4 later leads back here without
// permission to ask again.
void TfrmMainform::showImageParams(bool allowRequest) {
  if (!m_preview) return;
  const tPreviewInfo info = m_preview->getCurJqPewInfo();
  if (info.port < 0 || !info.NatNvsDev) return;
  tNatDevPort *ch0 = info.NatNvsDev->readportbyidx(0);
  if (!ch0) return;
  const tJqimageParam p = ch0->fRDNatDevPort.fJqimageParam;
  if (p.fBrightnessMax != 0) {
    auto set = [](QSlider *s, int lo, int hi, int v) {
      // The range has to come first: a slider clamps its value to the current range, so 300 set
      // under 0 to 255 would end as 255.
      s->setRange(lo, hi);
      s->setValue(v);
    };
    set(tbaBrightness, p.fBrightnessMin, p.fBrightnessMax, p.fBrightness);
    set(tbarContrast, p.fContrastMin, p.fContrastMax, p.fContrast);
    set(tbarSaturation, p.fSaturationMin, p.fSaturationMax, p.fSaturation);
    // Hue is checked separately, because a device may report the other three without it; its
    // slider then keeps its previous state.
    if (p.fhueMax != 0) set(tbarhue, p.fhueMin, p.fhueMax, p.fhue);
  } else if (allowRequest) {
    tRemoteCtrl cmd = buildGetImageParam();
    cmd.fguid = info.NatNvsDev->fNatDevInfo.guid;
    cmd.fport = 0;
    cmd.fHwnd = handle();
    info.NatNvsDev->sendcmdX(cmd);
  }
}

// Works on a copy of the command and fills in the address of the camera in the current window, so
// callers set only the action. Returns false without sending when there is no preview or the
// window is empty.
bool TfrmMainform::sendToCurrent(tRemoteCtrl cmd, const std::vector<uint8_t> &payload) {
  if (!m_preview) return false;
  const tPreviewInfo info = m_preview->getCurJqPewInfo();
  if (info.showport < 0 || !info.NatNvsDev) return false;
  cmd.fdevtype = 0;
  cmd.fguid = info.NatNvsDev->fNatDevInfo.guid;
  cmd.fport = info.devPort;
  return info.NatNvsDev->sendcmdX(cmd, payload.empty() ? nullptr : payload.data(), payload.size());
}

void TfrmMainform::ptzPress(int subcode) {
  // The empty text is enough: only the preset codes read it, and those arrive through ptzClick.
  if (auto c = buildPtzStart(subcode, TrackBar1->value(), std::string())) sendToCurrent(c->cmd, {});
}

void TfrmMainform::ptzRelease(int subcode) {
  // The stop goes to the window that is current at release, by the same route as the start.
  sendToCurrent(buildPtzStop(subcode).cmd, {});
  pgCtrl->widget(0)->update();
}

void TfrmMainform::ptzClick(int subcode) {
  // The command is built before the list is cleared below, as it takes the preset from the list's
  // text. Calling or deleting without a valid "index,name" line ends here.
  const auto c = buildPtzStart(subcode, TrackBar1->value(), ComboBox1->currentText().toStdString());
  if (!c) return;
  // A query empties the list at once, so old presets are not on offer while the answer is on its
  // way.
  if (subcode == 21) ComboBox1->clear();
  sendToCurrent(c->cmd, c->payload);
}

// Texts and items are collected in the same pass, so the index found fits both lists. They are
// rebuilt for each search because the tree may have changed; m_search remembers only a position,
// and when nothing is found the selection stays as it is.
void TfrmMainform::searchTree() {
  const std::string needle = SearchTextEdit->text().toStdString();
  std::vector<std::string> texts;
  std::vector<QTreeWidgetItem *> items;
  for (QTreeWidgetItemIterator it(tvDev); *it; ++it) {
    items.push_back(*it);
    texts.push_back((*it)->text(0).toStdString());
  }
  const int i = m_search.next(texts, needle);
  if (i >= 0) {
    tvDev->clearSelection();
    tvDev->setCurrentItem(items[static_cast<size_t>(i)]);
    tvDev->scrollToItem(items[static_cast<size_t>(i)]);
  }
}

// Queues the current leaf and the siblings after it, one for each window of the grid. With 4
// windows and the third of five siblings current, the third, fourth and fifth are queued; then
// child() returns null for the next index and the loop ends. A sibling with children ends it as
// well.
void TfrmMainform::openInSequence() {
  if (!m_preview) return;
  // Runs before the checks below, so running previews are closed even if nothing gets queued.
  m_preview->DVStopPreviewAll();
  QTreeWidgetItem *item = tvDev->currentItem();
  if (!item || item->childCount() > 0 || m_sequence->running()) return;
  std::vector<tDropStep> steps;
  const int n = m_preview->VideoPanel()->nVideo();
  QTreeWidgetItem *parent = item->parent();
  for (int k = 0; k < n && item && item->childCount() == 0; ++k) {
    steps.push_back({tQtTreeSink::nodeOf(item), -1});
    // Without a parent the item is at the top level, where the tree itself has to be asked for the
    // neighbours.
    const int idx = parent ? parent->indexOfChild(item) : tvDev->indexOfTopLevelItem(item);
    item = parent ? parent->child(idx + 1) : tvDev->topLevelItem(idx + 1);
  }
  m_sequence->begin(std::move(steps));
}

// All previews stop before the number of windows changes. layoutChange then decides the stream
// type and the current window for the new count, and the button text follows the stream; the
// current window is moved only if it differs.
void TfrmMainform::chooseLayout(int count) {
  if (!m_preview) return;
  m_preview->DVStopPreviewAll();
  tVideoPanel *grid = m_preview->VideoPanel();
  grid->setnVideo(count);
  const tLayoutChange c = layoutChange(count, grid->cur());
  m_preview->setChanneltype(c.channeltype);
  btChanneltype->setText(c.channeltype ? QStringLiteral("子码流") : QStringLiteral("主码流"));
  grid->updatepanel();
  if (c.cur != grid->cur()) grid->setcur(c.cur);
}

// Full screen here means covering the central widget: the grid leaves its layout and is laid over
// everything, but stays inside the same window, so the window's shortcuts such as Escape keep
// working.
void TfrmMainform::setGridFullScreen(bool on) {
  if (!m_preview || on == m_gridFull) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  m_gridFull = on;
  if (on) {
    PlMain->layout()->removeWidget(grid);
    // setParent hides a widget, which is why both branches call show() afterwards.
    grid->setParent(centralWidget());
    grid->setselectvisible(false);
    grid->setGeometry(centralWidget()->rect());
    grid->show();
    grid->raise();
  } else {
    grid->setParent(PlMain);
    PlMain->layout()->addWidget(grid);
    grid->setselectvisible(true);
    grid->show();
  }
  // Brings the check mark in line when the call did not come from NFull. The toggled signal then
  // calls this method again, and the comparison with m_gridFull at the top ends that second call.
  if (NFull->isChecked() != on) NFull->setChecked(on);
}

// Only double clicks on the logo and the log are taken, and true keeps them from the widgets. The
// logo's filter is installed before moLog is made, hence the null test.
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

void TfrmMainform::closeEvent(QCloseEvent *event) {
  // The previews are stopped while the window and its grid still exist, ahead of the normal close
  // handling.
  if (m_preview) m_preview->DVStopPreviewAll();
  QMainWindow::closeEvent(event);
}

}  // namespace morvane
