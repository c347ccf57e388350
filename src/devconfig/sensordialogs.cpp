/*
 * Shows an alarm host, one of its inputs and the input's links, and turns what the user confirms
 * into model updates and remote write commands. The dialogs edit copies, so cancelling leaves the
 * model as it was. The host dialog fills its form from the model at construction, whereas the
 * input dialog waits until it is shown and may first ask the device, with the answer coming back
 * through onAnswer(). Link dialogs change only the input dialog's working lists, which reach the
 * model when that dialog is confirmed. Writes go out through sendParamWrite().
 */
#include "devconfig/sensordialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "core/gbk.h"
#include "core/logsink.h"
#include "devconfig/logic/paramedit.h"
#include "devconfig/schedulepanel.h"
#include "model/dispatch.h"
#include "widgets/msgbox.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

QString q(const std::string &s) { return QString::fromUtf8(s); }

// QDialog::accept is virtual, so connecting it through the base class still runs the accept()
// override of the dialog passed in. Validation therefore belongs in those overrides.
QDialogButtonBox *okCancel(QDialog *d) {
  auto *b = new QDialogButtonBox(d);
  b->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("btOk"));
  b->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btCancel"));
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}

// Null when there is no host, when the host has no owner, or when the owner is another kind of
// node. The type check is what makes the static_cast valid, and callers must handle null.
tNatNvs *platformOf(tdevsensor *h) {
  return h && h->fowner && h->fowner->fnodetype == ndNatNvs ? static_cast<tNatNvs *>(h->fowner)
                                                             : nullptr;
}

}  // namespace

// The node carries the command and the guid names what it is about; the two may differ. Host
// settings travel through the platform with the host's guid, input settings through the host
// itself. With the default handle and needback of 0, no window is named for an answer.
bool sendParamWrite(tJqNodebase &node, const TGUID &guid, const ParamWrite &w, MsgHandle h,
                    uint8_t needback) {
  tRemoteCtrl cmd{};
  cmd.ftype = w.ftype;
  cmd.fsubtype = w.fsubtype;
  cmd.fdevtype = w.fdevtype;
  cmd.fdata = w.fdata;
  cmd.fneedback = needback;
  cmd.fguid = guid;
  cmd.fport = w.fport;
  cmd.fHwnd = h;
  // An empty payload is passed as a null pointer with size 0, as data() of an empty vector need
  // not be null.
  return node.sendcmdX(cmd, w.data.empty() ? nullptr : w.data.data(), w.data.size());
}

// ---- link dialogs ---------------------------------------------------------------------------

LinkDialog::LinkDialog(const QString &column, bool camera, QWidget *parent)
    : QDialog(parent), m_camera(camera) {
  setWindowTitle(column);
  resize(300, 380);
  auto *v = new QVBoxLayout(this);
  v->addWidget(new QLabel(column, this));
  lv = new QListWidget(this);
  lv->setObjectName(QStringLiteral("lv"));
  v->addWidget(lv, 1);
  v->addWidget(okCancel(this));
}

// Rebuilds the choices and the list together, so that row i always stands for m_choices[i];
// accept() relies on this when it reads the ticks back. Without a platform both end up empty. The
// tick marks come from ray, so set fnvsDev and ray before calling.
void LinkDialog::fill() {
  lv->clear();
  m_choices = !fnvsDev ? std::vector<LinkChoice>{}
              : m_camera ? cameraChoices(*fnvsDev, ray)
                         : outputChoices(*fnvsDev, ray);
  for (const auto &c : m_choices) {
    auto *it = new QListWidgetItem(q(c.text), lv);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(c.ticked ? Qt::Checked : Qt::Unchecked);
  }
}

// The ticks are copied into the choices by row, and then rebuildLinks() makes the new ray from
// them together with the old one. The caller reads ray after exec() returns Accepted.
void LinkDialog::accept() {
  for (int i = 0; i < lv->count() && i < static_cast<int>(m_choices.size()); ++i)
    m_choices[static_cast<size_t>(i)].ticked = lv->item(i)->checkState() == Qt::Checked;
  ray = rebuildLinks(m_choices, ray, m_camera);
  QDialog::accept();
}

// ---- alarm host -------------------------------------------------------------------------------

