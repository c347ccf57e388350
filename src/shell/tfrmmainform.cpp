/*
 * Drives the client's main window from startup to shutdown: tool strip, page stack, status bar and
 * tool menu are built in the constructor, while the device services start only on the first show.
 * FormShow then registers the window's message handle, shows the wait dialog and starts the
 * services. Messages for that handle arrive in handleMessage, where loading commands go to m_load
 * and the rest are offered to the pages. Once loading is done, finalStep closes the wait dialog
 * and hands the finished tree to the pages. Strip buttons and openPage both go through switchPage,
 * which checks the page's right before showPage changes the stack.
 */
#include "shell/tfrmmainform.h"

#include "playback/playbackservices.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/codes.h"
#include "core/gbk.h"
#include "devconfig/openers.h"
#include "devconfig/sysset.h"
#include "devstate/devstatepage.h"
#include "live/logic/mainload.h"
#include "live/treeexport.h"
#include "model/nodes.h"
#include "shell/pages.h"
#include "shell/tfrmlogin.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"
#include "widgets/statuspanels.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

constexpr int kToolHeight = 59;

// Serves both the fixed buttons (imgSet, imgExit) and the page buttons, so they share size and
// style. buildPages adds the checkable behaviour afterwards.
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

// Takes decoded text: the constructor converts the GBK bytes of fuser first, while the re-login
// dialog already delivers a QString.
QString userText(const QString &name) {
  return QStringLiteral("当前用户：") + name;
}

}  // namespace

// The order of the build steps matters. The strip needs the layout of the central widget,
// buildPages needs m_strip, pgMain and sbarInfo, and buildToolMenu connects its actions to m_live,
// which buildPages creates.
TfrmMainform::TfrmMainform(MainformDeps deps, QWidget *parent)
    : QMainWindow(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("TfrmMainform"));
  setWindowTitle(QStringLiteral("中心客户端"));
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  resize(1031, 606);
  m_target = new QtMessageTarget(
      this, [this](uint32_t m, uintptr_t w, intptr_t l) { handleMessage(m, w, l); });

  auto *central = new QWidget(this);
  auto *v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // Added to the layout before pgMain, so the strip sits above the pages.
  buildToolStrip(central);
  pgMain = new QStackedWidget(central);
  pgMain->setObjectName(QStringLiteral("pgMain"));
  v->addWidget(pgMain, 1);
  setCentralWidget(central);
  sbarInfo = new StatusPanels(this);
  setStatusBar(sbarInfo);
  const std::string user = m_deps.app ? m_deps.app->fuser : std::string();
  sbarInfo->setText(0, userText(QString::fromStdString(gbkToUtf8(user))));

  buildPages();
  buildToolMenu();
}

TfrmMainform::~TfrmMainform() {
  // FormDestroy: the tours stop before the grid and tree they walk go, so no worker waits on
  // this window any more.
  m_live->stopTours();
  // FormShow returns at once while factive is set, so a window made later on the same tApp could
  // not start if the flag stayed. The handle is cleared because its target goes away with this
  // window.
  if (m_deps.app) {
    m_deps.app->factive = false;
    m_deps.app->fMainform = kNoHandle;
  }
}

MsgHandle TfrmMainform::handle() const {
  return m_target->handle();
}

QString TfrmMainform::statusText(int panel) const {
  return sbarInfo->text(panel);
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
  // A QLabel has no double-click signal, so the event is caught in eventFilter, which compares the
  // sender with m_logo.
  Image1->installEventFilter(this);
  m_logo = Image1;
  auto *title = new QLabel(QStringLiteral("中心客户端"), plTool);
  title->setStyleSheet(QStringLiteral("color: #e6edf5; font-size: 15pt; font-weight: bold;"));
  h->addWidget(Image1);
  h->addSpacing(6);
  h->addWidget(title);
  h->addStretch(1);
  // The page buttons come here, in the order of the page table (buildPages).
  h->addSpacing(12);
  imgSet = stripButton(plTool, "imgSet", QStringLiteral("系统"), "settings");
  imgExit = stripButton(plTool, "imgExit", QStringLiteral("退出"), "exit");
  h->addWidget(imgSet);
  h->addWidget(imgExit);
  // Without a tApp there is no user table to ask, and the window closes unchecked. With one, a
  // refused exitProgram right leaves it open.
  connect(imgExit, &QToolButton::clicked, this, [this] {
    if (!m_deps.app || checkAction(m_deps.app->userTable(), GuardedAction::exitProgram)) close();
  });
  // pmTool does not exist yet at this point. The lambda reads the member at click time, after
  // buildToolMenu has set it, and opens the menu at the button's lower left corner.
  connect(imgSet, &QToolButton::clicked, this,
          [this] { pmTool->popup(imgSet->mapToGlobal(QPoint(0, imgSet->height()))); });
  parent->layout()->addWidget(plTool);
  m_strip = plTool;
}

