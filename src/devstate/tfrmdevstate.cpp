/*
 * Builds the live-state page, with the alarm list above the computers on the left and tabs for
 * cameras, inputs and outputs on the right. The constructor makes the views and menus without
 * models, and attach() gives them their models once the page has a monitor. A context menu is
 * updated for the selected row just before it opens, and a chosen item goes to the page together
 * with the row selected at that moment. Alarms are acknowledged by entry id.
 */
#include "devstate/tfrmdevstate.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "devstate/devstatepage.h"
#include "widgets/tfrmtext.h"

namespace morvane {

namespace {

QTreeView *tableView(QWidget *parent, const char *name) {
  auto *v = new QTreeView(parent);
  v->setObjectName(QString::fromLatin1(name));
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setUniformRowHeights(true);  // 10,000 rows lay out without measuring each
  // Makes the view emit customContextMenuRequested, which buildMenu() relies on to open the menu.
  v->setContextMenuPolicy(Qt::CustomContextMenu);
  v->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #2a3442; "
                                  "border-bottom: 1px solid #2a3442; }"));
  return v;
}

}  // namespace

TfrmDevState::TfrmDevState(DevStatePage &page, QWidget *parent) : QWidget(parent), m_page(page) {
  setObjectName(QStringLiteral("TfrmDevState"));
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, this);
  auto *left = new QSplitter(Qt::Vertical, split);
  lvAlarmInfo = new QTableView(left);
  lvAlarmInfo->setObjectName(QStringLiteral("lvAlarmInfo"));
  lvAlarmInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvAlarmInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvAlarmInfo->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvAlarmInfo->setContextMenuPolicy(Qt::CustomContextMenu);
  lvAlarmInfo->setShowGrid(true);
  lvAlarmInfo->verticalHeader()->hide();
  lvAlarmInfo->verticalHeader()->setDefaultSectionSize(22);
  lvAlarmInfo->horizontalHeader()->setStretchLastSection(true);
  tvComputure = tableView(left, "tvComputure");
  left->addWidget(lvAlarmInfo);
  left->addWidget(tvComputure);
  left->setSizes({300, 300});
  pcState = new QTabWidget(split);
  pcState->setObjectName(QStringLiteral("pcState"));
  tvCamrea = tableView(pcState, "tvCamrea");
  tvSensior = tableView(pcState, "tvSensior");
  tvSensorOut = tableView(pcState, "tvSensorOut");
  pcState->addTab(tvCamrea, QStringLiteral("摄像机"));
  pcState->addTab(tvSensior, QStringLiteral("报警输入"));
  pcState->addTab(tvSensorOut, QStringLiteral("报警输出"));
  split->addWidget(left);
  split->addWidget(pcState);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  lay->addWidget(split);

  pmCamrea = buildMenu(tvCamrea, "pmCamrea", 1, false);
  // Group 2 holds the items of both the input and the output menu; the last argument picks which
  // half is taken.
  pmSensior = buildMenu(tvSensior, "pmSensior", 2, true);
  pmSendiorOut = buildMenu(tvSensorOut, "pmSendiorOut", 2, false);
  pmAlarm = new QMenu(this);
  pmAlarm->setObjectName(QStringLiteral("pmAlarm"));
  QAction *ack = pmAlarm->addAction(QStringLiteral("确认报警"));
  ack->setObjectName(QStringLiteral("nAlarmAck"));
  connect(ack, &QAction::triggered, this, [this] {
    Tfrmtext dlg(this);
    dlg.setWindowTitle(QStringLiteral("确认报警"));
    dlg.Edit1->setMaxLength(100);
    dlg.Edit1->setPlaceholderText(QStringLiteral("备注（可不填）"));
    // The selection is read only after the dialog is accepted, so the rows selected at that point
    // count. Cancelling acknowledges nothing.
    if (dlg.exec() == QDialog::Accepted) acknowledgeSelected(dlg.Edit1->text());
  });
  // Scroll areas report this position in viewport coordinates, so it is mapped from the viewport
  // and not from the view, whose header would shift it.
  connect(lvAlarmInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    pmAlarm->popup(lvAlarmInfo->viewport()->mapToGlobal(p));
  });
}