TfrmSensorAdd::TfrmSensorAdd(tdevsensor *host, QWidget *parent) : QDialog(parent), devsensor(host) {
  setObjectName(QStringLiteral("TfrmSensorAdd"));
  setWindowTitle(QStringLiteral("报警主机"));
  resize(520, 420);
  auto *v = new QVBoxLayout(this);
  auto *f = new QFormLayout;
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  cbModel = new QComboBox(this);
  cbModel->setObjectName(QStringLiteral("cbModel"));
  for (const char *m : sAlarmbox) cbModel->addItem(QString::fromLatin1(m));
  f->addRow(QStringLiteral("名称："), edName);
  f->addRow(QStringLiteral("型号："), cbModel);
  v->addLayout(f);
  auto *conn = new QGroupBox(QStringLiteral("连接"), this);
  auto *cg = new QGridLayout(conn);
  rbNet = new QRadioButton(QStringLiteral("网络"), conn);
  rbNet->setObjectName(QStringLiteral("rbNet"));
  rbSerial = new QRadioButton(QStringLiteral("串口"), conn);
  rbSerial->setObjectName(QStringLiteral("rbSerial"));
  edIp = new QLineEdit(conn);
  edIp->setObjectName(QStringLiteral("edIp"));
  // Fifteen characters are exactly enough for the longest dotted IPv4 address, such as
  // 255.255.255.255.
  edIp->setMaxLength(15);
  edPort = new QSpinBox(conn);
  edPort->setObjectName(QStringLiteral("edPort"));
  edPort->setRange(0, 65535);
  cbUdp = new QCheckBox(QStringLiteral("UDP"), conn);
  cbUdp->setObjectName(QStringLiteral("cbUdp"));
  cbSerial = new QComboBox(conn);
  cbSerial->setObjectName(QStringLiteral("cbSerial"));
  // The labels count from 1 but the combo index from 0, so the first port is serialIndex 0.
  for (int i = 1; i <= cnSerialPorts; ++i) cbSerial->addItem(QStringLiteral("串口") + QString::number(i));
  edBaud = new QSpinBox(conn);
  edBaud->setObjectName(QStringLiteral("edBaud"));
  edBaud->setRange(0, 921600);
  cg->addWidget(rbNet, 0, 0);
  cg->addWidget(new QLabel(QStringLiteral("地址："), conn), 0, 1);
  cg->addWidget(edIp, 0, 2);
  cg->addWidget(new QLabel(QStringLiteral("端口："), conn), 0, 3);
  cg->addWidget(edPort, 0, 4);
  cg->addWidget(cbUdp, 0, 5);
  cg->addWidget(rbSerial, 1, 0);
  cg->addWidget(cbSerial, 1, 2);
  cg->addWidget(new QLabel(QStringLiteral("波特率："), conn), 1, 3);
  cg->addWidget(edBaud, 1, 4);
  v->addWidget(conn);
  auto *counts = new QHBoxLayout;
  cbAsync = new QCheckBox(QStringLiteral("异步"), this);
  cbAsync->setObjectName(QStringLiteral("cbAsync"));
  edInputs = new QLineEdit(this);
  edInputs->setReadOnly(true);
  edOutputs = new QLineEdit(this);
  edOutputs->setReadOnly(true);
  counts->addWidget(cbAsync);
  counts->addWidget(new QLabel(QStringLiteral("输入个数："), this));
  counts->addWidget(edInputs);
  counts->addWidget(new QLabel(QStringLiteral("输出个数："), this));
  counts->addWidget(edOutputs);
  v->addLayout(counts);
  lvOut = new QTableWidget(0, 2, this);
  lvOut->setObjectName(QStringLiteral("lvOut"));
  lvOut->setHorizontalHeaderLabels({QStringLiteral("输出序号"), QStringLiteral("名称")});
  lvOut->horizontalHeader()->setStretchLastSection(true);
  lvOut->verticalHeader()->hide();
  lvOut->setEditTriggers(QAbstractItemView::DoubleClicked);
  v->addWidget(lvOut, 1);
  v->addWidget(okCancel(this));

  if (!host) return;
  // The record and the outputs are copied here, and accept() validates against these copies. The
  // model changes only once hostOk() has succeeded.
  RDDevSensor = host->fRDDevSensor;
  for (auto &o : host->fOutlist) Outlist.push_back(o->fRDSensorOut);
  const HostForm hf = hostFormOf(RDDevSensor, Outlist);
  // The connection fields are filled only for a record that reports inputs. Otherwise they keep
  // their defaults with the network choice selected, while the output rows below are filled in
  // either case.
  if (RDDevSensor.finput > 0) {
    edName->setText(q(hf.name));
    cbModel->setCurrentIndex(hf.model);
    (hf.network ? rbNet : rbSerial)->setChecked(true);
    edIp->setText(q(hf.ip));
    edPort->setValue(hf.netPort);
    cbUdp->setChecked(hf.udp);
    cbSerial->setCurrentIndex(hf.serialIndex);
    edBaud->setValue(hf.baud);
    cbAsync->setChecked(hf.async);
    edInputs->setText(QString::number(RDDevSensor.finput));
    edOutputs->setText(QString::number(RDDevSensor.foutput));
  } else {
    rbNet->setChecked(true);
  }
  lvOut->setRowCount(static_cast<int>(Outlist.size()));
  // Rows follow the order of Outlist, and accept() collects the names in the same order, so the
  // table must not be sorted. The number column is read-only because it is just the position plus
  // one.
  for (size_t i = 0; i < Outlist.size(); ++i) {
    auto *idx = new QTableWidgetItem(QString::number(i + 1));
    idx->setFlags(idx->flags() & ~Qt::ItemIsEditable);
    lvOut->setItem(static_cast<int>(i), 0, idx);
    lvOut->setItem(static_cast<int>(i), 1, new QTableWidgetItem(q(fixedToUtf8(Outlist[i].fname))));
  }
}

