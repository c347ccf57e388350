/*
 * Shows and edits the remote parameters of one camera channel, with a live preview beside the
 * image and motion pages. The caller sets the channel with init() and asks for the data with
 * sendRead(); the answer arrives in onAnswer(), becomes m_edit and fills the pages. From then on
 * the controls write straight into m_edit, and changed() shows what is pending. apply() turns the
 * edits into write commands for the device. m_filling is shared by all fill methods and control
 * handlers, and keeps values set by the program from being taken for edits.
 */
#include "devconfig/tfrmremotedevparam.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"
#include "devconfig/previewpanel.h"
#include "devconfig/schedulepanel.h"
#include "devconfig/sensordialogs.h"
#include "devconfig/tfrmparamcopy.h"
#include "model/dispatch.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

QLineEdit *readOnly(QWidget *parent, const char *name) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  return e;
}

QComboBox *combo(QWidget *parent, const char *name) {
  auto *c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setFixedWidth(110);
  return c;
}

// The lower bound is 0, and max is inclusive; a larger value from the camera is clamped when
// shown.
QSpinBox *number(QWidget *parent, const char *name, int max) {
  auto *s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(0, max);
  return s;
}

// Clearing and selecting both emit currentIndexChanged, so callers must have m_filling set. An
// index of -1 shows no selection.
void setItems(QComboBox *c, const std::vector<std::string> &items, int selected) {
  c->clear();
  for (const auto &i : items) c->addItem(QString::fromUtf8(i));
  c->setCurrentIndex(selected);
}

QString q(const std::string &s) { return QString::fromUtf8(s); }

}  // namespace

// The order matters here: the preview and both schedule panels must exist before the pages are
// built, because buildAlarm() and buildRecord() place or use them. The dialog asks the device for
// nothing yet.
TfrmRemoteDEVParamOnvif::TfrmRemoteDEVParamOnvif(tApp *app, QWidget *parent)
    : QDialog(parent), m_app(app) {
  setObjectName(QStringLiteral("TfrmRemoteDEVParamOnvif"));
  setWindowTitle(QStringLiteral("设备远程设置"));
  // 763 x 476 in the original; the CJK fonts of this desktop need a little more room
  setFixedSize(880, 530);
  m_target = std::make_unique<QtMessageTarget>(
      this, [this](uint32_t msg, uintptr_t w, intptr_t l) { onAnswer(msg, w, l); });
  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(6, 4, 6, 6);
  v->setSpacing(4);
  auto *top = new QHBoxLayout;
  btApply = new QPushButton(QStringLiteral("应用"), this);
  btApply->setObjectName(QStringLiteral("btApply"));
  btExit = new QPushButton(QStringLiteral("退出"), this);
  btExit->setObjectName(QStringLiteral("btExit"));
  btCopy = new QPushButton(QStringLiteral("复制到其他摄像机"), this);
  btCopy->setObjectName(QStringLiteral("btCopy"));
  // Enabled by the first good answer, since there are no values to copy before it.
  btCopy->setEnabled(false);
  lbPending = new QLabel(this);
  lbPending->setObjectName(QStringLiteral("lbPending"));
  top->addWidget(btApply);
  top->addWidget(btExit);
  top->addWidget(btCopy);
  top->addSpacing(12);
  top->addWidget(lbPending, 1);
  v->addLayout(top);
  connect(btApply, &QPushButton::clicked, this, &TfrmRemoteDEVParamOnvif::apply);
  connect(btExit, &QPushButton::clicked, this, &QDialog::reject);
  connect(btCopy, &QPushButton::clicked, this, &TfrmRemoteDEVParamOnvif::copyToOthers);

  plCamId = new QWidget(this);
  plCamId->setObjectName(QStringLiteral("plCamId"));
  auto *ch = new QHBoxLayout(plCamId);
  ch->setContentsMargins(0, 0, 0, 0);
  edCamId = readOnly(plCamId, "edCamId");
  edCamId->setFixedWidth(80);
  Edit2 = new QLineEdit(plCamId);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setMaxLength(32);
  Edit2->setFixedWidth(200);
  ch->addWidget(new QLabel(QStringLiteral("通道序号："), plCamId));
  ch->addWidget(edCamId);
  ch->addSpacing(16);
  ch->addWidget(new QLabel(QStringLiteral("通道名称："), plCamId));
  ch->addWidget(Edit2);
  ch->addStretch(1);
  // hidden on some pages, but its room is kept so the page tabs do not jump
  QSizePolicy keep = plCamId->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  plCamId->setSizePolicy(keep);
  v->addWidget(plCamId);

  plCamaraPreview = new PreviewPanel(this);
  plCamaraPreview->setObjectName(QStringLiteral("plCamaraPreview"));
  plTimeRecord = new SchedulePanel(app ? app->frundir : std::string("."), this);
  plTimeAlarm = new SchedulePanel(app ? app->frundir : std::string("."), this);
  // An edit in either schedule refreshes the pending list like an edit in the other controls.
  plTimeRecord->changed = plTimeAlarm->changed = [this] { changed(); };

  pgDevParam = new QTabWidget(this);
  pgDevParam->setObjectName(QStringLiteral("pgDevParam"));
  pgDevParam->addTab(buildInfo(), QStringLiteral("设备基本信息"));
  pgDevParam->addTab(buildCamera(), QStringLiteral("摄像机图像"));
  pgDevParam->addTab(buildAlarm(), QStringLiteral("报警策略"));
  pgDevParam->addTab(buildRecord(), QStringLiteral("录像策略"));
  pgDevParam->addTab(buildNetwork(), QStringLiteral("网络配置"));
  v->addWidget(pgDevParam, 1);
  // Connected after the tabs are added: the first addTab() already emits currentChanged, and
  // pageChanged() needs pgAlarm and the finished pages.
  connect(pgDevParam, &QTabWidget::currentChanged, this, [this] { pageChanged(); });
  connect(pgAlarm, &QTabWidget::currentChanged, this, [this] { pageChanged(); });
  setEnabled(true);
}

