// The wall window's scene lists ("电视墙输出预案" and "电视墙场景") and the scene sequence.

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include "core/gbk.h"
#include "tvwall/tfrmtvwall.h"
#include "tvwall/wallicons.h"
#include "widgets/msgbox.h"
#include "widgets/tfrmtext.h"
#include "widgets/theme.h"

namespace morvane {
namespace {

// The one-line name dialog; the name typed, or nullopt on cancel or an empty name.
std::optional<QString> askName(QWidget *parent, const QString &title) {
  Tfrmtext dlg(parent);
  dlg.setWindowTitle(title);
  // The limit here counts characters, while the save methods refuse a name by its GBK bytes. 26
  // Chinese characters pass this field but make 52 bytes, so sceneNameGbk still has to check the
  // result.
  dlg.Edit1->setMaxLength(50);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  const QString name = dlg.Edit1->text().trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

}  // namespace

// Needs both scene trees to exist already, because it connects to their signals. The handlers use
// a tree row directly as an index into m_tvScenes.rows(), which holds as long as showTvScenes
// rebuilds the tree in model order.
void TfrmTVWall::buildSceneLists() {
  pmScene = new QMenu(this);
  pmScene->setObjectName(QStringLiteral("pmScene"));
  QAction *del = pmScene->addAction(QStringLiteral("删除"));
  del->setObjectName(QStringLiteral("N5"));
  QAction *def = pmScene->addAction(QStringLiteral("设置为默认"));
  def->setObjectName(QStringLiteral("N6"));
  tvSceneWall->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tvSceneWall, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmScene->popup(tvSceneWall->viewport()->mapToGlobal(p)); });
  connect(del, &QAction::triggered, this, [this] {
    // With no current item the index is -1, and the action does nothing.
    const int row = tvSceneWall->indexOfTopLevelItem(tvSceneWall->currentItem());
    if (row < 0 || row >= static_cast<int>(m_tvScenes.rows().size())) return;
    // Only the command goes out here; the row stays until DeleteTVSence is called with its id.
    send(wallcmd::scenesDel(m_tvScenes.rows()[static_cast<size_t>(row)].id));
  });
  connect(def, &QAction::triggered, this, [this] {
    const int row = tvSceneWall->indexOfTopLevelItem(tvSceneWall->currentItem());
    if (row < 0) return;
    // The default is set in the local list without a wall command; the redraw moves the mark and
    // hands the new default to the sequence.
    m_tvScenes.setDefault(row);
    showTvScenes();
  });
  connect(tvSceneWall, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *it) {
    const int row = tvSceneWall->indexOfTopLevelItem(it);
    if (row >= 0 && row < static_cast<int>(m_tvScenes.rows().size()))
      send(wallcmd::scenesDo(m_tvScenes.rows()[static_cast<size_t>(row)].id));
  });
  // Fires on a change of an item's text or icon as well as its tick, so code that fills the tree
  // has to block the signals first.
  connect(tvSceneWall, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *it) {
    const int row = tvSceneWall->indexOfTopLevelItem(it);
    m_tvScenes.setChecked(row, it->checkState(0) == Qt::Checked);
    syncSequenceRows();
  });
  connect(TVWallScenseList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *it) {
    const int row = TVWallScenseList->indexOfTopLevelItem(it);
    if (row >= 0) send(wallcmd::wallScenesDo(row));
  });
}

void TfrmTVWall::showTvScenes() {
  // Without the block, setCheckState and the other setters would run the itemChanged handler on
  // half-built rows, writing back into m_tvScenes and resyncing the sequence each time.
  const QSignalBlocker block(tvSceneWall);
  // Taken before clear() deletes the items. The selection is kept by position, not by scene: with
  // row 2 current, deleting row 2 of 5 selects the scene that moved up into its place.
  const int current = tvSceneWall->indexOfTopLevelItem(tvSceneWall->currentItem());
  tvSceneWall->clear();
  static const QIcon mark = wallIcon(QStringLiteral("scene-default"));
  for (const TvSceneRow &r : m_tvScenes.rows()) {
    auto *it = new QTreeWidgetItem(tvSceneWall);
    it->setText(0, QString::fromStdString(r.name));
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(0, r.checked ? Qt::Checked : Qt::Unchecked);
    if (r.isDefault) it->setIcon(0, mark);
    it->setData(0, Qt::UserRole, r.id);
  }
  if (current >= 0 && current < tvSceneWall->topLevelItemCount())
    tvSceneWall->setCurrentItem(tvSceneWall->topLevelItem(current));
  // The tree's signals are still blocked here, so the sequence has to be told directly.
  syncSequenceRows();
}