// Gathers the form and lets hostOk() check it and work out both the new records and the writes. If
// it refuses, its message is shown and the early return keeps the dialog open with the user's
// input intact.
void TfrmSensorAdd::accept() {
  HostForm f;
  f.name = edName->text().toStdString();
  f.model = cbModel->currentIndex();
  f.network = rbNet->isChecked();
  f.ip = edIp->text().toStdString();
  f.netPort = edPort->value();
  f.udp = cbUdp->isChecked();
  f.serialIndex = cbSerial->currentIndex();
  f.baud = edBaud->value();
  f.async = cbAsync->isChecked();
  for (int i = 0; i < lvOut->rowCount(); ++i) {
    QString name = lvOut->item(i, 1) ? lvOut->item(i, 1)->text() : QString();
    f.outputNames.push_back(name.left(32).toStdString());
  }
  std::string err;
  auto a = hostOk(RDDevSensor, Outlist, f, &err);
  if (!a) {
    msgOk(this, appTitle(), q(err));
    return;
  }
  m_lastWrites = a->writes;
  // The model is updated first, and the commands are then sent through the platform. A host whose
  // owner is not a platform still gets its model updated, but nothing is sent. The loop stops at
  // the shorter list, so a model whose output count has changed since opening is not overrun.
  if (devsensor) {
    devsensor->fRDDevSensor = a->rec;
    for (size_t i = 0; i < a->outs.size() && i < devsensor->fOutlist.size(); ++i)
      devsensor->fOutlist[i]->fRDSensorOut = a->outs[i];
    if (tNatNvs *p = platformOf(devsensor))
      for (const auto &w : m_lastWrites) sendParamWrite(*p, a->rec.guid, w);
  }
  QDialog::accept();
}

// ---- alarm input ------------------------------------------------------------------------------