// The stream uses m_pew and the preview panel, so it is stopped before the members and child
// widgets are destroyed. done() covers closing; this covers a dialog deleted without being closed.
TfrmRemoteDEVParamOnvif::~TfrmRemoteDEVParamOnvif() { stopPreview(); }

MsgHandle TfrmRemoteDEVParamOnvif::handle() const { return m_target->handle(); }

QWidget *TfrmRemoteDEVParamOnvif::buildInfo() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("tsInfo"));
  auto *f = new QFormLayout(page);
  edMaker = readOnly(page, "edMaker");
  edStandard = readOnly(page, "edStandard");
  edInputs = readOnly(page, "edInputs");
  edDisks = readOnly(page, "edDisks");
  edDecoders = readOnly(page, "edDecoders");
  edVersion = readOnly(page, "edVersion");
  edSerial = readOnly(page, "edSerial");
  edPackLen = readOnly(page, "edPackLen");
  f->addRow(QStringLiteral("厂家类型："), edMaker);
  f->addRow(QStringLiteral("视频制式："), edStandard);
  f->addRow(QStringLiteral("视频输入个数："), edInputs);
  f->addRow(QStringLiteral("硬盘个数："), edDisks);
  f->addRow(QStringLiteral("解码通道个数："), edDecoders);
  f->addRow(QStringLiteral("版本："), edVersion);
  f->addRow(QStringLiteral("序列号："), edSerial);
  f->addRow(QStringLiteral("录象打包长度："), edPackLen);
  return page;
}

