/*
 * Shows the client's system settings in a modal dialog and stores them when the operator applies
 * them. openSysSet() checks the right and runs the dialog. The constructor builds the controls and
 * fills them from SysSetLogic, which holds the dialog's working copy. On apply, typed() gathers
 * the controls back into a SysSetForm, the logic checks and stores it, and fill() shows the stored
 * result. The controls must exist before fill() or typed() runs, because both reach them through
 * the member pointers.
 */
#include "devconfig/sysset.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ini.h"
#include "core/rights.h"
#include "live/logic/lastview.h"
#include "widgets/msgbox.h"
#include "widgets/theme.h"

namespace morvane {

namespace {
QString q(const std::string &s) { return QString::fromStdString(s); }
std::string s(const QString &t) { return t.toStdString(); }
}  // namespace

// Dereferences deps.app at once, so it must not be null; openSysSet() tests it first. The logic
// has to exist before fill(), which asks it for the form.
TfrmSysSet::TfrmSysSet(SysSetDeps deps, QWidget *parent) : QDialog(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("TfrmSysSet"));
  setWindowTitle(QStringLiteral("系统设置"));
  // Show: the dialog's own copy of the application's settings
  const IniFile ini(m_deps.app->frundir, "Client.ini");
  m_logic = std::make_unique<SysSetLogic>(m_deps.app->fclientinfo, readRestoreView(ini));
  build();
  fill();
}

TfrmSysSet::~TfrmSysSet() = default;

void TfrmSysSet::build() {
  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto *tb = new QToolBar(this);
  tb->setObjectName(QStringLiteral("tbSys"));
  tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QAction *apply = tb->addAction(uiIcon(QStringLiteral("settings")), QStringLiteral("应用"));
  apply->setObjectName(QStringLiteral("btApply"));
  connect(apply, &QAction::triggered, this, [this] {
    // The local action is also called apply and hides the method of that name, hence the explicit
    // this->. Nothing happens unless the settings page is the current one.
    if (pcSys->currentWidget() == tsSys) this->apply();
  });
  root->addWidget(tb);

  auto *body = new QHBoxLayout;
  body->setContentsMargins(6, 6, 6, 6);
  tvSys = new QTreeWidget(this);
  tvSys->setObjectName(QStringLiteral("tvSys"));
  tvSys->setHeaderHidden(true);
  tvSys->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvSys->setFixedWidth(150);
  auto *local = new QTreeWidgetItem(tvSys, {QStringLiteral("本地设置")});
  local->setIcon(0, uiIcon(QStringLiteral("settings")));
  tvSys->setCurrentItem(local);
  body->addWidget(tvSys);

  pcSys = new QStackedWidget(this);  // a page control with its tabs hidden
  pcSys->setObjectName(QStringLiteral("pcSys"));
  tsSys = new QGroupBox(QStringLiteral("系统设置"), pcSys);
  tsSys->setObjectName(QStringLiteral("tsSys"));
  auto *grid = new QGridLayout(tsSys);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  // Row 0 holds the capture folder. The loop below raises row before it places anything, so number
  // i lands on row i + 1 and the two check boxes follow the last number.
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("抓图保存路径"), tsSys), row, 0);
  edCapDir = new QLineEdit(tsSys);
  edCapDir->setObjectName(QStringLiteral("edCapDir"));
  edCapDir->setMinimumWidth(260);
  grid->addWidget(edCapDir, row, 1);
  auto *btCapDir = new QPushButton(QStringLiteral("...."), tsSys);
  btCapDir->setObjectName(QStringLiteral("btCapDir"));
  btCapDir->setFixedWidth(40);
  connect(btCapDir, &QPushButton::clicked, this, &TfrmSysSet::chooseCapDir);
  grid->addWidget(btCapDir, row, 2);
  for (int i = 0; i < kSysSetNumbers; ++i) {
    const SysSetNumberInfo &info = sysSetNumberInfo(static_cast<SysSetNumber>(i));
    ++row;
    grid->addWidget(new QLabel(QString::fromUtf8(info.caption), tsSys), row, 0);
    auto *ed = new QLineEdit(tsSys);
    // apply() finds the control to focus by object name, so the names in the number table must
    // match those the logic reports in SysSetError::control.
    ed->setObjectName(QString::fromLatin1(info.control));
    ed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ed->setFixedWidth(120);
    // The tooltip gives the range the number table holds, with separators. The box itself has no
    // validator; the check is left to the logic when the form is applied.
    ed->setToolTip(QStringLiteral("%1 – %2").arg(q(formatThousands(info.min)),
                                                 q(formatThousands(info.max))));
    // the unit right after its number, as the operator reads "30 M"
    auto *cell = new QHBoxLayout;
    cell->setSpacing(6);
    cell->addWidget(ed);
    // An empty unit adds no label. The pointer is dereferenced, so the table needs an empty
    // string, not null, for a number without a unit.
    if (*info.unit) cell->addWidget(new QLabel(QString::fromUtf8(info.unit), tsSys));
    cell->addStretch(1);
    grid->addLayout(cell, row, 1, 1, 2);
    // The index is the SysSetNumber value; fill() and typed() rely on it to pair each box with its
    // number.
    m_numbers[static_cast<size_t>(i)] = ed;
  }
  ++row;
  cbbSoundAlarm = new QCheckBox(QStringLiteral("开启报警声音"), tsSys);
  cbbSoundAlarm->setObjectName(QStringLiteral("cbbSoundAlarm"));
  grid->addWidget(cbbSoundAlarm, row, 0, 1, 3);
  ++row;
  cbRestoreView = new QCheckBox(q(kRestoreViewCaption), tsSys);
  cbRestoreView->setObjectName(QStringLiteral("cbRestoreView"));
  grid->addWidget(cbRestoreView, row, 0, 1, 3);
  // The empty row and the empty column 3 take the spare space, so the controls stay together at
  // the top left when the dialog grows.
  grid->setRowStretch(row + 1, 1);
  grid->setColumnStretch(3, 1);
  pcSys->addWidget(tsSys);

  // The server page of the same control: never filled nor shown.
  auto *tsServer = new QWidget(pcSys);
  tsServer->setObjectName(QStringLiteral("tsServer"));
  auto *sl = new QVBoxLayout(tsServer);
  auto *edName = new QLineEdit(tsServer);
  edName->setObjectName(QStringLiteral("edName"));
  sl->addWidget(edName);
  auto *lvServer = new QTreeWidget(tsServer);
  lvServer->setObjectName(QStringLiteral("lvServer"));
  lvServer->setHeaderLabels({QStringLiteral("所在服务器"), QStringLiteral("名称"), QStringLiteral("IP")});
  sl->addWidget(lvServer);
  pcSys->addWidget(tsServer);
  pcSys->setCurrentWidget(tsSys);
  body->addWidget(pcSys, 1);
  root->addLayout(body, 1);
  resize(620, 400);
}

