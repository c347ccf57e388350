/*
 * Joins the map list, the chart view, the floating camera panels and the map fetch in one window.
 * Choosing a list row runs showMap, which loads the files, rebuilds the chart and resets the zoom.
 * Zooming, panning and alarm centring all end in setView, which places the view and the mini-map.
 * A timer reads the alarm book, refreshes symbol icons and centres new alarms. The panel pool is
 * created at the first show, so code that may run earlier tests it for null.
 */
#include "map/ui/tfrmmap.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "core/app.h"
#include "core/logsink.h"
#include "map/ui/tjqctrl.h"
#include "map/ui/tmflowchart.h"
#include "media/channelstream.h"
#include "model/nodes.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"
#include "widgets/statuspanels.h"

namespace morvane {

namespace {

constexpr int kStatusPanel = 1;
constexpr int kStateTickMs = 125;  // looks within 1 s; two ticks are one blink phase (2 Hz)
// After the user pans, alarms leave the view where it is for this long.
constexpr auto kPanQuiet = std::chrono::seconds(10);
constexpr int kMiniWidth = 200;

}  // namespace

// The scroll box: clips the chart view, which the window sizes and moves itself.
class MapBox : public QWidget {
 public:
  explicit MapBox(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ScrollBox1"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(60, 64, 72));
    setPalette(pal);
  }
  // Set by the window, which then lays the view out again; the box itself knows nothing about
  // zoom.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent *e) override {
    QWidget::resizeEvent(e);
    if (onResize) onResize();
  }
};

// The mini-map: the picture small, the part the box shows framed; dragging pans there.
class MiniMap : public QWidget {
 public:
  MiniMap(QWidget *parent, std::function<void(QPointF)> centreOn)
      : QWidget(parent), m_centreOn(std::move(centreOn)) {
    setObjectName(QStringLiteral("miniMap"));
    setCursor(Qt::CrossCursor);
  }
  void setPicture(const QImage *picture, QSize chartSize) {
    // An empty size falls back to 4:3, which gives a mini-map of 200 x 150.
    m_chart = chartSize.isEmpty() ? QSize(4, 3) : chartSize;
    const int h = std::max(20, kMiniWidth * m_chart.height() / std::max(1, m_chart.width()));
    // The height stays between 20 and 200 pixels: a chart of 100 x 400 would ask for 800 and gets
    // 200. The thumbnail is stretched to fill that, so fractions of the widget are still fractions
    // of the chart.
    resize(kMiniWidth, std::min(h, 200));
    m_thumb = picture && !picture->isNull()
                  ? picture->scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  : QImage();
    update();
  }
  // The visible part as fractions of the view.
  void setVisible01(QRectF r) {
    m_visible = r;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 34, 40, 220));
    if (!m_thumb.isNull()) p.drawImage(0, 0, m_thumb);
    p.setPen(QPen(QColor(255, 193, 7), 2));
    // The frame is clipped one pixel inside the widget, so the two-pixel pen is not cut off when
    // the visible part reaches an edge.
    p.drawRect(QRectF(m_visible.x() * width(), m_visible.y() * height(), m_visible.width() * width(),
                      m_visible.height() * height())
                   .intersected(QRectF(rect()).adjusted(1, 1, -1, -1)));
    p.setPen(QColor(200, 200, 200));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mousePressEvent(QMouseEvent *e) override { drag(e); }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (e->buttons() & Qt::LeftButton) drag(e);
  }

 private:
  void drag(QMouseEvent *e) {
    const QPointF p = e->position();
    if (m_centreOn) m_centreOn(QPointF(p.x() / width(), p.y() / height()));
  }
  std::function<void(QPointF)> m_centreOn;
  QImage m_thumb;
  QSize m_chart{4, 3};
  QRectF m_visible;
};