// Both stream groups come from one loop, pass 0 for the main stream and pass 1 for the sub stream.
// The handlers pass each choice to m_edit, which knows the lists for the device's family.
QWidget *TfrmRemoteDEVParamOnvif::buildCamera() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("tsCamera"));
  auto *h = new QHBoxLayout(page);
  h->setContentsMargins(4, 4, 4, 4);
  auto *left = new QVBoxLayout;
  auto *streams = new QHBoxLayout;
  for (int sub = 0; sub < 2; ++sub) {
    auto *g = new QGroupBox(sub ? QStringLiteral("子码流") : QStringLiteral("主码流"), page);
    auto *f = new QFormLayout(g);
    f->setVerticalSpacing(3);
    // Object names of the sub stream end in 1, so pass 0 makes "Cb_CIF" and pass 1 makes
    // "Cb_CIF1".
    const char *suffix = sub ? "1" : "";
    auto name = [&](const char *base) { return std::string(base) + suffix; };
    QComboBox *res = combo(g, name("Cb_CIF").c_str());
    QComboBox *qual = combo(g, name("Cb_PicQuality").c_str());
    QComboBox *type = combo(g, name("Cb_StreamType").c_str());
    type->addItems({QStringLiteral("视频流"), QStringLiteral("复合流")});
    QComboBox *rate = combo(g, name("Cb_RateType").c_str());
    rate->addItems({QStringLiteral("定码流"), QStringLiteral("变码流")});
    QComboBox *fps = combo(g, name("Cb_FrameRate").c_str());
    // 65535 is the largest uint16_t, so the cast in the handler below cannot cut the value off.
    QSpinBox *kbps = number(g, name("Cb_RateRange").c_str(), 65535);
    kbps->setFixedWidth(70);
    auto *kRow = new QWidget(g);
    auto *kl = new QHBoxLayout(kRow);
    kl->setContentsMargins(0, 0, 0, 0);
    kl->addWidget(kbps);
    kl->addWidget(new QLabel(QStringLiteral("kbps"), kRow));
    f->addRow(QStringLiteral("分辨率："), res);
    f->addRow(QStringLiteral("图象质量："), qual);
    f->addRow(QStringLiteral("码流类型："), type);
    f->addRow(QStringLiteral("位率类型："), rate);
    // Kept so that showEvent() can hide the rate type on families that do not offer it here.
    m_rateTypeRow[sub] = rate;
    f->addRow(QStringLiteral("视频帧率："), fps);
    f->addRow(QStringLiteral("位率上限："), kRow);
    streams->addWidget(g);
    (sub ? Cb_CIF1 : Cb_CIF) = res;
    (sub ? Cb_PicQuality1 : Cb_PicQuality) = qual;
    (sub ? Cb_StreamType1 : Cb_StreamType) = type;
    (sub ? Cb_RateType1 : Cb_RateType) = rate;
    (sub ? Cb_FrameRate1 : Cb_FrameRate) = fps;
    (sub ? Cb_RateRange1 : Cb_RateRange) = kbps;
    // A copy for the handlers to capture by value, since they run long after the loop has ended.
    const bool s = sub;
    connect(res, &QComboBox::currentIndexChanged, this, [this, s](int i) {
      // Index -1 comes when the list is cleared and is no choice. Before the answer there is no
      // m_edit to write to.
      if (m_filling || !m_edit || i < 0) return;
      m_edit->chooseResolution(s, i);
      // fillStreams() refills both streams, the main list included, and sets m_filling itself, so
      // the refill does not come back into this handler.
      if (!s && m_edit->family() == Family::DH) fillStreams();  // the sub list follows the main
      changed();
    });
    // chooseQuality() tells whether the choice was taken; the pending list is refreshed just for
    // those. The frame rate and rate type handlers work the same way.
    connect(qual, &QComboBox::currentIndexChanged, this, [this, s](int i) {
      if (!m_filling && m_edit && m_edit->chooseQuality(s, i)) changed();
    });
    connect(fps, &QComboBox::currentIndexChanged, this, [this, s](int i) {
      if (!m_filling && m_edit && m_edit->chooseFrameRate(s, i)) changed();
    });
    connect(rate, &QComboBox::currentIndexChanged, this, [this, s](int i) {
      if (!m_filling && m_edit && m_edit->setRateType(s, i)) changed();
    });
    connect(kbps, &QSpinBox::valueChanged, this, [this, s](int k) {
      if (m_filling || !m_edit) return;
      m_edit->setBitrate(s, static_cast<uint16_t>(k));
      changed();
    });
  }
  left->addLayout(streams);
  auto *osd = new QGroupBox(QStringLiteral("OSD"), page);
  auto *g = new QGridLayout(osd);
  cbShowTime = new QCheckBox(QStringLiteral("显示时间"), osd);
  cbShowTime->setObjectName(QStringLiteral("cbShowTime"));
  cbShowName = new QCheckBox(QStringLiteral("显示名称"), osd);
  cbShowName->setObjectName(QStringLiteral("cbShowName"));
  edTimeLeft = number(osd, "edTimeLeft", 10000);
  edTimeTop = number(osd, "edTimeTop", 10000);
  edNameLeft = number(osd, "edNameLeft", 10000);
  edNameTop = number(osd, "edNameTop", 10000);
  int row = 0;
  for (auto [box, l, t] : {std::tuple{cbShowTime, edTimeLeft, edTimeTop},
                           std::tuple{cbShowName, edNameLeft, edNameTop}}) {
    g->addWidget(box, row, 0);
    g->addWidget(new QLabel(QStringLiteral("位置 左："), osd), row, 1);
    g->addWidget(l, row, 2);
    g->addWidget(new QLabel(QStringLiteral("上："), osd), row, 3);
    g->addWidget(t, row, 4);
    ++row;
  }
  // Writes both OSD entries whichever control changed. That is why the m_filling test is vital:
  // with a camera value of left = 100, ticking the time box during a fill would run this with the
  // spin box still at 0 and overwrite the 100 before fillAll() had read it.
  auto osdEdit = [this] {
    if (m_filling || !m_edit) return;
    auto &p = m_edit->edonvifparam;
    m_edit->setOsd(p.fTimeOSD, cbShowTime->isChecked(), edTimeLeft->value(), edTimeTop->value());
    m_edit->setOsd(p.fChannelOSD, cbShowName->isChecked(), edNameLeft->value(), edNameTop->value());
    changed();
  };
  for (QCheckBox *c : {cbShowTime, cbShowName}) connect(c, &QCheckBox::toggled, this, osdEdit);
  for (QSpinBox *s : {edTimeLeft, edTimeTop, edNameLeft, edNameTop})
    connect(s, &QSpinBox::valueChanged, this, osdEdit);
  left->addWidget(osd);
  left->addStretch(1);
  h->addLayout(left, 1);
  auto *holder = new QVBoxLayout;
  holder->setObjectName(QStringLiteral("cameraPreviewHolder"));
  h->addLayout(holder);
  return page;
}

