/*
 * Shows one camera's live picture in a small draggable panel and hands such panels out from a
 * pool. getJQCtrl picks or makes a panel, SetCamera and Setobj tie it to a channel and a symbol,
 * and the P button takes a record from the preview manager and starts the stream. Pictures arrive
 * through pictureReady, which only raises a flag; a timer turns that into a repaint. m_slot tells
 * whether a record is held: StopPreview gives it up and runs before the panel changes camera,
 * closes or is destroyed. Closing ends in onClosed, which frees the panel's place in the pool.
 */
#include "map/ui/tjqctrl.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "core/logsink.h"
#include "live/logic/livectrl.h"
#include "map/ui/tmflowchart.h"
#include "media/ui/tvideoprivew.h"
#include "model/nodes.h"

namespace morvane {

namespace {

// Steady rather than wall time, so a clock adjustment can't fake or hide a silent stream; a plain
// integer fits the atomic m_lastNs.
int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kNoSignalNs = 3'000'000'000;  // no picture for 3 s
// Sub-codes of the PTZ pad for the four directions.
constexpr uint8_t kPtzUp = 2, kPtzLeft = 4, kPtzRight = 6, kPtzDown = 8;
constexpr int kPtzSpeed = 5;

// The height leaves one pixel above and below, matching the y of 1 in layoutButtons. NoFocus keeps
// a click from taking the keyboard focus.
QPushButton *titleButton(const QString &text, const char *name, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedSize(cnPanelButton, cnPanelTitleBar - 2);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

// ---- video area --------------------------------------------------------------------------

PanelVideo::PanelVideo(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this)) {
  setObjectName(QStringLiteral("fplshow"));
  // Qt doesn't clear the background under this attribute, so both ways through paintEvent have to
  // cover the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(m_timer, &QTimer::timeout, this, &PanelVideo::poll);
  m_timer->start(40);
}

// Stores into two atomics and leaves update() to poll, so it touches no widget state and may run
// on a thread other than the UI's.
void PanelVideo::pictureReady(const VideoPicture &) {
  m_lastNs.store(steadyNs(), std::memory_order_relaxed);
  m_dirty.store(true, std::memory_order_release);
}

// Repaints at most once per 40 ms tick, however many pictures came in between, and once more when
// the signal is lost or returns. If pictures stop at 10 s, the first tick past 13 s flips
// m_noSignal and repaints; later ticks find it unchanged and do nothing. A first picture landing
// between the load and the exchange is painted as silent, then corrected on the next tick.
void PanelVideo::poll() {
  const int64_t last = m_lastNs.load(std::memory_order_relaxed);
  const bool silent = last == 0 || steadyNs() - last > kNoSignalNs;
  if (m_dirty.exchange(false, std::memory_order_acq_rel) || silent != m_noSignal) {
    m_noSignal = silent;
    update();
  }
}

void PanelVideo::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (!m_noSignal) {
    Reader reader = readLatest();
    if (reader) {
      const VideoPicture *pic = reader.picture();
      // The image wraps the picture's memory without copying it, so reader has to stay alive until
      // drawImage is done.
      const QImage img(pic->bits(), pic->width(), pic->height(), pic->stride(), QImage::Format_RGB32);
      p.drawImage(rect(), img);
      return;
    }
  }
  p.fillRect(rect(), QColor(16, 18, 22));
  p.setPen(QColor(200, 200, 200));
  p.drawText(rect(), Qt::AlignCenter, QStringLiteral("无视频信号"));
}

void PanelVideo::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  const qreal dpr = devicePixelRatioF();
  // The target is in device pixels: a width of 200 at a ratio of 1.5 asks for 300.
  setTargetSize({qRound(width() * dpr), qRound(height() * dpr)});
}

// ---- panel -------------------------------------------------------------------------------