// m_folder is built from m_deps and not from the parameter, which has been moved from by then;
// m_deps must therefore be initialised before m_folder.
TfrmMap::TfrmMap(TfrmMapDeps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps)), m_folder(mapFolderOf(m_deps.runDir)),
      m_alarms(std::make_shared<MapAlarms>()) {
  setObjectName(QStringLiteral("TfrmMap"));
  m_dispatcher = std::make_shared<QtDispatcher>(this);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);

  auto *left = new QWidget(this);
  left->setObjectName(QStringLiteral("plLeft"));
  left->setFixedWidth(220);
  auto *lcol = new QVBoxLayout(left);
  lcol->setContentsMargins(0, 0, 0, 0);
  lcol->setSpacing(0);
  auto *res = new QLabel(QStringLiteral("资源列表"), left);
  res->setObjectName(QStringLiteral("lbResource"));
  res->setAlignment(Qt::AlignCenter);
  res->setMinimumHeight(28);
  auto *head = new QLabel(QStringLiteral("地图列表"), left);
  head->setObjectName(QStringLiteral("lbMapList"));
  head->setMinimumHeight(24);
  tvMapDev = new QTreeWidget(left);
  tvMapDev->setObjectName(QStringLiteral("tvMapDev"));
  tvMapDev->setHeaderHidden(true);
  tvMapDev->setRootIsDecorated(false);
  tvMapDev->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lcol->addWidget(res);
  lcol->addWidget(head);
  lcol->addWidget(tvMapDev, 1);
  row->addWidget(left);

  auto *right = new QWidget(this);
  right->setObjectName(QStringLiteral("plRight"));
  auto *rcol = new QVBoxLayout(right);
  rcol->setContentsMargins(0, 0, 0, 0);
  rcol->setSpacing(0);
  auto *bar = new QWidget(right);
  bar->setObjectName(QStringLiteral("tbMap"));
  auto *brow = new QHBoxLayout(bar);
  brow->setContentsMargins(4, 2, 4, 2);
  // Makes one tool bar button. Buttons are laid out in call order, and the hidden ones are created
  // as well, with their object names.
  auto button = [&](const char *name, const QString &text, bool visible) {
    auto *b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumWidth(56);
    b->setVisible(visible);
    brow->addWidget(b);
    return b;
  };
  btRefresh = button("btRefresh", QStringLiteral("刷新"), true);
  QToolButton *btIn = button("btZoomIn", QStringLiteral("放大"), true);
  QToolButton *btOut = button("btZoomOut", QStringLiteral("缩小"), true);
  QToolButton *btActual = button("btActual", QStringLiteral("原始"), true);
  // the editing buttons stay hidden: maps are made elsewhere
  button("btEdit", QStringLiteral("修改"), false);
  button("btSave", QStringLiteral("保存"), false);
  button("btDelete", QStringLiteral("删除"), false);
  brow->addStretch(1);
  rcol->addWidget(bar);
  m_box = new MapBox(right);
  rcol->addWidget(m_box, 1);
  row->addWidget(right, 1);

  FView = new TMFlowChart(m_box);
  FView->move(0, 0);
  FView->onPan = [this](QPoint d) { pan(d); };
  FView->onClick = [this](MapSymbolItem *s) { selectSymbol(s); };
  // Both objects are watched because a wheel turn over the chart goes to its viewport, and one
  // beside the chart goes to the box.
  m_box->installEventFilter(this);
  FView->viewport()->installEventFilter(this);
  m_mini = new MiniMap(m_box, [this](QPointF f) {
    // centre the view on that fraction of the picture
    const QPoint c(m_box->width() / 2, m_box->height() / 2);
    m_lastPan = std::chrono::steady_clock::now();
    // The chosen point lands in the middle of the box. With a box of 800 x 600, a view of 1600 x
    // 1200 and the fraction (0.5, 0.5), the view moves to (-400, -300).
    setView(m_zoom, c - QPoint(static_cast<int>(f.x() * m_zoom.width), static_cast<int>(f.y() * m_zoom.height)));
  });
  m_mini->hide();
  m_box->onResize = [this] {
    // A width of 0 means that no view has been set yet, so the first resize fits it to the box.
    // Later ones keep zoom and position, and setView puts the mini-map back in its corner.
    if (m_zoom.width == 0) actualSize();
    setView(m_zoom, viewPos());
  };

  connect(btRefresh, &QToolButton::clicked, this, [this] { refresh(); });
  connect(btIn, &QToolButton::clicked, this, &TfrmMap::zoomInStep);
  connect(btOut, &QToolButton::clicked, this, &TfrmMap::zoomOutStep);
  connect(btActual, &QToolButton::clicked, this, &TfrmMap::actualSize);
  connect(tvMapDev, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
    // The signal also comes with null when the current item is taken away, as the end of a fetch
    // does on purpose.
    if (!item) return;
    // Row i of the tree stands for fls[i], so whoever changes fls has to call rebuildTree as well.
    const int i = tvMapDev->indexOfTopLevelItem(item);
    if (i >= 0 && i < static_cast<int>(fls.size())) showMap(fls[static_cast<size_t>(i)]);
  });

  m_stateTimer = new QTimer(this);
  connect(m_stateTimer, &QTimer::timeout, this, [this] {
    // One flag serves all symbols, so they blink in step.
    if (++m_blinkTicks % 2 == 0) m_blinkOn = !m_blinkOn;
    updateSymbols();
    focusAlarms();
  });
  m_stateTimer->start(kStateTickMs);

  // the panels' streams stop with the live previews, before the links and the pool
  if (gApp) {
    // The shutdown step can run after the window is gone; the guarded pointer then turns it into a
    // no-op.
    QPointer<TfrmMap> guard(this);
    ShutdownStep step;
    step.order = shutdown_order::kStopLive + 5;
    step.name = "map panels";
    step.action = [guard] {
      if (guard) guard->stopPanels();
    };
    gApp->addShutdownStep(std::move(step));
  }
  // alarms are events of the notices; the flags alone mix arming and alarms
  if (m_deps.model) {
    // Notices arrive on link workers, so the listener must not touch the window. It holds a weak
    // pointer to the alarm book alone, and the lock keeps the book alive for the length of one
    // call even if the window is being destroyed.
    std::weak_ptr<MapAlarms> weak = m_alarms;
    m_listener = m_deps.model->fhost.notices.add([weak](const tRemoteCtrl &cmd, tJqNodebase &) {
      if (auto a = weak.lock()) a->onNotice(cmd);
    });
  }
}