// The tab order is part of the logic: currentAlarm() casts the tab index to AlarmKind, so the
// pages for motion, loss and cover must stay in the order of that enum.
QWidget *TfrmRemoteDEVParamOnvif::buildAlarm() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("tsAlarm"));
  auto *h = new QHBoxLayout(page);
  h->setContentsMargins(2, 2, 2, 2);
  pgAlarm = new QTabWidget(page);
  pgAlarm->setObjectName(QStringLiteral("pgAlarm"));
  pgAlarm->setFixedWidth(362);
  // Levels 1 to 6 sit at indexes 0 to 5; the handlers add 1 and fillAlarm() subtracts it.
  auto levels = [](QComboBox *c) {
    for (int i = 1; i <= 6; ++i) c->addItem(QString::number(i));
  };
  // motion
  auto *m = new QWidget;
  auto *mv = new QVBoxLayout(m);
  mv->setContentsMargins(2, 2, 2, 2);
  auto *mr = new QHBoxLayout;
  cbMotionOn = new QCheckBox(QStringLiteral("启用"), m);
  cbMotionOn->setObjectName(QStringLiteral("cbMotionOn"));
  cbMotionLevel = combo(m, "cbMotionLevel");
  cbMotionLevel->setFixedWidth(50);
  levels(cbMotionLevel);
  cbShowArea = new QCheckBox(QStringLiteral("显示区域"), m);
  cbShowArea->setObjectName(QStringLiteral("cbShowArea"));
  cbSetArea = new QCheckBox(QStringLiteral("设置区域"), m);
  cbSetArea->setObjectName(QStringLiteral("cbSetArea"));
  mr->addWidget(cbMotionOn);
  mr->addWidget(new QLabel(QStringLiteral("灵   敏  度："), m));
  mr->addWidget(cbMotionLevel);
  mr->addWidget(cbShowArea);
  mr->addWidget(cbSetArea);
  mr->addStretch(1);
  mv->addLayout(mr);
  mv->addStretch(1);
  pgAlarm->addTab(m, QStringLiteral("动态检测"));
  // loss
  auto *l = new QWidget;
  auto *lv = new QVBoxLayout(l);
  cbLossOn = new QCheckBox(QStringLiteral("启用"), l);
  cbLossOn->setObjectName(QStringLiteral("cbLossOn"));
  lv->addWidget(cbLossOn);
  lv->addStretch(1);
  pgAlarm->addTab(l, QStringLiteral("视频丢失"));
  // cover
  auto *c = new QWidget;
  auto *cv = new QVBoxLayout(c);
  auto *cr = new QHBoxLayout;
  cbCoverOn = new QCheckBox(QStringLiteral("启用"), c);
  cbCoverOn->setObjectName(QStringLiteral("cbCoverOn"));
  cbCoverLevel = combo(c, "cbCoverLevel");
  cbCoverLevel->setFixedWidth(50);
  levels(cbCoverLevel);
  cr->addWidget(cbCoverOn);
  cr->addWidget(new QLabel(QStringLiteral("灵敏度："), c));
  cr->addWidget(cbCoverLevel);
  cr->addStretch(1);
  cv->addLayout(cr);
  cv->addStretch(1);
  pgAlarm->addTab(c, QStringLiteral("视频遮挡"));
  h->addWidget(pgAlarm);

  // Shared by the three enable boxes. The connections below capture by value, so each keeps its
  // own copy of this lambda after the method returns.
  auto onOff = [this](AlarmKind k, bool on) {
    if (m_filling || !m_edit) return;
    m_edit->setAlarmEnabled(k, on);
    changed();
  };
  connect(cbMotionOn, &QCheckBox::toggled, this, [=](bool b) { onOff(AlarmKind::Motion, b); });
  connect(cbLossOn, &QCheckBox::toggled, this, [=](bool b) { onOff(AlarmKind::Loss, b); });
  connect(cbCoverOn, &QCheckBox::toggled, this, [=](bool b) { onOff(AlarmKind::Cover, b); });
  connect(cbMotionLevel, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!m_filling && m_edit && m_edit->setAlarmLevel(AlarmKind::Motion, i + 1)) changed();
  });
  connect(cbCoverLevel, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!m_filling && m_edit && m_edit->setAlarmLevel(AlarmKind::Cover, i + 1)) changed();
  });
  // Drawing and showing the area exclude each other. Ticking one box unticks the other, and the
  // untick branch of either handler leaves its partner alone, so the two cannot call each other
  // endlessly.
  connect(cbSetArea, &QCheckBox::toggled, this, [this](bool on) {
    plCamaraPreview->setDrawing(on);
    if (on && cbShowArea->isChecked()) cbShowArea->setChecked(false);
  });
  connect(cbShowArea, &QCheckBox::toggled, this, [this](bool on) {
    if (on) cbSetArea->setChecked(false);
    // An empty area clears the overlay, both when the box is unticked and when no parameters are
    // loaded yet.
    if (!on || !m_edit) {
      plCamaraPreview->showArea(std::nullopt);
      return;
    }
    plCamaraPreview->showArea(shownArea(m_edit->grid(), motionCellSize(352, 288)));
  });
  // A rectangle drawn on the preview is marked in the motion grid of m_edit and sent with the next
  // apply. Families that do not write the area ignore the drawing.
  plCamaraPreview->onArea = [this](const Rect &r) {
    if (!m_edit || !m_edit->writesArea()) return;
    // The cell size follows the panel's present size, so a drawn rectangle maps to the same cells
    // when the panel is scaled.
    markArea(m_edit->grid(), r, motionCellSize(plCamaraPreview->width(), plCamaraPreview->height()));
    changed();
  };

  auto *side = new QVBoxLayout;
  side->addWidget(new QLabel(QStringLiteral("布防时间："), page));
  side->addWidget(plTimeAlarm);
  auto *links = new QGroupBox(QStringLiteral("报警联动"), page);
  auto *lg = new QGridLayout(links);
  lbRecord = new QListWidget(links);
  lbRecord->setObjectName(QStringLiteral("lbRecord"));
  lbOutput = new QListWidget(links);
  lbOutput->setObjectName(QStringLiteral("lbOutput"));
  btEditRecord = new QPushButton(QStringLiteral("编辑"), links);
  btEditRecord->setObjectName(QStringLiteral("btEditRecord"));
  btEditOutput = new QPushButton(QStringLiteral("编辑"), links);
  btEditOutput->setObjectName(QStringLiteral("btEditOutput"));
  auto *recLabel = new QLabel(QStringLiteral("<b>录像</b>"), links);
  auto *outLabel = new QLabel(QStringLiteral("<b>输出</b>"), links);
  lg->addWidget(recLabel, 0, 0);
  lg->addWidget(btEditRecord, 0, 1);
  lg->addWidget(outLabel, 0, 2);
  lg->addWidget(btEditOutput, 0, 3);
  lg->addWidget(lbRecord, 1, 0, 1, 2);
  lg->addWidget(lbOutput, 1, 2, 1, 2);
  for (QListWidget *w : {lbRecord, lbOutput}) w->setFixedHeight(64);
  side->addWidget(links);
  // One editor method serves both lists; the flag selects the output links instead of the
  // recording links.
  connect(btEditRecord, &QPushButton::clicked, this, [this] { editLinks(false); });
  connect(btEditOutput, &QPushButton::clicked, this, [this] { editLinks(true); });
  auto *sw = new QWidget(page);
  sw->setLayout(side);
  m_alarmSide = sw;
  h->addWidget(sw, 1);
  return page;
}

