/*
 * Copies chosen pages of one camera's parameters to other cameras, strictly one after another,
 * driven by answers and a timer. run() collects the pages and targets, and next() sends a read to
 * the camera at m_at. onAnswer() then writes the differing values and reads again to compare. Each
 * camera ends with one result() line, after which m_at is raised and next() goes on. m_verifying
 * tells the first answer of a camera from its read-back.
 */
#include "devconfig/tfrmparamcopy.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/gbk.h"
#include "devconfig/sensordialogs.h"
#include "model/dispatch.h"
#include "widgets/qtmessagetarget.h"

namespace morvane {

namespace {

QString q(const std::string &s) { return QString::fromUtf8(s); }

// The target's own address and channel name. The copy and the read-back pass the same context, so
// the expected values and those read are built on the same terms.
ChannelContext contextOf(const tNatDevPort &ch) {
  return {fixedToUtf8(ch.device()->fNatDevInfo.sip), ch.name()};
}

}  // namespace

TfrmParamCopy::TfrmParamCopy(tNatDevPort *from, KeyValues source, QWidget *parent)
    : QDialog(parent), m_from(from), m_source(std::move(source)) {
  setObjectName(QStringLiteral("TfrmParamCopy"));
  setWindowTitle(QStringLiteral("复制到其他摄像机"));
  resize(560, 440);
  // Answers reach the dialog as messages to this target; its handle is sent with each read
  // request.
  m_target = std::make_unique<QtMessageTarget>(
      this, [this](uint32_t msg, uintptr_t w, intptr_t l) { onAnswer(msg, w, l); });
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  m_timer->setInterval(60000);
  // Covers both waits of a camera, the first read and the read-back. The result is written before
  // m_at moves, since result() names the camera at m_at.
  connect(m_timer, &QTimer::timeout, this, [this] {
    result(QStringLiteral("无应答"), false);
    ++m_at;
    next();
  });
  auto *v = new QVBoxLayout(this);
  auto *pages = new QHBoxLayout;
  cbCamera = new QCheckBox(QStringLiteral("摄像机图像"), this);
  cbCamera->setObjectName(QStringLiteral("cbCamera"));
  cbRecord = new QCheckBox(QStringLiteral("录像策略"), this);
  cbRecord->setObjectName(QStringLiteral("cbRecord"));
  cbAlarm = new QCheckBox(QStringLiteral("报警策略"), this);
  cbAlarm->setObjectName(QStringLiteral("cbAlarm"));
  pages->addWidget(cbCamera);
  pages->addWidget(cbRecord);
  pages->addWidget(cbAlarm);
  pages->addStretch(1);
  v->addLayout(pages);
  auto *lists = new QHBoxLayout;
  lvCameras = new QListWidget(this);
  lvCameras->setObjectName(QStringLiteral("lvCameras"));
  lvResults = new QListWidget(this);
  lvResults->setObjectName(QStringLiteral("lvResults"));
  lists->addWidget(lvCameras);
  lists->addWidget(lvResults);
  v->addLayout(lists, 1);
  lbSummary = new QLabel(this);
  lbSummary->setObjectName(QStringLiteral("lbSummary"));
  v->addWidget(lbSummary);
  auto *b = new QHBoxLayout;
  btCopy = new QPushButton(QStringLiteral("复制"), this);
  btCopy->setObjectName(QStringLiteral("btCopy"));
  btClose = new QPushButton(QStringLiteral("关闭"), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  b->addStretch(1);
  b->addWidget(btCopy);
  b->addWidget(btClose);
  v->addLayout(b);
  connect(btCopy, &QPushButton::clicked, this, &TfrmParamCopy::run);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  // every other camera of the source's platform
  if (!from || !from->device()->fowner || from->device()->fowner->fnodetype != ndNatNvs) return;
  // The node type was tested above, which makes the downcast valid. Without a source or such an
  // owner the list stays empty.
  for (auto &d : static_cast<tNatNvs *>(from->device()->fowner)->fNatNvsDevls)
    for (auto &c : d->fportls) {
      if (c.get() == from) continue;
      auto *it = new QListWidgetItem(q(d->name() + " " + c->name()), lvCameras);
      it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
      it->setCheckState(Qt::Unchecked);
      // Entry i belongs to list row i, and run() depends on that; sorting the list or adding rows
      // elsewhere would pick wrong cameras. The pointers are not owned, so the device tree must
      // outlive the dialog.
      m_choices.push_back(c.get());
    }
}

// Defined here because the header only declares QtMessageTarget, and the unique_ptr needs the full
// type to delete it.
TfrmParamCopy::~TfrmParamCopy() = default;

MsgHandle TfrmParamCopy::handle() const { return m_target->handle(); }

// Milliseconds, as the timer takes them.
void TfrmParamCopy::setTimeout(int ms) { m_timer->setInterval(ms); }

// Starts over from the ticked boxes. The button stays disabled until next() finds no camera left,
// so a click cannot restart a copy halfway.
void TfrmParamCopy::run() {
  m_pages.clear();
  if (cbCamera->isChecked()) m_pages.push_back("camera");
  if (cbRecord->isChecked()) m_pages.push_back("record");
  if (cbAlarm->isChecked()) m_pages.push_back("alarm");
  m_targets.clear();
  for (int i = 0; i < lvCameras->count(); ++i)
    if (lvCameras->item(i)->checkState() == Qt::Checked) m_targets.push_back(m_choices[static_cast<size_t>(i)]);
  lvResults->clear();
  m_at = m_copied = 0;
  btCopy->setEnabled(false);
  next();
}

bool TfrmParamCopy::sendRead(tNatDevPort &ch) {
  ParamWrite w;
  w.ftype = DVM_RemoteParamDev;
  w.fsubtype = cnParamReadMask;
  w.fport = ch.port();
  // Started before the send, so a request that never leaves also ends as a timeout and the run
  // goes on. The read-back restarts it: with 60 s per wait, one camera can take up to about 120 s.
  m_timer->start();
  return sendParamWrite(*ch.device(), ch.device()->fNatDevInfo.guid, w, handle(), 1);
}

// Handles the camera at m_at without advancing it; callers raise m_at first. With 3 targets and 2
// successes the summary reads 2 / 3. With no page ticked nothing is sent and it reads 0 / 3.
void TfrmParamCopy::next() {
  m_timer->stop();
  m_verifying = false;
  m_edit.reset();
  if (m_at >= m_targets.size() || m_pages.empty()) {
    lbSummary->setText(QStringLiteral("已复制到 %1 / %2 个摄像机").arg(m_copied).arg(m_targets.size()));
    btCopy->setEnabled(true);
    return;
  }
  sendRead(*m_targets[m_at]);
}

void TfrmParamCopy::result(const QString &text, bool copied) {
  if (m_at >= m_targets.size()) return;
  tNatDevPort *ch = m_targets[m_at];
  lvResults->addItem(q(ch->device()->name() + " " + ch->name()) + QStringLiteral("：") + text);
  if (copied) ++m_copied;
}

void TfrmParamCopy::onAnswer(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != WM_StateMain || !lParam || m_at >= m_targets.size()) return;
  const auto *cmd = reinterpret_cast<const tRemoteCtrl *>(lParam);
  tNatDevPort &ch = *m_targets[m_at];
  tNatNvsDev &dev = *ch.device();
  if (cmd->ftype != DVM_RemoteParamDev || cmd->fsubtype != 1 || !(cmd->fguid == dev.fNatDevInfo.guid)) return;
  const auto *data = reinterpret_cast<const uint8_t *>(wParam);
  ParamEdit e(dev.fNatDevInfo.devtype, ch.port());
  // An answer that cannot be loaded is skipped without a result, and the running timer still
  // limits the wait.
  if (!e.loadAnswer(data, data ? replyBytesLength(data) : 0, nullptr)) return;  // wait on
  if (m_verifying) {
    const auto missing = notApplied(m_expected, e.values(contextOf(ch)));
    result(missing.empty() ? QStringLiteral("已复制 %1 项").arg(m_expected.size())
                           : QStringLiteral("%1 项未应用").arg(missing.size()),
           missing.empty());
    ++m_at;
    next();
    return;
  }
  // Sets the wanted values in the freshly read edit and returns those the camera is expected to
  // show afterwards. They are kept for the comparison with the read-back.
  m_expected = copyPages(m_source, e, m_pages, contextOf(ch));
  // Nothing to write, so no read-back is needed; the camera counts as copied.
  if (m_expected.empty()) {
    result(QStringLiteral("无需修改"), true);
    ++m_at;
    next();
    return;
  }
  for (const ParamWrite &w : e.apply()) sendParamWrite(dev, dev.fNatDevInfo.guid, w);
  // Set here and cleared by next(), which is why the read-back calls sendRead() directly: going
  // through next() would make its answer look like a first read.
  m_verifying = true;
  sendRead(ch);  // travels after the writes on the same link: the read-back
}

}  // namespace morvane