TfrmMap::~TfrmMap() {
  // The order matters: first no new notices, then the fetch, whose callbacks use this window, then
  // the panels, which were given chart symbols through Setobj, then the symbols themselves. The
  // dispatcher is detached last.
  if (m_deps.model && m_listener) m_deps.model->fhost.notices.remove(m_listener);
  m_fetch.reset();
  // panel streams stop before the pool and the chart go
  m_pool.reset();
  FView->clearChart();
  m_dispatcher->detach();
}

QWidget *TfrmMap::scrollBox() const { return m_box; }

void TfrmMap::stopPanels() {
  if (!m_pool) return;
  for (tJQCtrl *p : m_pool->panels()) p->StopPreview();
}
QPoint TfrmMap::viewPos() const { return FView->pos(); }

void TfrmMap::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Showing the page again keeps the current map, zoom and panels; the setup runs at the first
  // show alone.
  if (!m_shown) {
    m_shown = true;
    FormShow();
  }
}

void TfrmMap::FormShow() {
  PanelEnv env;
  env.preview = m_deps.preview;
  env.status = [this](const QString &t) { status(t); };
  // The pool comes before the first map is chosen, since selecting a camera symbol needs it.
  // Setting the current item at the end runs showMap through the tree's signal.
  m_pool = std::make_unique<tJQCtrlMen>(m_box, env);
  readList();
  actualSize();
  if (tvMapDev->topLevelItemCount() > 0) tvMapDev->setCurrentItem(tvMapDev->topLevelItem(0));
}