QWidget *TfrmRemoteDEVParamOnvif::buildRecord() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("tsRecord"));
  auto *v = new QVBoxLayout(page);
  v->addWidget(new QLabel(QStringLiteral("定时时间："), page));
  v->addWidget(plTimeRecord, 0, Qt::AlignLeft);
  v->addStretch(1);
  return page;
}

QWidget *TfrmRemoteDEVParamOnvif::buildNetwork() {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("tsNetwork"));
  auto *f = new QFormLayout(page);
  edIp = readOnly(page, "edIp");
  edGate = readOnly(page, "edGate");
  edHttp = readOnly(page, "edHttp");
  edRtsp = readOnly(page, "edRtsp");
  edDvrName = readOnly(page, "edDvrName");
  cbHttpOn = new QCheckBox(QStringLiteral("打开"), page);
  cbHttpOn->setObjectName(QStringLiteral("cbHttpOn"));
  cbRtspOn = new QCheckBox(QStringLiteral("打开"), page);
  cbRtspOn->setObjectName(QStringLiteral("cbRtspOn"));
  // The port switches show the device's state and are not for editing, like the read-only fields
  // around them.
  for (QCheckBox *c : {cbHttpOn, cbRtspOn}) c->setEnabled(false);
  // Puts a port field and its switch into one form row. It captures by reference and is therefore
  // good only within this method.
  auto pair = [&](QLineEdit *e, QCheckBox *c) {
    auto *w = new QWidget(page);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(e);
    l->addWidget(c);
    return w;
  };
  f->addRow(QStringLiteral(" IP地址："), edIp);
  f->addRow(QStringLiteral("网关地址："), edGate);
  f->addRow(QStringLiteral("Http端口："), pair(edHttp, cbHttpOn));
  f->addRow(QStringLiteral("Rtsp端口："), pair(edRtsp, cbRtspOn));
  f->addRow(QStringLiteral("DVR名称："), edDvrName);
  return page;
}

// Call it before sendRead() and before showing the dialog, as both use the device and channel set
// here. Dropping m_edit lets the next answer in, because onAnswer() refuses one while parameters
// are loaded. A null device shows 0, and sendRead() then returns false.
void TfrmRemoteDEVParamOnvif::init(tNatNvsDev *dv, int port) {
  fdv = dv;
  fport = fcurCamera = port;
  edCamId->setText(QString::number(dv ? dv->fNatDevInfo.fidx : 0));
  m_edit.reset();
}

// Asks for the channel's parameters and returns at once; the answer comes later as a message to
// the handle given in fHwnd. The result tells about the sending, not about the answer.
bool TfrmRemoteDEVParamOnvif::sendRead() {
  if (!fdv) return false;
  tRemoteCtrl cmd{};
  cmd.ftype = DVM_RemoteParamDev;
  cmd.fsubtype = cnParamReadMask;
  cmd.fneedback = 1;
  cmd.fguid = fdv->fNatDevInfo.guid;
  cmd.fport = fcurCamera;
  cmd.fHwnd = handle();
  return fdv->sendcmdX(cmd);
}