// Overwrites whatever is in the controls with the logic's values, so text that was typed and not
// applied is lost. apply() therefore calls it after a success and not after a refusal.
void TfrmSysSet::fill() {
  const SysSetForm f = m_logic->form();
  edCapDir->setText(q(f.capdir));
  for (int i = 0; i < kSysSetNumbers; ++i)
    m_numbers[static_cast<size_t>(i)]->setText(q(f.number(static_cast<SysSetNumber>(i))));
  cbbSoundAlarm->setChecked(f.alarmSound);
  cbRestoreView->setChecked(f.restoreView);
}

// The reverse of fill(): number() gives a reference, so the assignment writes into the form. The
// texts are passed on as typed, separators included, and parsing is the logic's work.
SysSetForm TfrmSysSet::typed() const {
  SysSetForm f;
  f.capdir = s(edCapDir->text());
  for (int i = 0; i < kSysSetNumbers; ++i)
    f.number(static_cast<SysSetNumber>(i)) = s(m_numbers[static_cast<size_t>(i)]->text());
  f.alarmSound = cbbSoundAlarm->isChecked();
  f.restoreView = cbRestoreView->isChecked();
  return f;
}

bool TfrmSysSet::apply() {
  // read afresh: the live page writes the same file at exit
  IniFile ini(m_deps.app->frundir, "Client.ini");
  SysSetError err;
  // All three destinations go to the logic in one call: the database (may be null), the
  // application's own settings and the ini file. A refusal comes back in err.
  if (!m_logic->apply(typed(), {m_deps.db, &m_deps.app->fclientinfo, &ini}, &err)) {
    // A refusal that names a control puts the focus there before the message is shown; an empty or
    // unknown name leaves the focus alone. The typed text stays for correction.
    if (!err.control.empty())
      if (auto *w = findChild<QWidget *>(q(err.control))) w->setFocus();
    if (m_deps.showError)
      m_deps.showError(this, q(err.text));
    else
      msgOk(this, appTitle(), q(err.text));
    return false;
  }
  fill();  // the numbers as stored, with their separators
  return true;
}

void TfrmSysSet::chooseCapDir() {
  const QString start = edCapDir->text();
  const QString dir = m_deps.chooseFolder
                          ? m_deps.chooseFolder(this, start)
                          : QFileDialog::getExistingDirectory(this, QStringLiteral("抓图保存路径"), start);
  // An empty answer means the chooser was cancelled and keeps the old path. Otherwise the path
  // gets one closing slash: "D:/cap" becomes "D:/cap/", while "D:/" stays as it is. The setting
  // changes when the form is applied, not here.
  if (!dir.isEmpty()) edCapDir->setText(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
}

// True means the dialog was shown, not that something was applied. The null test must come first
// because the rights check already reads the user table through app.
bool openSysSet(const SysSetDeps &deps, QWidget *parent) {
  if (!deps.app) return false;
  if (!checkAction(deps.app->userTable(), GuardedAction::systemSettings)) return false;
  TfrmSysSet dlg(deps, parent);
  dlg.exec();
  return true;
}

}  // namespace morvane