tJQCtrl::tJQCtrl(QWidget *host, PanelEnv env) : QFrame(host), m_env(std::move(env)) {
  setObjectName(QStringLiteral("tJQCtrl"));
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("#tJQCtrl{background:#1f2530;border:1px solid #4a5568;}"
                               "#fpltitle{background:#2d3748;} #flbtitle{color:#e2e8f0;}"));
  // Qt holds back the resize event while the widget is hidden, so layoutButtons doesn't run before
  // the title widgets exist; the constructor calls it itself at the end.
  resize(cnPanelWidth, cnPanelTitle);
  fpltitle = new QWidget(this);
  fpltitle->setObjectName(QStringLiteral("fpltitle"));
  fpltitle->setGeometry(0, 0, cnPanelWidth, cnPanelTitleBar);
  fpltitle->installEventFilter(this);
  flbtitle = new QLabel(fpltitle);
  flbtitle->setObjectName(QStringLiteral("flbtitle"));
  flbtitle->move(4, 3);
  // Lets presses on the text reach fpltitle, whose events eventFilter watches; otherwise the label
  // would block dragging.
  flbtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
  fbtPTZ = titleButton(QStringLiteral("F"), "fbtPTZ", fpltitle);
  fbtPreview = titleButton(QStringLiteral("P"), "fbtPreview", fpltitle);
  fbtclose = titleButton(QStringLiteral("X"), "fbtclose", fpltitle);
  connect(fbtPreview, &QPushButton::clicked, this, &tJQCtrl::preview);
  connect(fbtPTZ, &QPushButton::clicked, this, &tJQCtrl::showPtz);
  connect(fbtclose, &QPushButton::clicked, this, &tJQCtrl::closePanel);
  layoutButtons();
  hide();
}

tJQCtrl::~tJQCtrl() { StopPreview(); }

// Places the buttons from the right edge inwards and gives the label what is left, at least 10
// pixels. It also runs before the video area or the direction buttons exist, hence the null
// checks.
void tJQCtrl::layoutButtons() {
  const int w = width();
  fpltitle->setGeometry(0, 0, w, cnPanelTitleBar);
  fbtclose->move(w - cnPanelButton - 1, 1);
  fbtPreview->move(w - 2 * cnPanelButton - 2, 1);
  fbtPTZ->move(w - 3 * cnPanelButton - 3, 1);
  flbtitle->resize(std::max(10, w - 3 * cnPanelButton - 10), cnPanelTitleBar - 4);
  if (fplshow) {
    fplshow->setGeometry(0, cnPanelTitleBar, w, std::max(0, height() - cnPanelTitleBar));
    const int vh = fplshow->height();
    if (fbtLeft) fbtLeft->move(0, (vh - cnPanelButton) / 2);
    if (fbtRight) fbtRight->move(w - cnPanelButton, (vh - cnPanelButton) / 2);
    if (fbtTop) fbtTop->move((w - cnPanelButton) / 2, 0);
    if (fbtBot) fbtBot->move((w - cnPanelButton) / 2, vh - cnPanelButton);
  }
}

void tJQCtrl::resizeEvent(QResizeEvent *event) {
  QFrame::resizeEvent(event);
  if (fbpreview && !m_resizing) {
    // the 4:3 rule while a preview is shown
    const int h = panelPreviewHeight(width());
    if (height() != h) {
      // The inner resize can deliver a nested resize event at once; the flag makes that one skip
      // the height rule and only lay out.
      m_resizing = true;
      resize(width(), h);
      m_resizing = false;
    }
  }
  layoutButtons();
}

// Setting the same channel again returns at once, so a running preview goes on. A different one,
// or null, stops the stream and shrinks the panel to its title.
void tJQCtrl::SetCamera(tNatDevPort *channel) {
  if (channel == fcurCamera) return;
  StopPreview();
  fcurCamera = channel;
  flbtitle->setText(channel ? QString::fromStdString(channel->name()) : QString());
  // Has to be cleared before the resize below, or resizeEvent would force the preview height back.
  fbpreview = false;
  if (fplshow) fplshow->hide();
  for (QPushButton *b : {fbtLeft, fbtRight, fbtTop, fbtBot})
    if (b) b->hide();
  resize(cnPanelWidth, cnPanelTitle);
}

void tJQCtrl::Setobj(MapSymbolItem *symbol) {
  if (fcurobj && fcurobj != symbol) fcurobj->setMarked(false);
  fcurobj = symbol;
  if (fcurobj) fcurobj->setMarked(true);
}

void tJQCtrl::preview() {
  fbpreview = false;  // the height is set here; the 4:3 rule holds from the next resize on
  resize(width(), cnPanelPreview);
  if (!fplshow) fplshow = new PanelVideo(this);
  fplshow->show();
  // Needed even after the resize: a new video area has no geometry yet, and an unchanged size
  // sends no event.
  layoutButtons();
  StartPreview();
}