TfrmSensorInSet::TfrmSensorInSet(tApp *app, tdevsensor *host, int input, QWidget *parent)
    : QDialog(parent), devsensor(host), fidx(input), m_app(app) {
  setObjectName(QStringLiteral("TfrmSensorInSet"));
  setWindowTitle(QStringLiteral("报警输入设置"));
  resize(640, 420);
  // Created before anything can ask for handle(), which dereferences it. The messages it receives
  // are forwarded to onAnswer() of this dialog.
  m_target = std::make_unique<QtMessageTarget>(
      this, [this](uint32_t msg, uintptr_t w, intptr_t l) { onAnswer(msg, w, l); });
  auto *v = new QVBoxLayout(this);
  auto *nr = new QHBoxLayout;
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  edName->setMaxLength(32);
  nr->addWidget(new QLabel(QStringLiteral("名称："), this));
  nr->addWidget(edName);
  v->addLayout(nr);
  v->addWidget(new QLabel(QStringLiteral("布防时间："), this));
  plTime = new SchedulePanel(app ? app->frundir : std::string("."), this);
  v->addWidget(plTime);
  auto *links = new QGroupBox(QStringLiteral("报警联动"), this);
  auto *lg = new QGridLayout(links);
  lbRecord = new QListWidget(links);
  lbRecord->setObjectName(QStringLiteral("lbRecord"));
  lbOutput = new QListWidget(links);
  lbOutput->setObjectName(QStringLiteral("lbOutput"));
  auto *er = new QPushButton(QStringLiteral("编辑"), links);
  er->setObjectName(QStringLiteral("btEditRecord"));
  auto *eo = new QPushButton(QStringLiteral("编辑"), links);
  eo->setObjectName(QStringLiteral("btEditOutput"));
  lg->addWidget(new QLabel(QStringLiteral("<b>录像</b>"), links), 0, 0);
  lg->addWidget(er, 0, 1);
  lg->addWidget(new QLabel(QStringLiteral("<b>输出</b>"), links), 0, 2);
  lg->addWidget(eo, 0, 3);
  lg->addWidget(lbRecord, 1, 0, 1, 2);
  lg->addWidget(lbOutput, 1, 2, 1, 2);
  v->addWidget(links, 1);
  v->addWidget(okCancel(this));
  connect(er, &QPushButton::clicked, this, [this] { editLinks(false); });
  connect(eo, &QPushButton::clicked, this, [this] { editLinks(true); });

  tSensorIN *in = host ? host->GetSensorIN(input) : nullptr;
  // The edit state starts from the model's record, or from a zeroed one when the input does not
  // exist, so m_edit is never null after construction. The schedule panel gets no week yet;
  // showEvent() supplies it.
  m_edit = std::make_unique<InputEdit>(in ? in->fRDSensorIN : tRDSensorIN{});
  if (in) edName->setText(q(in->name()));
}

// Defined here, where QtMessageTarget is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
TfrmSensorInSet::~TfrmSensorInSet() = default;

MsgHandle TfrmSensorInSet::handle() const { return m_target->handle(); }

// Reads the name held by the edit state, so it is meant to be called after the dialog was
// accepted. openSensorInSet() does so and returns an empty string itself on cancel.
std::string TfrmSensorInSet::newName() const { return fixedToUtf8(m_edit->fname); }

// A dialog can receive several show events, so m_read limits the loading to the first. An input
// that was already read is filled from the model at once. Otherwise the schedule stays disabled, a
// read is sent with this window's handle and needback 1, and the waiting display is turned on
// until the answer arrives.
void TfrmSensorInSet::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (m_read || !devsensor) return;
  m_read = true;
  if (devsensor->GetInEdited(fidx)) {
    // read once per run: later openings use the model's copy
    m_edit->fromModel(devsensor->getraycapinfo(fidx), devsensor->getrayoutinfo(fidx));
    // The panel writes straight into this array inside m_edit, so m_edit must not be replaced
    // while the dialog is open.
    plTime->setWeek(m_edit->ESensorIN.fweekSchTime, false);
    showLinks();
    return;
  }
  plTime->setWeek(nullptr, false);
  sendParamWrite(*devsensor, devsensor->fRDDevSensor.guid, inputReadCommand(fidx), handle(), 1);
  if (m_app) m_app->showwaiting(true, "", nullptr, handle());
}