void TfrmTVWall::showWallScenes() {
  for (size_t i = 0; i < m_wallScenes.rows().size(); ++i) {
    const WallSceneRow &r = m_wallScenes.rows()[i];
    QTreeWidgetItem *it = static_cast<int>(i) < TVWallScenseList->topLevelItemCount()
                              ? TVWallScenseList->topLevelItem(static_cast<int>(i))
                              : new QTreeWidgetItem(TVWallScenseList);
    it->setText(0, QString::fromStdString(r.caption));
    it->setText(1, QString::fromStdString(r.name));
  }
  fitIdColumn();
}

void TfrmTVWall::InitTVSences(const uint8_t *records, size_t count) {
  m_tvScenes.InitTVSences(records, count);
  showTvScenes();
}
void TfrmTVWall::UpdateTVSence(const wallrec::tRDScense &scene) {
  m_tvScenes.UpdateTVSence(scene);
  showTvScenes();
}
void TfrmTVWall::DeleteTVSence(int32_t id) {
  m_tvScenes.DeleteTVSence(id);
  showTvScenes();
}
void TfrmTVWall::InitTVWallSences(const uint8_t *records, size_t count) {
  m_wallScenes.InitTVWallSences(records, count);
  showWallScenes();
}
void TfrmTVWall::UpdateTVWallSence(const wallrec::tTVWALLScense &rec) {
  m_wallScenes.UpdateTVWallSence(rec);
  showWallScenes();
}

// Hands over the whole list, unticked rows included, with the default's id. m_sequence must have
// been created before the first call.
void TfrmTVWall::syncSequenceRows() {
  std::vector<std::pair<int32_t, bool>> rows;
  for (const TvSceneRow &r : m_tvScenes.rows()) rows.emplace_back(r.id, r.checked);
  m_sequence->setRows(std::move(rows), m_tvScenes.fDefaultScense);
}

void TfrmTVWall::askSaveTvScene() {
  if (!NatDecode) return;
  if (auto name = askName(this, QStringLiteral("请输入保存预案名称"))) saveTvScene(*name);
}

void TfrmTVWall::saveTvScene(const QString &name) {
  // Checked again after askSaveTvScene, since this method can be called without the dialog, and
  // the dialog runs its own event loop while open.
  if (!NatDecode) return;
  auto gbk = sceneNameGbk(name.toStdString());
  if (!gbk) {
    msgOk(this, QStringLiteral("提示"), QStringLiteral("名称不能超过50个字节"));
    return;
  }
  send(wallcmd::scenesSave(*gbk, sceneSaveDetails(snapshotOf(*NatDecode))));
}

void TfrmTVWall::askSaveWallScene() {
  if (!NatDecode) return;
  // A wall scene is saved into an existing slot, so a row must be chosen before the name is asked.
  if (!TVWallScenseList->currentItem()) {
    msgOk(this, QStringLiteral("提示"), QStringLiteral("请选择要保存的场景号"));
    return;
  }
  if (auto name = askName(this, QStringLiteral("请输入保存场景名称"))) saveWallScene(*name);
}

void TfrmTVWall::saveWallScene(const QString &name) {
  QTreeWidgetItem *it = TVWallScenseList->currentItem();
  if (!NatDecode || !it) return;
  auto gbk = sceneNameGbk(name.toStdString());
  if (!gbk) {
    msgOk(this, QStringLiteral("提示"), QStringLiteral("名称不能超过50个字节"));
    return;
  }
  bool ok = false;
  // The slot number comes from the caption column; if that text is not an integer, nothing is
  // sent.
  const int slot = it->text(0).toInt(&ok);
  if (ok) send(wallcmd::wallScenesSave(slot, *gbk));
}

void TfrmTVWall::setSequence(bool on) {
  fturn = on;
  btSceneSave->setEnabled(!on);
  btSceneTurn->setChecked(on);
  btSceneTurn->setIcon(wallIcon(on ? QStringLiteral("tour-on") : QStringLiteral("tour")));
  if (!on) {
    m_sequence->stop();
    return;
  }
  SceneSequence::Timing t;
  if (m_deps.sequenceTiming) {
    t = *m_deps.sequenceTiming;
  } else if (m_deps.app) {
    // An interval of 0 or less in the settings becomes 1 second; the other timings keep their
    // defaults.
    t.interval = std::chrono::seconds(std::max<int>(1, m_deps.app->fclientinfo.fTrunInterval));
  }
  // The rows go in before the start, so that the sequence begins with the current ticks and
  // default.
  syncSequenceRows();
  m_sequence->start(t);
}

}  // namespace morvane