void TfrmMap::readList() {
  // Without a list file, fls and the tree stay as they are.
  if (!m_folder.hasList()) return;
  fls = m_folder.readList([](const std::string &raw, const std::string &why) {
    AddLogText("ls.txt: refused map name \"" + printableName(raw) + "\": " + why);
  });
  rebuildTree();
}

void TfrmMap::rebuildTree() {
  // Clearing and refilling would otherwise emit currentItemChanged and load maps half way through.
  // Callers choose the current item afterwards, when tree and fls match again.
  QSignalBlocker block(tvMapDev);
  tvMapDev->clear();
  for (const MapName &n : fls) new QTreeWidgetItem(tvMapDev, QStringList(QString::fromStdString(n.utf8)));
}

bool TfrmMap::showMapNamed(const std::string &utf8) {
  for (int i = 0; i < static_cast<int>(fls.size()); ++i) {
    if (fls[static_cast<size_t>(i)].utf8 != utf8) continue;
    // Setting the item that is already current emits no signal, so the map is then shown directly,
    // which also reloads its files.
    if (tvMapDev->currentItem() == tvMapDev->topLevelItem(i))
      showMap(fls[static_cast<size_t>(i)]);
    else
      tvMapDev->setCurrentItem(tvMapDev->topLevelItem(i));
    return true;
  }
  return false;
}

void TfrmMap::showMap(const MapName &name) {
  m_current = name.utf8;
  LoadedMap m = loadMap(m_folder, name, m_deps.model);
  // 1. the picture, through the reader's allocation limit
  fbackimage = QImage();
  // The size from the file header is checked before decoding, so an oversized picture is never
  // unpacked.
  if (m.hasPicture && m.pictureSize && pictureAllowed(*m.pictureSize)) {
    QImageReader reader(QString::fromStdString(m.picturePath));
    // The reader takes its limit in megabytes, so the byte count is shifted down by 20 bits.
    reader.setAllocationLimit(static_cast<int>(cnPictureMaxBytes >> 20));
    fbackimage = reader.read();
    if (fbackimage.isNull()) {
      const std::string why = "地图图片无法读取";
      AddLogText("map " + name.utf8 + ": " + why + " (" + reader.errorString().toStdString() + ")");
      m.faults.push_back(why);
    }
  }
  // 2. the chart goes; no panel keeps a pointer to its symbols
  if (m_pool) m_pool->forgetSymbols();
  FView->clearChart();
  // The chart's own size comes first because symbol positions are given in it. A map without a
  // chart uses the picture's size, and one with neither uses the box.
  QSize size = m.chart ? QSize(m.chart->width, m.chart->height) : fbackimage.size();
  if (size.isEmpty()) size = m_box->size();
  FView->setbackimage(fbackimage.isNull() ? nullptr : &fbackimage, size);
  m_mini->setPicture(fbackimage.isNull() ? nullptr : &fbackimage, size);
  // 3. and 4. the symbols with their bindings
  if (m.missingDat) info(QString::fromUtf8(kMapIncompleteText));
  FView->addSymbols(m.symbols);
  // A new map starts at zoom 100, filling the box; zoom and position of the previous one are
  // dropped.
  actualSize();
  // Gives the new symbols their live look now instead of at the next timer tick.
  updateSymbols();
  QString text = QStringLiteral("地图：") + QString::fromStdString(name.utf8);
  for (const std::string &f : m.faults) text += QStringLiteral("；") + QString::fromStdString(f);
  status(text);
  // Sent last, so that a receiver finds the symbols and their nodes in place.
  emit mapShown(QString::fromStdString(name.utf8));
}

// ---- zoom and pan ------------------------------------------------------------------------