// Returns 0 on success and failure alike; fbpreview tells whether the stream started. The camera
// and video area are checked before a slot is requested, so that early return leaves no record
// reserved.
int tJQCtrl::StartPreview() {
  StopPreview();
  tVideoPrivew *mgr = m_env.preview ? m_env.preview() : nullptr;
  if (!fcurCamera || !fplshow) return 0;
  m_slot = mgr ? mgr->GetfreeJqport() : -1;
  if (m_slot < 0) {
    AddLogText("map panel: no free preview record for " + fcurCamera->name());
    if (m_env.status) m_env.status(QStringLiteral("没有空闲的预览通道，无法预览"));
    return 0;
  }
  tNatNvsDev &dev = *fcurCamera->device();
  fJqPewInfo.NatNvsDev = &dev;
  fJqPewInfo.devPort = fcurCamera->port();
  fJqPewInfo.channeltype = 0;  // the main stream
  fJqPewInfo.pjq = nullptr;
  fJqPewInfo.JqPewPlay = nullptr;
  // StopPreview takes a port of 0 or more as a stream to stop, so the record starts out at -1.
  fJqPewInfo.port.store(-1);
  fJqPewInfo.showport.store(-1);  // no grid window: the grid's rate texts are not fed
  fJqPewInfo.inuse.store(true);
  if (!ChannelStream::startPreview(dev, fplshow, fJqPewInfo)) {
    // Undoes the reservation here, since with m_slot back at -1 a later StopPreview returns
    // without touching anything.
    fJqPewInfo.inuse.store(false);
    if (mgr) mgr->releaseJqport(m_slot);
    m_slot = -1;
    if (m_env.status) m_env.status(QStringLiteral("预览失败"));
    return 0;
  }
  fbpreview = true;
  return 0;
}

// May be called repeatedly: without a slot it does nothing. The manager is asked for anew each
// time because it may be null by now. fbpreview is left alone; SetCamera, preview and closePanel
// clear it themselves.
int tJQCtrl::StopPreview() {
  if (m_slot < 0) return 0;
  if (fJqPewInfo.port.load() >= 0 || fJqPewInfo.ioclient()) ChannelStream::stop(fJqPewInfo);
  fJqPewInfo.inuse.store(false);
  // the record goes back unless the grid has taken its window over meanwhile (a drop on it)
  if (tVideoPrivew *mgr = m_env.preview ? m_env.preview() : nullptr)
    if (mgr->getJqPewInfolsIDX(m_slot).port < 0) mgr->releaseJqport(m_slot);
  m_slot = -1;
  return 0;
}

void tJQCtrl::showPtz() {
  if (!fplshow) return;  // "F" before "P": no video area to put the buttons on
  // The four buttons are made together on first use, so fbtLeft stands for all of them. As
  // children of the video area they disappear with it.
  if (!fbtLeft) {
    struct Dir {
      QPushButton **b;
      const char *text, *name;
      uint8_t code;
    };
    const Dir dirs[] = {{&fbtLeft, "<", "fbtLeft", kPtzLeft},
                        {&fbtRight, ">", "fbtRight", kPtzRight},
                        {&fbtTop, "^", "fbtTop", kPtzUp},
                        {&fbtBot, "v", "fbtBot", kPtzDown}};
    for (const Dir &d : dirs) {
      auto *b = new QPushButton(QString::fromLatin1(d.text), fplshow);
      b->setObjectName(QString::fromLatin1(d.name));
      b->setFixedSize(cnPanelButton, cnPanelButton);
      b->setFocusPolicy(Qt::NoFocus);
      // Copied for the lambdas, which outlive the local dirs table.
      const uint8_t code = d.code;
      connect(b, &QPushButton::pressed, this, [this, code] { ptz(code, true); });
      connect(b, &QPushButton::released, this, [this, code] { ptz(code, false); });
      *d.b = b;
    }
  }
  for (QPushButton *b : {fbtLeft, fbtRight, fbtTop, fbtBot}) {
    b->show();
    b->raise();
  }
  layoutButtons();
}

// Builds a temporary window record so the live page's PTZ logic can form the command. Nothing is
// sent without a running preview or when that logic returns no command.
void tJQCtrl::ptz(uint8_t subcode, bool press) {
  if (!fcurCamera || !fbpreview) return;
  LiveWindowInfo w;
  w.port = fJqPewInfo.port.load();
  w.showport = 0;  // "shows something"; the panel's stream is in no grid window
  w.inuse = true;
  w.devPort = fcurCamera->port();
  w.devGuid = fcurCamera->device()->fNatDevInfo.guid;
  w.device = fcurCamera->device();
  auto c = press ? ptzPress(w, subcode, kPtzSpeed) : ptzRelease(w, subcode);
  if (!c) return;
  tRemoteCtrl cmd = c->cmd;
  fcurCamera->device()->sendcmdX(cmd, c->payload.empty() ? nullptr : c->payload.data(), c->payload.size());
}