// The waiting notice appears only while no parameters are loaded. The device type is known before
// the answer, so the controls can be set for the family straight away.
void TfrmRemoteDEVParamOnvif::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (!m_edit && m_app) m_app->showwaiting(true, "", nullptr, handle());
  // family controls before the answer, from the device record
  const Family f = fdv ? familyOf(fdv->fNatDevInfo.devtype) : Family::Other;
  const bool hd = f == Family::HIK || f == Family::DH;
  // Hides the combo boxes themselves; the other families keep the remaining stream controls.
  for (QWidget *w : m_rateTypeRow) w->setVisible(hd);
  cbShowTime->setEnabled(false);
  for (QWidget *w : std::initializer_list<QWidget *>{cbShowName, edNameLeft, edNameTop, edTimeLeft, edTimeTop})
    w->setEnabled(hd);
  cbSetArea->setEnabled(hd);  // the other families never send the grid
  // The dialog counts as visible by now, which startPreview() requires, so a page chosen earlier
  // with showPage() gets its picture here.
  pageChanged();
}

// Both the exit button and the window's close box end here through reject(). The waiting notice is
// taken down just when no answer has come, since onAnswer() has already done it otherwise.
void TfrmRemoteDEVParamOnvif::done(int r) {
  stopPreview();
  if (m_app && !m_edit) m_app->showwaiting(false);
  QDialog::done(r);
}

void TfrmRemoteDEVParamOnvif::onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != WM_StateMain || !lParam || !fdv) return;  // the bus frees both blocks
  const auto *cmd = reinterpret_cast<const tRemoteCtrl *>(lParam);
  if (cmd->ftype != DVM_RemoteParamDev || cmd->fsubtype != 1) return;
  const auto *data = reinterpret_cast<const uint8_t *>(wParam);
  const size_t n = data ? replyBytesLength(data) : 0;
  // Loaded into a local first, so a bad answer leaves m_edit empty and the dialog keeps waiting
  // for a usable one.
  ParamEdit e(fdv->fNatDevInfo.devtype, fcurCamera);
  std::string why;
  // Once loaded, further answers are logged and dropped; taking one would throw away the
  // operator's edits.
  if (m_edit || !e.loadAnswer(data, n, &why)) {
    AddLogText("parameter answer dropped: " + (m_edit ? std::string("already read") : why));
    return;
  }
  // Must come before fillAll(), which returns at once without m_edit.
  m_edit = std::move(e);
  btCopy->setEnabled(true);
  if (m_app) m_app->showwaiting(false);
  fillAll();
}

// Read-only fields come from onvifparam, the values as read, and editable ones from edonvifparam,
// which the handlers write to. Needs fdv to be set, which onAnswer() has tested.
void TfrmRemoteDEVParamOnvif::fillAll() {
  if (!m_edit) return;
  m_filling = true;
  const tonvifparam &r = m_edit->onvifparam;
  const tonvifDev &d = r.fonvifDev;
  edMaker->setText(q(fixedToUtf8(d.fproname)));
  edStandard->setText(d.byJqPal ? QStringLiteral("NTSC") : QStringLiteral("PAL"));
  edInputs->setText(QString::number(d.byVideoChanNum));
  edDisks->setText(QString::number(d.byDiskChanNum));
  edDecoders->setText(QString::number(d.byDecodeChanNum));
  edVersion->setText(q(fixedToUtf8(d.fdevver)));
  edSerial->setText(q(fixedToUtf8(d.fdevsri)));
  // May be null when the device has no such port; the name is then shown empty.
  const tNatDevPort *chn = fdv->findportbyfport(fcurCamera);
  Edit2->setText(m_edit->family() == Family::Onvif ? q(fixedToUtf8(d.fproname))
                                                    : q(chn ? chn->name() : std::string()));
  // Leaves m_filling set on return, so the OSD values below are still protected.
  fillStreams();
  const auto &e = m_edit->edonvifparam;
  cbShowTime->setChecked(e.fTimeOSD.bShow);
  edTimeLeft->setValue(e.fTimeOSD.left);
  edTimeTop->setValue(e.fTimeOSD.top);
  cbShowName->setChecked(e.fChannelOSD.bShow);
  edNameLeft->setValue(e.fChannelOSD.left);
  edNameTop->setValue(e.fChannelOSD.top);
  edIp->setText(q(fixedToUtf8(fdv->fNatDevInfo.sip)));
  edGate->setText(q(fixedToUtf8(r.fonvifnet.fgate)));
  edHttp->setText(QString::number(r.fonvifnet.fHttp));
  edRtsp->setText(QString::number(r.fonvifnet.fRtsp));
  cbHttpOn->setChecked(r.fonvifnet.fHttped);
  cbRtspOn->setChecked(r.fonvifnet.fRtsped);
  // Cleared before pageChanged(), because fillAlarm() sets and clears the flag on its own and does
  // not restore an outer value.
  m_filling = false;
  pageChanged();
  changed();
}