void TfrmMap::setView(MapZoom z, QPoint pos) {
  m_zoom = z;
  // A width or height of 0 is raised to 1 for the widget, while m_zoom keeps the real value.
  FView->setGeometry(pos.x(), pos.y(), std::max(1, z.width), std::max(1, z.height));
  const bool larger = z.width > m_box->width() || z.height > m_box->height();
  m_mini->setVisible(larger && FView->pictureSize().width() > 1);
  if (larger) {
    m_mini->move(m_box->width() - m_mini->width() - 8, m_box->height() - m_mini->height() - 8);
    m_mini->raise();
    // A view moved to x = -400 with width 1600 in a box of 800 gives a left edge of 0.25 and a
    // width of 0.5.
    m_mini->setVisible01(QRectF(-pos.x() / double(z.width), -pos.y() / double(z.height),
                                m_box->width() / double(z.width), m_box->height() / double(z.height)));
  }
  // The mini-map was just raised, so the panels are raised after it to stay on top.
  if (m_pool)
    for (tJQCtrl *p : m_pool->panels()) p->raise();
}

// The step buttons keep the view's top left corner where it is; zoomAbout keeps the point under
// the pointer instead.
void TfrmMap::zoomInStep() { setView(zoomIn(m_zoom), viewPos()); }
void TfrmMap::zoomOutStep() { setView(zoomOut(m_zoom), viewPos()); }
void TfrmMap::actualSize() { setView(zoomActual(m_box->width(), m_box->height()), QPoint(0, 0)); }

void TfrmMap::zoomAbout(double factor, QPoint anchor) {
  MapZoom z = m_zoom;
  const double want = std::clamp(z.zoom * factor, 20.0, 2000.0);
  // The ratio comes from the limited zoom, not from the factor asked for: 1900 times 1.2 stops at
  // 2000, so the size grows by about 1.05. At a limit the ratio is 1 and the function returns.
  const double f = want / z.zoom;
  if (std::abs(f - 1) < 1e-6) return;
  z.zoom = static_cast<int>(std::lround(want));
  z.width = static_cast<int>(std::lround(m_zoom.width * f));
  z.height = static_cast<int>(std::lround(m_zoom.height * f));
  const QPoint p = viewPos();
  // Scales the distance from the anchor to the view's corner, which leaves the anchor over the
  // same spot of the map. With the anchor at 400, the view at 0 and a ratio of 1.5, the new
  // position is 400 - 600 = -200.
  const QPoint np(static_cast<int>(std::lround(anchor.x() - (anchor.x() - p.x()) * f)),
                  static_cast<int>(std::lround(anchor.y() - (anchor.y() - p.y()) * f)));
  setView(z, np);
}

void TfrmMap::pan(QPoint delta) {
  // Noted so that focusAlarms does not pull the view away while the user is looking around.
  m_lastPan = std::chrono::steady_clock::now();
  setView(m_zoom, viewPos() + delta);
}