// fcurCamera is kept, so when the panel is reused for the same camera SetCamera returns at once;
// that is why size, buttons and video area are reset here as well. onClosed comes last, once the
// panel is ready to be handed out again.
void tJQCtrl::closePanel() {
  StopPreview();
  if (fcurobj) fcurobj->setMarked(false);
  fcurobj = nullptr;
  setEnabled(false);
  for (QPushButton *b : {fbtLeft, fbtRight, fbtTop, fbtBot})
    if (b) b->hide();
  if (fplshow) fplshow->hide();
  fbpreview = false;
  resize(width(), cnPanelTitle);
  hide();
  if (onClosed) onClosed(this);
}

bool tJQCtrl::eventFilter(QObject *watched, QEvent *event) {
  if (watched != fpltitle) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *e = static_cast<QMouseEvent *>(event);
      if (e->button() == Qt::LeftButton) {
        const QPoint p = e->position().toPoint();
        // fx doubles as the drag flag, with 0 meaning no drag, so a press at the left edge is
        // stored as 1.
        fx = std::max(1, p.x());
        fy = p.y();
        raise();
      }
      return true;
    }
    case QEvent::MouseMove: {
      if (fx <= 0) return false;
      const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
      // Positions are relative to the title bar, which moves along. Grabbed at (30, 5) with the
      // cursor now at (42, 9), the panel shifts by (12, 4) and the grab point is under the cursor
      // again.
      move(pos() + QPoint(p.x() - fx, p.y() - fy));
      return true;
    }
    case QEvent::MouseButtonRelease:
      fx = 0;
      return true;
    default:
      return QFrame::eventFilter(watched, event);
  }
}

// ---- pool --------------------------------------------------------------------------------

tJQCtrlMen::tJQCtrlMen(QWidget *host, PanelEnv env) : fonwner(host), m_env(std::move(env)) {}

// Stopping every preview first returns the records before any panel is deleted; each panel's
// destructor then finds no slot. Deletion doesn't call onClosed, so the list isn't searched while
// it is being walked.
tJQCtrlMen::~tJQCtrlMen() {
  for (tJQCtrl *p : fJQCtrlLs) p->StopPreview();
  if (fonwner)
    for (tJQCtrl *p : fJQCtrlLs) delete p;
  fJQCtrlLs.clear();
}

// An index in m_pool is also the position in fJQCtrlLs, which holds because panels are only
// appended until the destructor. With two panels made, index 2 creates the third, while 0 or 1
// reuses one. The caller still has to set camera and symbol.
tJQCtrl *tJQCtrlMen::getJQCtrl(tNatDevPort *channel) {
  if (!fonwner) return nullptr;
  const int i = m_pool.get(channel);
  if (i < 0) return nullptr;
  if (i == static_cast<int>(fJQCtrlLs.size())) {
    auto *p = new tJQCtrl(fonwner, m_env);
    p->onClosed = [this](tJQCtrl *panel) {
      for (size_t k = 0; k < fJQCtrlLs.size(); ++k)
        if (fJQCtrlLs[k] == panel) m_pool.free(static_cast<int>(k));
    };
    fJQCtrlLs.push_back(p);
  }
  tJQCtrl *p = fJQCtrlLs[static_cast<size_t>(i)];
  m_pool.setChannel(i, channel);
  // Reverses the disabling done by closePanel.
  p->setEnabled(true);
  return p;
}

// Covers closed panels too. Setobj and closePanel call setMarked on the symbol a panel holds, so
// this belongs before the symbols are destroyed.
void tJQCtrlMen::forgetSymbols() {
  for (tJQCtrl *p : fJQCtrlLs) p->forgetObj();
}

bool tJQCtrlMen::inUse(const tJQCtrl *panel) const {
  for (size_t k = 0; k < fJQCtrlLs.size(); ++k)
    if (fJQCtrlLs[k] == panel) return m_pool.inUse(static_cast<int>(k));
  return false;
}

}  // namespace morvane