QMenu *TfrmDevState::buildMenu(QTreeView *view, const char *name, int group, bool inputs) {
  auto *menu = new QMenu(this);
  menu->setObjectName(QString::fromLatin1(name));
  for (const MenuItemInfo &i : menuItems()) {
    if (i.group != group) continue;
    // Relies on the input items standing together in the enum from nSensorDevSet to nsensorDis. An
    // item added between them counts as an input item.
    const bool inputItem = i.item >= MenuItem::nSensorDevSet && i.item <= MenuItem::nsensorDis;
    if (group == 2 && inputItem != inputs) continue;
    // separators where the designer put them
    if (i.item == MenuItem::ncamCapAll || i.item == MenuItem::ncamMotionAll)
      menu->addSeparator();
    QAction *a = menu->addAction(QString::fromUtf8(i.caption));
    a->setObjectName(QString::fromLatin1(i.name));
    // Holds one action per item, so an item may appear in one menu only; a second action would
    // replace the first here and updateMenu() would no longer reach the first.
    m_actions[i.item] = a;
    // Copied so that the handler keeps the value and not the loop's reference.
    const MenuItem item = i.item;
    connect(a, &QAction::triggered, this,
            [this, view, item] { m_page.runMenuItem(item, selectedRow(view)); });
  }
  m_menus[view] = menu;
  connect(menu, &QMenu::aboutToShow, this, [this, view] { updateMenu(view); });
  connect(view, &QWidget::customContextMenuRequested, this,
          [menu, view](const QPoint &p) { menu->popup(view->viewport()->mapToGlobal(p)); });
  return menu;
}

void TfrmDevState::attach() {
  // Without a monitor this does nothing and can be tried again later. After a success it returns
  // at once, which keeps the rowsInserted handler from being connected twice.
  if (m_attached || !m_page.monitor()) return;
  m_attached = true;
  const StateTables &t = m_page.monitor()->tables();
  const std::pair<QTreeView *, const StateTable *> views[] = {
      {tvComputure, &t.computers}, {tvCamrea, &t.cameras}, {tvSensior, &t.inputs},
      {tvSensorOut, &t.outputs}};
  for (auto [view, table] : views) {
    StateTreeModel *m = m_page.model(*table);
    view->setModel(m);
    view->header()->resizeSection(0, 240);
    // Expands only the first top row with all below it; an empty table has no such index.
    if (m->rowCount() > 0) view->expandRecursively(m->index(0, 0));
  }
  lvAlarmInfo->setModel(m_page.alarmModel());
  const int widths[] = {60, 140, 260, 160, 70, 140, 120};
  for (int c = 0; c < 7; ++c) lvAlarmInfo->horizontalHeader()->resizeSection(c, widths[c]);
  // the newest entry stays in view while the operator has not scrolled away from it
  connect(m_page.alarmModel(), &QAbstractItemModel::rowsInserted, this, [this] {
    // With a maximum of 100, a bar at 75 follows the new entry and one at 60 stays where it is.
    // The margin leaves room for the rows just added.
    if (auto *bar = lvAlarmInfo->verticalScrollBar(); bar->value() >= bar->maximum() - 30)
      lvAlarmInfo->scrollToBottom();
  });
}

// Prefers the first selected row and falls back to the current index. The result is null before
// attach() has set a model, or when neither exists.
const StateRow *TfrmDevState::selectedRow(QTreeView *view) const {
  auto *m = qobject_cast<StateTreeModel *>(view->model());
  if (!m) return nullptr;
  const QModelIndexList sel = view->selectionModel() ? view->selectionModel()->selectedRows()
                                                     : QModelIndexList();
  if (!sel.isEmpty()) return m->rowAt(sel.first());
  return m->rowAt(view->currentIndex());
}

void TfrmDevState::updateMenu(QTreeView *view) {
  const StateRow *row = selectedRow(view);
  for (auto &[item, action] : m_actions)
    if (m_menus[view]->actions().contains(action)) action->setEnabled(menuItemEnabled(item, row));
}

void TfrmDevState::acknowledgeSelected(const QString &note) {
  auto *m = m_page.alarmModel();
  if (!m || !lvAlarmInfo->selectionModel()) return;
  // Ids are collected because row numbers shift when the oldest entries are dropped, while an id
  // stays with its entry.
  std::vector<uint64_t> ids;
  for (const QModelIndex &i : lvAlarmInfo->selectionModel()->selectedRows())
    if (const AlarmEntry *e = m->entryAt(i.row())) ids.push_back(e->id);
  m_page.acknowledge(ids, note.toStdString());
}

}  // namespace morvane