void TfrmRemoteDEVParamOnvif::fillStreams() {
  // The old value is restored at the end because there are two callers: fillAll() has the flag set
  // and needs it to stay set, while the resolution handler has it clear and needs edits to count
  // again.
  const bool was = m_filling;
  m_filling = true;
  for (int sub = 0; sub < 2; ++sub) {
    const bool s = sub;
    std::vector<std::string> texts;
    for (const auto &x : m_edit->resolutions(s)) texts.push_back(x.text);
    setItems(s ? Cb_CIF1 : Cb_CIF, texts, m_edit->resolutionIndex(s));
    const ChoiceList ql = m_edit->quality(s);
    setItems(s ? Cb_PicQuality1 : Cb_PicQuality, ql.items, ql.selected);
    const ChoiceList fl = m_edit->frameRate(s);
    setItems(s ? Cb_FrameRate1 : Cb_FrameRate, fl.items, fl.selected);
    (s ? Cb_RateRange1 : Cb_RateRange)->setValue(m_edit->stream(s).fBitrateLimit);
    (s ? Cb_RateType1 : Cb_RateType)->setCurrentIndex(m_edit->stream(s).fHeight ? 1 : 0);
  }
  m_filling = was;
}

// A tab widget without a current page gives -1, which is taken as the first kind.
AlarmKind TfrmRemoteDEVParamOnvif::currentAlarm() const {
  return static_cast<AlarmKind>(std::max(0, pgAlarm->currentIndex()));
}

void TfrmRemoteDEVParamOnvif::fillAlarm() {
  if (!m_edit) return;
  m_filling = true;
  const auto &a = m_edit->edonvifparam.fAlarmRayx;
  cbMotionOn->setChecked(a.MotionRay.enable);
  // Level 3 selects index 2. A level outside 1 to 6, such as 0 or 7, selects nothing instead of
  // showing a level the camera did not send.
  cbMotionLevel->setCurrentIndex(a.MotionRay.Level >= 1 && a.MotionRay.Level <= 6 ? a.MotionRay.Level - 1 : -1);
  cbLossOn->setChecked(a.LostRay.enable);
  cbCoverOn->setChecked(a.blindRay.enable);
  cbCoverLevel->setCurrentIndex(a.blindRay.Level >= 1 && a.blindRay.Level <= 6 ? a.blindRay.Level - 1 : -1);
  m_filling = false;
  // The schedule and the links are those of the open alarm tab, so both are loaded again at each
  // tab change.
  plTimeAlarm->setWeek(m_edit->alarm(currentAlarm()).fweekSchTime, false);
  fillLinks();
}

// Rebuilds both lists from m_edit for the open alarm tab. fEray holds the recording links at the
// tab's index and the output links 3 places later: tab 1 uses entries 1 and 4. Without an owning
// platform the names cannot be looked up, and the lists stay empty.
void TfrmRemoteDEVParamOnvif::fillLinks() {
  lbRecord->clear();
  lbOutput->clear();
  if (!m_edit || !fdv || !fdv->fowner || fdv->fowner->fnodetype != ndNatNvs) return;
  const auto &nvs = *static_cast<const tNatNvs *>(fdv->fowner);
  const int k = static_cast<int>(currentAlarm());
  for (const auto &l : m_edit->fEray[static_cast<size_t>(k)]) {
    std::string t = nvs.getdevInfo(l.fguid);
    // The channel name is added just for devices with more than one port; with a single port the
    // device's name is enough.
    if (tNatNvsDev *d = nvs.getdev(l.fguid))
      if (d->getportcount() > 1)
        if (tNatDevPort *c = d->findportbyfport(static_cast<int32_t>(l.fport))) t += " " + c->name();
    // A device the platform no longer knows is listed by its id, so the link stays visible.
    lbRecord->addItem(q(t.empty() ? linkId(l) : t));
  }
  for (const auto &l : m_edit->fEray[static_cast<size_t>(k + 3)]) {
    const std::string t = nvs.getoutInfo(l.fguid, static_cast<int>(l.fport));
    lbOutput->addItem(q(t.empty() ? linkId(l) : t));
  }
}

// Lets the operator edit a copy of the links and puts it back on acceptance; cancelling leaves
// m_edit as it was.
void TfrmRemoteDEVParamOnvif::editLinks(bool output) {
  if (!m_edit || !fdv || !fdv->fowner || fdv->fowner->fnodetype != ndNatNvs) return;
  auto *nvs = static_cast<tNatNvs *>(fdv->fowner);
  // The same offset as in fillLinks(): the output links of tab 2 are entry 5.
  const size_t k = static_cast<size_t>(currentAlarm()) + (output ? 3 : 0);
  LinkList &list = m_edit->fEray[k];
  if (output) {
    TfrmRayOutSet dlg(this);
    dlg.fnvsDev = nvs;
    dlg.ray = list;
    dlg.fill();
    if (dlg.exec() != QDialog::Accepted) return;
    list = dlg.ray;
  } else {
    TfrmCapWithEdit dlg(this);
    dlg.fnvsDev = nvs;
    dlg.ray = list;
    dlg.fill();
    if (dlg.exec() != QDialog::Accepted) return;
    list = dlg.ray;
  }
  fillLinks();
  changed();
}