// Fills m_pages, then gives each entry a tab and a strip button. Tabs start with an empty layout,
// which showPage takes as the sign that the page's widget is still to be made; the live page alone
// is put in here.
void TfrmMainform::buildPages() {
  m_live = new LivePage({m_deps.app, m_deps.streamOps, m_deps.capdir, m_deps.scenes}, nullptr);
  m_live->setParamsOpener([this](tJqNodebase *n) { openRemoteParams(m_deps.app, this, n); });
  // Must stay the first entry: livePageEntry() returns the front, and handleMessage offers
  // messages in this order. The owning pointer is null because the tab becomes the Qt parent and
  // deletes the page.
  m_pages.push_back({nullptr, m_live});
  for (auto &p : makeWorkPages()) {
    // The raw pointer is taken before the move, since p is empty afterwards.
    MainPage *view = p.get();
    m_pages.push_back({std::move(p), view});
  }
  auto *strip = static_cast<QHBoxLayout *>(m_strip->layout());
  // The strip holds logo 0, spacing 1, title 2 and stretch 3, so at starts at 3. The increment
  // before each insert puts the first page button at 4, the next at 5, and all of them ahead of
  // the spacing before imgSet.
  int at = strip->indexOf(m_logo) + 3;  // after the logo, its spacing, the title and stretch
  for (size_t i = 0; i < m_pages.size(); ++i) {
    Page &p = m_pages[i];
    const PageInfo &info = p.view->info();
    p.tab = new QWidget(pgMain);
    p.tab->setObjectName(QString::fromLatin1(info.tab));
    auto *l = new QVBoxLayout(p.tab);
    l->setContentsMargins(0, 0, 0, 0);
    pgMain->addWidget(p.tab);
    p.view->setStatusBar(sbarInfo);
    p.button = stripButton(m_strip, info.button, QString::fromUtf8(info.title), info.icon);
    p.button->setVisible(info.buttonVisible);
    p.button->setCheckable(true);
    // Qt checks the clicked button and unchecks its siblings before the clicked handler runs. That
    // is why switchPage has to restore the old button when it refuses.
    p.button->setAutoExclusive(true);
    strip->insertWidget(++at, p.button);
    connect(p.button, &QToolButton::clicked, this, [this, i] { switchPage(m_pages[i]); });
  }
  // The live page exists from the start: the tree and the grid are loaded before it is shown.
  m_live->setParent(livePageEntry().tab);
  // With the layout no longer empty, showPage does not ask this page for a widget again.
  livePageEntry().tab->layout()->addWidget(m_live);
  livePageEntry().button->setChecked(true);
  m_live->attachWindow(this);
  // Goes to showPage directly, so activation by the live page itself involves no right check.
  m_live->setActivate([this] { showPage(livePageEntry()); });
}

