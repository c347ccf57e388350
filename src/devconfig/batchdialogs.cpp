/*
 * Builds one dialog that serves cameras or alarm inputs, with the camera flag choosing the texts,
 * the captions and the command. A run turns the ticked rows into a BatchSequencer and sends its
 * first kind. Each write carries this dialog's handle, so the answer comes back through the
 * message target to onAnswer, which asks the sequencer for the next kind and sends that. The chain
 * ends when no kind is left, or when the wait dialog closes on a kind still unanswered. The
 * template node and its port must be set before the run starts.
 */
#include "devconfig/batchdialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "devconfig/sensordialogs.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

BatchDialog::BatchDialog(tApp *app, bool camera, QWidget *parent)
    : QDialog(parent), m_app(app), m_camera(camera) {
  setObjectName(camera ? QStringLiteral("TfrmBchset") : QStringLiteral("TfrmSensorBchset"));
  setWindowTitle(camera ? QStringLiteral("相机智能批量设置") : QStringLiteral("报警输入批量设置"));
  resize(560, 420);
  // handle() dereferences this target, so it has to exist before a write can name the dialog as
  // its receiver.
  m_target = std::make_unique<QtMessageTarget>(
      this, [this](uint32_t msg, uintptr_t w, intptr_t l) { onAnswer(msg, w, l); });
  auto *v = new QVBoxLayout(this);
  auto *s = new QHBoxLayout;
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setReadOnly(true);
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setReadOnly(true);
  s->addWidget(new QLabel(camera ? QStringLiteral("在NVS") : QStringLiteral("在报警设备"), this));
  s->addWidget(Edit1);
  s->addWidget(new QLabel(QStringLiteral("以"), this));
  s->addWidget(Edit2);
  s->addWidget(new QLabel(QStringLiteral("为模板将如下属性应用到所有设备"), this));
  v->addLayout(s);
  CheckListBox1 = new QListWidget(this);
  CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
  // A row's position is the kind number: mark() and send() index the same caption list with it, so
  // the rows must stay unsorted and unfiltered.
  for (const auto &c : camera ? cameraBatchCaptions() : inputBatchCaptions()) {
    auto *it = new QListWidgetItem(QString::fromUtf8(c), CheckListBox1);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Unchecked);
  }
  v->addWidget(CheckListBox1, 1);
  Label4 = new QLabel(QStringLiteral("请等待执行完成....."), this);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label5 = new QLabel(QStringLiteral("正在执行....."), this);
  Label5->setObjectName(QStringLiteral("Label5"));
  v->addWidget(Label4);
  v->addWidget(Label5);
  auto *b = new QHBoxLayout;
  btRun = new QPushButton(QStringLiteral("执行"), this);
  btRun->setObjectName(QStringLiteral("btRun"));
  btCancel = new QPushButton(QStringLiteral("取消"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  b->addStretch(1);
  b->addWidget(btRun);
  b->addWidget(btCancel);
  v->addLayout(b);
  connect(btRun, &QPushButton::clicked, this, &BatchDialog::run);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the header only forward declares QtMessageTarget, and unique_ptr needs the
// complete type to delete it.
BatchDialog::~BatchDialog() = default;

MsgHandle BatchDialog::handle() const { return m_target->handle(); }

void BatchDialog::setNames(const QString &parent, const QString &tpl) {
  Edit1->setText(parent);
  Edit2->setText(tpl);
}

// The text is rebuilt from the caption each time, so a new result replaces the old one instead of
// being added behind it. A null result leaves the bare caption, and a kind without a row is
// ignored.
void BatchDialog::mark(int kind, const char *result) {
  const auto &captions = m_camera ? cameraBatchCaptions() : inputBatchCaptions();
  if (kind < 0 || kind >= CheckListBox1->count()) return;
  QString text = QString::fromUtf8(captions[static_cast<size_t>(kind)]);
  if (result) text += QStringLiteral("  (") + QString::fromUtf8(result) + QLatin1Char(')');
  CheckListBox1->item(kind)->setText(text);
}

// Takes the ticks in row order and wipes the results of an earlier run. The new sequencer replaces
// the old one, so ticks changed later do not affect this run.
void BatchDialog::run() {
  std::vector<bool> ticked;
  for (int i = 0; i < CheckListBox1->count(); ++i) {
    ticked.push_back(CheckListBox1->item(i)->checkState() == Qt::Checked);
    mark(i, nullptr);
  }
  m_seq = std::make_unique<BatchSequencer>(
      m_camera ? DVM_RemoteParamDevASALL : DVM_RemoteParamSensorASALL, ticked);
  send(m_seq->start());
}

// An empty kind means the sequence is finished: the labels say so and the wait dialog is hidden.
// Otherwise the kind is sent and the wait begins.
void BatchDialog::send(std::optional<int> kind) {
  if (!kind) {
    Label4->setText(QStringLiteral("执行完成。"));
    if (m_app) m_app->showwaiting(false);
    return;
  }
  m_sent.push_back(*kind);
  Label5->setText(QStringLiteral("正在执行：") + QString::fromUtf8((m_camera ? cameraBatchCaptions()
                                                                       : inputBatchCaptions())[static_cast<size_t>(*kind)]));
  if (fdv && fdv->fowner) {
    // The GUID sits in a different record for each node type. Every type except ndNatNvsDev is
    // cast to tdevsensor, so fdv may only point to one of these two.
    const TGUID g = fdv->fnodetype == ndNatNvsDev ? static_cast<tNatNvsDev *>(fdv)->fNatDevInfo.guid
                                                   : static_cast<tdevsensor *>(fdv)->fRDDevSensor.guid;
    sendParamWrite(*fdv->fowner, g, m_seq->command(*kind, fport), handle(), 1);
  }
  // no answer: the wait dialog gives up after its time-out and the sequence stops there
  if (m_app)
    m_app->showwaiting(true, "", [this, k = *kind] {
      // every close calls this, also the hide once the last kind is answered: only a kind
      // still waiting for its answer went unanswered
      if (!m_seq || m_seq->inFlight() != k) return;
      m_seq->stop();
      mark(k, "无应答");
    }, handle());
}

// lParam is the address of a tRemoteCtrl and is read only during this call. Messages that arrive
// before the first run find no sequencer and are dropped.
void BatchDialog::onAnswer(uint32_t msg, uintptr_t, intptr_t lParam) {
  if (msg != WM_StateMain || !lParam || !m_seq) return;
  bool mine = false;
  // Read before the sequencer handles the answer, since that call can move on to the next kind and
  // the result would then land on the wrong row.
  const int was = m_seq->inFlight();
  auto next = m_seq->onAnswer(*reinterpret_cast<const tRemoteCtrl *>(lParam), &mine);
  // An answer that is not for the kind in flight changes neither the list nor the sequence.
  if (!mine) return;
  mark(was, "完成");  // the result of each kind stays in the list
  send(next);
}

}  // namespace morvane