// The copy dialog gets a snapshot of the values and runs modally, so they cannot be edited here
// while the copy is under way. Nothing needs to have been applied to this camera first.
void TfrmRemoteDEVParamOnvif::copyToOthers() {
  tNatDevPort *from = fdv ? fdv->findportbyfport(fcurCamera) : nullptr;
  if (!m_edit || !from) return;
  // the values shown, the operator's edits included
  TfrmParamCopy dlg(from, m_edit->values({fixedToUtf8(fdv->fNatDevInfo.sip), from->name()}), this);
  dlg.exec();
}

void TfrmRemoteDEVParamOnvif::showPage(int index, int alarm) {
  pgDevParam->setCurrentIndex(index);
  pgAlarm->setCurrentIndex(alarm);
  // Called directly because setCurrentIndex() emits nothing when the index stays the same.
  pageChanged();
}

// Brings the window in line with the open tab: the channel row, the place and state of the
// preview, and the data of the alarm and record pages. Page indexes follow the addTab() order: 0
// information, 1 image, 2 alarm, 3 recording, 4 network. Repeated calls do no harm, as the preview
// is moved and started just when needed.
void TfrmRemoteDEVParamOnvif::pageChanged() {
  const int page = pgDevParam->currentIndex();
  plCamId->setVisible(page >= 1 && page <= 3);
  const bool motion = page == 2 && pgAlarm->currentIndex() == 0;
  const bool preview = page == 1 || motion;
  // the one preview panel moves between the camera page and the motion page
  QWidget *host = page == 1 ? pgDevParam->widget(1) : pgAlarm->widget(0);
  if (preview && plCamaraPreview->parentWidget() != host) {
    plCamaraPreview->setParent(host);
    // The image page lays out sideways, so the panel goes to the right end. The motion page lays
    // out downwards, and index 1 puts it between the row of controls and the stretch.
    if (page == 1)
      static_cast<QBoxLayout *>(host->layout())->addWidget(plCamaraPreview, 0, Qt::AlignTop);
    else
      static_cast<QBoxLayout *>(host->layout())->insertWidget(1, plCamaraPreview);
  }
  // Has to follow the move, since setParent() hides the widget.
  plCamaraPreview->setVisible(preview);
  if (preview) startPreview();
  else stopPreview();
  // The preview does not depend on the parameters and may run before the answer; the schedules and
  // alarm values below do.
  if (!m_edit) return;
  if (page == 3) plTimeRecord->setWeek(m_edit->edonvifparam.fweekSchTime, true);
  if (page == 2) fillAlarm();
}

// Asks m_edit for the pending changes anew instead of counting calls, so several edits of one
// value do not add up. The label shows their number and the tooltip one line each, as name, old
// and new value.
void TfrmRemoteDEVParamOnvif::changed() {
  if (!m_edit || !fdv) return;
  const auto p = m_edit->pending({fixedToUtf8(fdv->fNatDevInfo.sip), ""});
  QString tip;
  for (const auto &c : p) tip += q(c[0] + ": " + c[1] + " → " + c[2]) + QLatin1Char('\n');
  lbPending->setText(p.empty() ? QString() : QStringLiteral("待应用的修改：%1 项").arg(p.size()));
  lbPending->setToolTip(tip.trimmed());
}

// Sends the edits as separate commands in the order m_edit gives them. No answer is asked for, as
// fneedback and the window handle stay zero.
void TfrmRemoteDEVParamOnvif::apply() {
  if (!m_edit || !fdv) return;
  bool bad = false;
  m_lastWrites = m_edit->apply(&bad);
  // A bad schedule brings up a message but does not end the method; the writes that apply() did
  // return are still sent.
  if (bad) showmsgbox(this, QString::fromUtf8(kBadScheduleText));
  for (const ParamWrite &w : m_lastWrites) {
    tRemoteCtrl cmd{};
    cmd.ftype = w.ftype;
    cmd.fsubtype = w.fsubtype;
    cmd.fguid = fdv->fNatDevInfo.guid;
    cmd.fport = w.fport;
    fdv->sendcmdX(cmd, w.data.data(), w.data.size());
  }
  changed();
}

void TfrmRemoteDEVParamOnvif::startPreview() {
  // Does nothing when already running, so pageChanged() may call it freely. It also waits for the
  // dialog to be visible, which keeps a page chosen before showing from opening a stream.
  if (m_previewing || !fdv || !isVisible()) return;
  m_pew.NatNvsDev = fdv;
  m_pew.devPort = fcurCamera;
  m_pew.channeltype = 0;
  m_pew.port.store(-1);
  m_pew.showport.store(-1);  // not a window of the live grid: no rate counter
  // Marked before the start and taken back if the start fails, so m_pew is left in use only with a
  // running stream.
  m_pew.inuse.store(true);
  m_previewing = ChannelStream::startPreview(*fdv, plCamaraPreview, m_pew);
  if (!m_previewing) m_pew.inuse.store(false);
}

// Does nothing unless a preview runs, so done(), the destructor and pageChanged() can each call
// it. The stream is stopped before m_pew is released.
void TfrmRemoteDEVParamOnvif::stopPreview() {
  if (!m_previewing) return;
  ChannelStream::stop(m_pew);
  m_pew.inuse.store(false);
  m_previewing = false;
}

}  // namespace morvane