bool TfrmMap::eventFilter(QObject *watched, QEvent *event) {
  if ((watched == m_box || watched == FView->viewport()) && event->type() == QEvent::Wheel) {
    auto *e = static_cast<QWheelEvent *>(event);
    const int delta = e->angleDelta().y();
    if (e->modifiers() & Qt::ControlModifier) {
      QPoint anchor = e->position().toPoint();
      // The view's position is measured in the box, so a point in the viewport has to be mapped to
      // the box first.
      if (watched != m_box) anchor = FView->viewport()->mapTo(m_box, anchor);
      // A usual wheel notch of 120 gives a factor of about 1.2, and -120 gives its inverse, so one
      // notch back undoes one forward apart from rounding.
      zoomAbout(std::pow(1.0015, delta), anchor);
    } else if (delta != 0) {
      // towards the operator (delta <= 0) zooms in
      setView(zoomWheel(m_zoom, delta), viewPos());
    }
    // The event is swallowed so that the chart view does not scroll its own contents as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- symbols -----------------------------------------------------------------------------

void TfrmMap::updateSymbols() {
  for (MapSymbolItem *s : FView->symbols()) {
    if (s->symbol().kind == SymbolKind::Label) continue;
    // Outputs and unbound symbols have an empty key and so no alarm bits.
    const int bits = s->alarmKey().empty() ? 0 : m_alarms->bits(s->alarmKey());
    const std::string before = s->iconName();
    s->setLook(symbolLook(s->symbol().kind, s->node(), bits), m_blinkOn);
    if (s->iconName() != before) ++m_symbolRepaints;
  }
}

void TfrmMap::focusAlarms() {
  // The list is emptied before the quiet time is tested, so alarms that start during it are not
  // centred later; their symbols still blink.
  const std::vector<std::string> started = m_alarms->takeStarted();
  if (started.empty()) return;
  // A zero time means the user has not panned yet. Without that test, a steady clock that began a
  // few seconds ago would look like a recent pan.
  if (std::chrono::steady_clock::now() - m_lastPan < kPanQuiet && m_lastPan.time_since_epoch().count())
    return;
  for (MapSymbolItem *s : FView->symbols()) {
    if (s->alarmKey().empty()) continue;
    // The first match in chart order is centred, not the earliest alarm, and the loop ends there.
    if (std::find(started.begin(), started.end(), s->alarmKey()) == started.end()) continue;
    const ChartSymbol &c = s->symbol();
    const QPointF centre = FView->toView(QPointF(c.x + c.w / 2.0, c.y + c.h / 2.0));
    const QPoint box(m_box->width() / 2, m_box->height() / 2);
    // centred as far as the view reaches: no empty band beside the picture
    QPoint p = box - centre.toPoint();
    const auto clampAxis = [](int v, int view, int boxLen) {
      // With a view of 1600 in a box of 800 the position stays between -800 and 0: a symbol at
      // 1500 asks for -1100 and gets -800. A view that fits the box is set to 0.
      return view <= boxLen ? 0 : std::clamp(v, boxLen - view, 0);
    };
    p.setX(clampAxis(p.x(), m_zoom.width, m_box->width()));
    p.setY(clampAxis(p.y(), m_zoom.height, m_box->height()));
    setView(m_zoom, p);
    return;
  }
}

tJQCtrl *TfrmMap::selectSymbol(MapSymbolItem *symbol) {
  if (!symbol || symbol->symbol().kind != SymbolKind::Camera || !symbol->node() || !m_pool) return nullptr;
  auto *channel = static_cast<tNatDevPort *>(symbol->node());
  tJQCtrl *panel = m_pool->getJQCtrl(channel);
  if (!panel) return nullptr;  // its panel is open already
  panel->SetCamera(channel);
  // The panel keeps this symbol, which is why showMap calls forgetSymbols before it clears the
  // chart.
  panel->Setobj(symbol);
  const ChartSymbol &c = symbol->symbol();
  // the symbol's place in view pixels: the chart's zoom is the view's scale
  const QPointF tl = FView->toView(QPointF(c.x, c.y));
  // The width is taken between two mapped corners, so it is already scaled, as panelPlace expects
  // for its symbol width.
  const QPointF br = FView->toView(QPointF(c.x + c.w, c.y + c.h));
  const int zoomPct = 100;  // toView has the scale applied already
  const PanelRect r = panelPlace(zoomPct, static_cast<int>(tl.x()), static_cast<int>(tl.y()),
                                 static_cast<int>(br.x() - tl.x()), FView->x(), FView->y(),
                                 panel->width(), panel->height(), m_box->width(), m_box->height());
  panel->move(r.x, r.y);
  panel->show();
  panel->raise();
  return panel;
}

// ---- the fetch ---------------------------------------------------------------------------

MapFetch *TfrmMap::ensureFetch() {
  // The fetch is made at the first refresh and then kept. A null return stores nothing, so the
  // next refresh tries again and can succeed once a platform is known.
  if (m_fetch) return m_fetch.get();
  MapFetchConfig cfg;
  if (!m_deps.model || !fillPlatform(cfg, *m_deps.model)) return nullptr;
  cfg.folder = m_folder.dir();
  cfg.dispatcher = m_dispatcher;
  cfg.linkFactory = m_deps.linkFactory;
  // A factory given by the owner wins; otherwise links come from the connection pool of the live
  // streams, and without one there is no fetch.
  if (!cfg.linkFactory) {
    ChannelStreamHost *h = ChannelStream::host();
    if (!h || !h->pool) return nullptr;
    cfg.linkFactory = poolMapLinkFactory(*h->pool);
  }
  MapFetchEvents ev;
  ev.waitNote = [this](bool show) {
    auto onCancel = [this] {
      // Tested at the time of the click, because the wait note may hold this function longer than
      // the fetch exists.
      if (m_fetch) m_fetch->cancel();
    };
    if (m_deps.waitNote) {
      m_deps.waitNote(show, onCancel);
    } else if (gApp) {
      if (show)
        gApp->showwaiting(true, "正在获取数据，请等待.....", onCancel, kNoHandle, 50000);
      else
        gApp->showwaiting(false);
    }
  };
  ev.info = [this](const std::string &t) { info(QString::fromStdString(t)); };
  ev.askRetry = [this] { askRetry(); };
  ev.refused = [this](const std::string &raw, const std::string &why) {
    status(QStringLiteral("地图名称不合法，已跳过：\"%1\"（%2）")
               .arg(QString::fromStdString(printableName(raw)), QString::fromStdString(why)));
  };
  ev.ended = [this](bool ok, const std::vector<MapName> &names, const std::string &why) {
    if (ok) {
      fls = names;
      rebuildTree();
      if (tvMapDev->topLevelItemCount() > 0) {
        // Going through null makes the next call a real change, so the signal fires and the first
        // map is loaded from the new files even if that row was current already.
        tvMapDev->setCurrentItem(nullptr);
        tvMapDev->setCurrentItem(tvMapDev->topLevelItem(0));
      }
      status(QStringLiteral("地图获取完成，共 %1 张").arg(names.size()));
    } else {
      // After a failure fls, the tree and the map on screen are left alone.
      status(QStringLiteral("地图获取失败：") + QString::fromStdString(why));
    }
    emit fetchEnded(ok);
  };
  m_fetch = std::make_unique<MapFetch>(cfg, ev);
  m_fetch->setNames(fls);
  return m_fetch.get();
}

bool TfrmMap::refresh() {
  MapFetch *f = ensureFetch();
  if (!f) {
    status(QStringLiteral("没有平台服务器，无法获取地图"));
    return false;
  }
  // Passed again before each run, so that the fetch works from the list shown now.
  f->setNames(fls);
  return f->refresh();
}

void TfrmMap::askRetry() {
  auto *box = new QMessageBox(QMessageBox::Warning, appTitle(), QStringLiteral("获取数据失败，请重新操作。"),
                              QMessageBox::Retry | QMessageBox::Cancel, this);
  box->setObjectName(QStringLiteral("mapRetryBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box](int) {
    // Anything but the Retry button counts as cancel, including closing the box with Escape.
    const bool retry = box->clickedButton() == box->button(QMessageBox::Retry);
    if (!m_fetch) return;
    if (retry)
      m_fetch->retry();
    else
      m_fetch->cancel();
  });
  // open returns at once; the answer arrives later through finished, and the box deletes itself
  // when it closes.
  box->open();
}

void TfrmMap::info(const QString &text) {
  status(text);
  auto *box = new QMessageBox(QMessageBox::Information, appTitle(), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("mapInfoBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TfrmMap::status(const QString &text) {
  // The bar is set from outside and may still be missing; the text is then dropped.
  if (fStatusBar) fStatusBar->setText(kStatusPanel, text);
}

}  // namespace morvane
