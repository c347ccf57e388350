/*
 * Builds the PTZ, colour and scene tabs and turns what the operator does there into device
 * commands or scene operations. A PTZ button's handler passes its code and the current window's
 * info to a helper, which may return no command; sendToCurrent delivers any result to that
 * window's device. Scene rows hold raw pointers to the scenes of m_sceneList, so the tree is
 * filled again after a save or a removal. buildControlPages has to run before the other methods,
 * since they use its widgets.
 */
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/gbk.h"
#include "live/livepage.h"
#include "model/nodes.h"
#include "store/sences.h"
#include "widgets/tfrmtext.h"
#include "widgets/theme.h"

// The camera control pages of the live page: PTZ pad and presets, picture colour, scenes.

namespace morvane {
namespace {

QSlider *trackBar(QWidget *parent) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, 255);
  return s;
}

}  // namespace

// Tab order matters: the handler below takes index 1 for the colour page and onPtzRelease takes
// widget 0 for the PTZ page, so a new tab belongs at the end.
QTabWidget *LivePage::buildControlPages(QWidget *parent) {
  auto *tabs = new QTabWidget(parent);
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
  // The fourth value is the code, and it need not match the digit in the name: btPtz9 sends 5,
  // while 9 belongs to RzBitBtn2 below. The centre cell, row 1 column 1, stays empty.
  const Dir dirs[] = {{"btPtz1", 0, 0, 1, "ptz-up-left"},  {"btPtz2", 0, 1, 2, "ptz-up"},
                      {"btPtz3", 0, 2, 3, "ptz-up-right"}, {"btPtz4", 1, 0, 4, "ptz-left"},
                      {"btPtz6", 1, 2, 6, "ptz-right"},    {"btPtz7", 2, 0, 7, "ptz-down-left"},
                      {"btPtz8", 2, 1, 8, "ptz-down"},     {"btPtz9", 2, 2, 5, "ptz-down-right"}};
  // A code that ptzIsPressButton accepts needs both ends of the press, so pressed and released are
  // connected; other codes act once per click. The code must fit in 8 bits, as it is narrowed to
  // uint8_t.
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
  // Arrow keys move in twos, but dragging can still give an odd speed such as 3.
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

// Moves the colour sliders to the values held for the current window's device, read from its port
// 0. Without a device or that port the sliders stay as they are. imageParamView decides which
// sliders to set and whether to ask the device, with allowRequest as one of its inputs.
void LivePage::showImageParams(bool allowRequest) {
  if (!m_preview) return;
  const LiveWindowInfo w = windowInfo(m_preview->VideoPanel()->cur());
  auto *dev = static_cast<tNatNvsDev *>(w.device);
  tNatDevPort *ch0 = dev ? dev->readportbyidx(0) : nullptr;
  if (!ch0) return;
  const tJqimageParam p = ch0->fRDNatDevPort.fJqimageParam;
  const ImageParamView v = imageParamView(w, p, allowRequest);
  auto set = [](QSlider *s, const TrackBarValue &t) {
    // Range before value: a slider clamps to the range it has, so with 0 to 100 still set, a
    // position of 128 would end up as 100.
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
    const DeviceCommand c = imageParamRequest(w.devGuid, m_frame);
    tRemoteCtrl cmd = c.cmd;
    dev->sendcmdX(cmd);
  }
}

// Looks the current window up again, so call it while the window the command was made for is still
// current. Returns false without a preview or a device, otherwise what sendcmdX reports.
bool LivePage::sendToCurrent(const DeviceCommand &c) {
  if (!m_preview) return false;
  const LiveWindowInfo w = windowInfo(m_preview->VideoPanel()->cur());
  if (!w.device) return false;
  tRemoteCtrl cmd = c.cmd;
  return w.device->sendcmdX(cmd, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
}

void LivePage::onPtzPress(uint8_t subcode) {
  if (!m_preview) return;
  if (auto c = ptzPress(windowInfo(m_preview->VideoPanel()->cur()), subcode, TrackBar1->value()))
    sendToCurrent(*c);
}

void LivePage::onPtzRelease(uint8_t subcode) {
  if (!m_preview) return;
  if (auto c = ptzRelease(windowInfo(m_preview->VideoPanel()->cur()), subcode)) sendToCurrent(*c);
  pgCtrl->widget(0)->update();
}

// The box's text is read before clearList empties it, so the command can still use it. It goes to
// presetClick as GBK, not as the UTF-8 that toStdString gives.
void LivePage::onPtzClick(uint8_t subcode) {
  if (!m_preview) return;
  const auto c = presetClick(windowInfo(m_preview->VideoPanel()->cur()), subcode,
                             TrackBar1->value(), utf8ToGbk(ComboBox1->currentText().toStdString()));
  if (!c) return;
  if (c->clearList) ComboBox1->clear();
  sendToCurrent(c->command);
}

void LivePage::fillScenes() {
  if (!m_sceneList) return;
  // Without the blocker, each step of building a row would reach the itemChanged handler: at
  // setText the row has no scene pointer yet, and at setData it still reads as unchecked, so a
  // stored tick could be cleared.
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

// Cancel stores nothing. allWindows() is read after the dialog closes, so the scene holds the
// windows as they are then. The length limit counts characters, while the name is passed on as
// UTF-8, where a Chinese character usually takes three bytes.
void LivePage::saveScene() {
  if (!m_sceneList) return;
  Tfrmtext dlg(this);
  dlg.setWindowTitle(QString::fromUtf8(kSceneNameCaption));
  dlg.Edit1->setMaxLength(kSceneNameMaxChars);
  if (dlg.exec() != QDialog::Accepted) return;
  m_sceneList->save(dlg.Edit1->text().toStdString(), allWindows());
  fillScenes();
}

void LivePage::recallScene(QTreeWidgetItem *item) {
  if (!item || !m_sceneList || !m_man || !m_preview || m_recall->running()) return;
  auto *scene = reinterpret_cast<tRDScense *>(item->data(0, Qt::UserRole).value<quintptr>());
  if (scene) recallScene(*scene);
}

void LivePage::recallScene(tRDScense &scene) {
  if (!m_man || !m_preview || m_recall->running()) return;
  tVideoPanel *grid = m_preview->VideoPanel();
  const SceneRecallPlan plan = planSceneRecall(scene, *m_man, grid->nVideo());
  // The scene's layout first, then every camera into its saved window at once.
  m_preview->DVStopPreviewAll();
  // With the cameras stopped first, chooseLayout should have none to carry over. It is skipped
  // when the count already fits, such as a 9-window scene on a 9-window grid.
  if (plan.windowCount != grid->nVideo()) chooseLayout(plan.windowCount);
  // Must come before the cameras start: gridSettled accepts only pictures delivered after the time
  // recorded here or, if chooseLayout has just begun a wait that still runs, the time recorded
  // there.
  beginBusy(kRecallBusyText);
  for (const auto &[w, ch] : plan.windows) m_preview->DVStartPreview(ch, w);
  grid->setcur(0);
}

// The refill follows the removal at once, so no row is left with a pointer to the removed scene.
void LivePage::deleteScene() {
  QTreeWidgetItem *item = tvScene->currentItem();
  if (!item || !m_sceneList) return;
  m_sceneList->remove(reinterpret_cast<tRDScense *>(item->data(0, Qt::UserRole).value<quintptr>()));
  fillScenes();
}

}  // namespace morvane