// Here wParam carries the address of the answer's data and lParam that of its command header.
// Other messages, and answers to other commands, are ignored, because the same handle could
// receive them. loadAnswer() must accept the data before the model or the controls are touched; if
// it refuses, the reason is logged and both stay unchanged.
void TfrmSensorInSet::onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != WM_StateMain || !lParam || !devsensor) return;
  const auto *cmd = reinterpret_cast<const tRemoteCtrl *>(lParam);
  if (cmd->ftype != DVM_RemoteParamDevSensor || cmd->fsubtype != DVM_RemoteParamDevSensorINGet) return;
  const auto *data = reinterpret_cast<const uint8_t *>(wParam);
  std::string why;
  if (!m_edit->loadAnswer(cmd->fdevtype, cmd->fdata, data, data ? replyBytesLength(data) : 0, &why)) {
    AddLogText("alarm input answer dropped: " + why);
    return;
  }
  // The answer is stored in the model as well, so that a later opening can use it without another
  // read. The input's mark is set after the data is in place, and only if fidx lies within the
  // list.
  if (tSensorIN *in = devsensor->GetSensorIN(fidx))
    std::memcpy(in->fRDSensorIN.fweekSchTime, m_edit->SensorIN.fweekSchTime, szWeekSch);
  devsensor->setraycapinfo(m_edit->fraycapinfos, fidx);
  devsensor->setrayoutinfo(m_edit->frayOutinfos, fidx);
  if (fidx >= 0 && static_cast<size_t>(fidx) < devsensor->fInEditlist.size())
    devsensor->fInEditlist[static_cast<size_t>(fidx)] = 1;
  plTime->setWeek(m_edit->ESensorIN.fweekSchTime, false);
  showLinks();
  if (m_app) m_app->showwaiting(false);
}

// Shows the working lists, including changes not yet confirmed. A link whose name the platform
// cannot supply, or any link when there is no platform, appears by its linkId() text and so never
// as an empty row.
void TfrmSensorInSet::showLinks() {
  lbRecord->clear();
  lbOutput->clear();
  tNatNvs *p = platformOf(devsensor);
  for (const auto &l : m_edit->fEraycapinfos) {
    const std::string t = p ? p->getdevInfo(l.fguid) : std::string();
    lbRecord->addItem(q(t.empty() ? linkId(l) : t));
  }
  for (const auto &l : m_edit->fErayOutinfos) {
    const std::string t = p ? p->getoutInfo(l.fguid, static_cast<int>(l.fport)) : std::string();
    lbOutput->addItem(q(t.empty() ? linkId(l) : t));
  }
}

void TfrmSensorInSet::editLinks(bool output) {
  tNatNvs *p = platformOf(devsensor);
  if (!p) return;
  // A reference to the working list, not to the one stored in the model. The link dialog edits its
  // own copy in ray, which is assigned back only on OK, so cancelling there changes nothing.
  LinkList &list = output ? m_edit->fErayOutinfos : m_edit->fEraycapinfos;
  std::unique_ptr<LinkDialog> dlg;
  if (output) dlg = std::make_unique<TfrmRayOutSet>(this);
  else dlg = std::make_unique<TfrmCapWithEdit>(this);
  dlg->fnvsDev = p;
  dlg->ray = list;
  // Has to come after fnvsDev and ray are set, since it builds the rows from both.
  dlg->fill();
  if (dlg->exec() != QDialog::Accepted) return;
  list = dlg->ray;
  showLinks();
}

void TfrmSensorInSet::accept() {
  // The name is checked before anything else is stored or sent. One that GBK cannot express leaves
  // the dialog open and the model untouched.
  if (!m_edit->setName(edName->text().toStdString())) {
    msgOk(this, appTitle(), QStringLiteral("名称不能用GBK字符表示"));
    return;
  }
  bool bad = false;
  m_lastWrites = m_edit->ok(&bad);
  // A bad schedule only brings up a message. Storing, sending and closing still go ahead with what
  // ok() returned.
  if (bad) showmsgbox(this, QString::fromUtf8(kBadScheduleText));
  if (devsensor) {
    // The model takes the confirmed lists and the SensorIN week, not the E-prefixed working copies
    // that the controls edit, so this must come after ok().
    storeInputLinks(*devsensor, fidx, m_edit->fraycapinfos, m_edit->frayOutinfos);
    if (tSensorIN *in = devsensor->GetSensorIN(fidx)) {
      std::memcpy(in->fRDSensorIN.fweekSchTime, m_edit->SensorIN.fweekSchTime, szWeekSch);
      // A first byte of zero means there is no new name, and the model keeps its old one.
      // Otherwise the whole 32-byte field is copied, including what follows the text.
      if (m_edit->fname[0]) std::memcpy(in->fRDSensorIN.fname, m_edit->fname, 32);
    }
    for (const auto &w : m_lastWrites) sendParamWrite(*devsensor, devsensor->fRDDevSensor.guid, w);
  }
  QDialog::accept();
}

}  // namespace morvane