// Expects m_live to exist, because two actions are connected straight to its slots. N9, N10 and
// N12 are kept as members since finalStep changes them later.
void TfrmMainform::buildToolMenu() {
  pmTool = new QMenu(this);
  pmTool->setObjectName(QStringLiteral("pmTool"));
  auto *N7 = pmTool->addAction(QStringLiteral("系统设置"));
  N7->setObjectName(QStringLiteral("N7"));
  connect(N7, &QAction::triggered, this, [this] {
    SysSetDeps d;
    d.app = m_deps.app;
    d.db = m_deps.db;
    openSysSet(d, this);
  });
  auto *N5 = pmTool->addAction(QStringLiteral("重新登录"));
  N5->setObjectName(QStringLiteral("N5"));
  connect(N5, &QAction::triggered, this, [this] {
    TfrmRelogin dlg(m_deps.localLogin, this);
    if (dlg.exec() == QDialog::Accepted) sbarInfo->setText(0, userText(dlg.enteredName()));
  });
  auto *N11 = pmTool->addAction(QStringLiteral("导出设备信息"));
  N11->setObjectName(QStringLiteral("N11"));
  connect(N11, &QAction::triggered, this, [this] {
    // frundir is the target directory, so without a tApp there is nowhere to write and the action
    // does nothing.
    if (m_deps.app) exportTreeText(m_live->devTree(), m_deps.app->frundir);
  });
  N12 = pmTool->addAction(QStringLiteral("摄像机ID编码"));
  N12->setObjectName(QStringLiteral("N12"));
  N12->setEnabled(false);  // the camera-ID dialog needs the live-state window's camera table
  connect(N12, &QAction::triggered, this, [this] { openCameraIdDialog(this); });
  auto *N6 = pmTool->addAction(QStringLiteral("最小化"));
  N6->setObjectName(QStringLiteral("N6"));
  connect(N6, &QAction::triggered, this, &QWidget::showMinimized);
  pmTool->addSeparator()->setObjectName(QStringLiteral("N8"));
  N9 = pmTool->addAction(QStringLiteral("像机控制"));
  N9->setObjectName(QStringLiteral("N9"));
  N9->setCheckable(true);
  // Checked before the connect below, so this initial state sends no toggled signal to the live
  // page. The same holds for N10.
  N9->setChecked(true);
  connect(N9, &QAction::toggled, m_live, &LivePage::setControlsVisible);
  N10 = pmTool->addAction(QStringLiteral("运行信息"));
  N10->setObjectName(QStringLiteral("N10"));
  N10->setCheckable(true);
  N10->setChecked(true);
  connect(N10, &QAction::toggled, m_live, &LivePage::setLogVisible);
  auto *N13 = pmTool->addAction(QStringLiteral("关闭报警声音"));
  N13->setObjectName(QStringLiteral("N13"));
  connect(N13, &QAction::triggered, this, [this] {
    if (m_deps.stopAlarmSound) m_deps.stopAlarmSound();
  });
  auto *EXCEL1 = pmTool->addAction(QStringLiteral("导出设备信息至EXCEL"));
  EXCEL1->setObjectName(QStringLiteral("EXCEL1"));
  connect(EXCEL1, &QAction::triggered, this, [this] { exportTreeExcel(this, m_live->devTree()); });
  auto *OpenDownLoadList = pmTool->addAction(QStringLiteral("打开下载列表"));
  OpenDownLoadList->setObjectName(QStringLiteral("OpenDownLoadList"));
  connect(OpenDownLoadList, &QAction::triggered, this, [] { showDownloadList(); });
}

// A page without a required right, or a window without a tApp, is shown without a check. On
// refusal the page stack is untouched and only the button state is put back.
void TfrmMainform::switchPage(Page &p) {
  const auto right = p.view->info().right;
  if (right && m_deps.app && !checkAction(m_deps.app->userTable(), *right)) {
    // the strip goes back to the page still shown
    for (Page &shown : m_pages)
      if (shown.tab == pgMain->currentWidget()) shown.button->setChecked(true);
    return;
  }
  showPage(p);
}

// Creates the page's widget on the first visit and reuses it afterwards. It checks no right
// itself; setting the button matters for callers other than a click, such as finalStep or
// openPage.
void TfrmMainform::showPage(Page &p) {
  if (p.tab->layout()->isEmpty()) p.tab->layout()->addWidget(p.view->widget(p.tab));
  pgMain->setCurrentWidget(p.tab);
  p.button->setChecked(true);
}

void TfrmMainform::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // Show events come again whenever the window is hidden and shown, but the startup must run once.
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

// The handle is published and the live page prepared before the services start, because the model
// sends its messages to this window from then on.
void TfrmMainform::FormShow() {
  tApp *app = m_deps.app;
  if (app && app->factive) return;
  if (app) app->fMainform = handle();
  showPage(livePageEntry());
  m_live->FormShow(handle());
  if (app)
    app->showwaiting(true, "正在获取服务端资源，请等待.......", [this] {
      // The wait dialog opens before m_load is created below, so the timeout callback has to test
      // it.
      if (m_load) m_load->waitfromtimeout();
    });
  if (m_deps.start) m_man = m_deps.start(handle());
  // The loader needs a device model and is left null when start returns none. It reports the end
  // of loading through finalStep.
  if (m_man)
    m_load = std::make_unique<MainLoadLogic>(*m_man, m_live->devTree(), [this] { finalStep(); });
  m_live->started(m_man);
}

// Client commands are tried here first. Those that onClientCmd declines, and all other messages,
// go through the pages in table order until one returns true.
void TfrmMainform::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_CLIENTCMD && onClientCmd(wParam, lParam)) return;
  for (Page &p : m_pages)
    if (p.view->handleMessage(msg, wParam, lParam)) return;
}

// Returns true when the command is used up here and false when the pages should get it. Apart from
// 3 and 4, every command ends here, even if m_load is null or does not handle it.
bool TfrmMainform::onClientCmd(uintptr_t wParam, intptr_t lParam) {
  switch (static_cast<int>(wParam)) {
    case 3:
    case 4:
      return false;  // redraws and picture parameters belong to the pages
    case 9: {
      // For this command lParam carries a node pointer. A null one is swallowed without a message.
      auto *node = reinterpret_cast<tNatNvsNodebase *>(lParam);
      if (!node) return true;
      const std::string ip = fixedText(node->fNatLogin.sip, 15);
      morvane::showmsgbox(this, QString::fromStdString(ip) + QStringLiteral("参数配置出错."));
      return true;
    }
    default:
      break;
  }
  // The loader sees the command first, whatever its code; the tree's first root is collapsed only
  // if the loader handled it and the code is 1, 10 or 11.
  if (m_load && m_load->handleClientCmd(wParam, lParam) &&
      (wParam == 1 || wParam == 10 || wParam == 11))
    m_live->collapseFirstRoot();
  return true;
}

// The flag is set before any work, so a second call, even one made from inside a step below,
// returns at once. It is also what initOver() reports.
void TfrmMainform::finalStep() {
  if (m_finalDone) return;
  m_finalDone = true;
  if (m_deps.app) m_deps.app->fInitOver = true;
  // Unchecking fires toggled and thereby hides the log on the live page. N9 normally is still
  // checked, in which case the next line emits nothing.
  N10->setChecked(false);
  N9->setChecked(true);
  showPage(livePageEntry());
  if (m_deps.app) m_deps.app->showwaiting(false);
  // One callback serves both directions: true starts the alarm sound and false stops it. Either
  // function may be empty.
  PageContext ctx{m_man, &m_live->devTree(), this, [this](bool on) {
                    if (on && m_deps.playAlarmSound) m_deps.playAlarmSound();
                    if (!on && m_deps.stopAlarmSound) m_deps.stopAlarmSound();
                  },
                  [this](const char *key) { openPage(key); }};
  for (Page &p : m_pages) p.view->treeLoaded(ctx);  // the state window is made here
  // Only meaningful after the treeLoaded loop, because the window it asks about is created there.
  N12->setEnabled(stateWindowExists());
  m_live->loadFinished();
  // Moved into a local first, so the running function stays alive even if it calls setLoadedHook
  // itself.
  if (auto hook = std::move(m_loadedHook)) hook();
}

// The result tells whether the page exists, not whether it is now shown: a page refused for lack
// of a right still gives true.
bool TfrmMainform::openPage(const std::string &key) {
  for (Page &p : m_pages)
    if (key == p.view->info().icon) {
      switchPage(p);
      return true;
    }
  return false;
}

// Returning true stops the double-click from reaching the label; all other events take the normal
// path.
bool TfrmMainform::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonDblClick && watched == m_logo) {
    showMinimized();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace morvane
