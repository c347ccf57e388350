/*
 * Copies the camera table into a tree widget, lets the second column be edited, and saves it as
 * rows of device GUID, port and ID. Only leaf items carry a node pointer under kNodeRole, and
 * saving and importing use that to pass over group rows. One line editor serves all rows, with
 * feditnode naming the row it belongs to, so its text must be committed before the column is read.
 * The node pointers are borrowed and have to stay valid while the dialog is open.
 */
#include "devstate/tfrmcamid.h"

#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>

#include "core/gbk.h"
#include "core/guid.h"
#include "devstate/logic/alarmstore.h"
#include "widgets/msgbox.h"
#include "widgets/qttreesink.h"

namespace morvane {

namespace {
constexpr int kNodeRole = Qt::UserRole + 1;

// A device stands for its channel 0, as in the camera table; other kinds of node give null.
tNatDevPort *channelOf(const tJqNodebase *n) {
  if (!n) return nullptr;
  if (n->fnodetype == ndNatDevPort) return const_cast<tNatDevPort *>(static_cast<const tNatDevPort *>(n));
  if (n->fnodetype == ndNatNvsDev) return static_cast<const tNatNvsDev *>(n)->readportbyidx(0);
  return nullptr;
}
}  // namespace

std::string cameraIdOfRow(const tJqNodebase *node) {
  tNatDevPort *ch = channelOf(node);
  return ch ? ch->cameraId() : std::string();
}

TfrmCamID::TfrmCamID(const StateTable &cameras, std::string dbFile, QWidget *parent)
    : QDialog(parent), m_dbFile(std::move(dbFile)) {
  setObjectName(QStringLiteral("TfrmCamID"));
  setWindowTitle(QStringLiteral("摄像机ID编码"));
  resize(760, 560);
  auto *lay = new QVBoxLayout(this);
  auto *bar = new QToolBar(this);
  QAction *saveAct = bar->addAction(QStringLiteral("保存"));
  saveAct->setObjectName(QStringLiteral("btSave"));
  QAction *import = bar->addAction(QStringLiteral("从文件导入"));
  import->setObjectName(QStringLiteral("btImport"));
  lay->addWidget(bar);
  tvDev = new QTreeWidget(this);
  tvDev->setObjectName(QStringLiteral("tvDev"));
  tvDev->setHeaderLabels({QStringLiteral("对象"), QStringLiteral("摄像机ID")});
  tvDev->setUniformRowHeights(true);
  lay->addWidget(tvDev);
  // A child of the viewport, so that it shares the coordinates visualItemRect() returns in
  // startEdit().
  CamID = new QLineEdit(tvDev->viewport());
  CamID->setObjectName(QStringLiteral("CamID"));
  CamID->setMaxLength(20);
  CamID->hide();
  if (!m_dbFile.empty())
    for (const CamIdRow &r : loadCamIds(m_dbFile)) {
      char port[16];
      // Pads the port with zeros to six digits, so port 3 becomes "000003". copyRows() looks the
      // key up by the channel's cameraId(), so the two forms must agree.
      std::snprintf(port, sizeof port, "%.6d", r.port);
      m_stored[GUIDToString(r.device) + port] = r.id;
    }
  // Comes after m_stored is filled, because copyRows() reads the stored IDs from it.
  for (const auto &top : cameras.top()) copyRows(*top, nullptr);
  if (QTreeWidgetItem *first = tvDev->topLevelItem(0)) tvDev->expandRecursively(tvDev->indexFromItem(first));
  tvDev->header()->setStretchLastSection(false);
  tvDev->header()->resizeSection(0, 560);
  tvDev->header()->resizeSection(1, 160);
  // Mouse presses arrive at the viewport and not at the tree widget, so the filter goes there.
  tvDev->viewport()->installEventFilter(this);
  connect(tvDev, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem *item, int) { startEdit(item); });
  connect(CamID, &QLineEdit::returnPressed, this, [this] { commitEdit(); });
  connect(saveAct, &QAction::triggered, this, [this] {
    if (this->save()) msgOk(this, appTitle(), QStringLiteral("保存成功"));
  });
  connect(import, &QAction::triggered, this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("从文件导入"), QString(),
                                                   QStringLiteral("*.txt *.csv;;*"));
    if (f.isEmpty()) return;
    std::ifstream in(f.toStdString(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const QStringList unknown = importText(text);
    if (!unknown.isEmpty())
      msgOk(this, appTitle(),
            QStringLiteral("以下行没有导入:\n") + unknown.mid(0, 30).join(QLatin1Char('\n')));
  });
}

void TfrmCamID::copyRows(const StateRow &row, QTreeWidgetItem *parent) {
  auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvDev);
  item->setText(0, QString::fromStdString(row.text));
  item->setIcon(0, QtTreeSink::iconFor(row.image, row.node));
  if (!row.hasChildren()) {
    item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void *>(row.node)));
    const std::string id = cameraIdOfRow(row.node);
    auto it = m_stored.find(id);
    std::string shown;
    // A stored ID wins even when it is empty; the channel's own SIP ID is used only if nothing is
    // stored for the camera.
    if (it != m_stored.end())
      shown = it->second;
    else if (tNatDevPort *ch = channelOf(row.node))
      shown = fixedToUtf8(ch->fRDNatDevPort.fSipID);
    item->setText(1, QString::fromStdString(shown));
  }
  for (const auto &c : row.children) copyRows(*c, item);
}

void TfrmCamID::startEdit(QTreeWidgetItem *item) {
  if (!item || item->childCount() > 0) return;
  // feditnode is about to change, so an open edit must go into its old row first.
  if (CamID->isVisible()) commitEdit();
  feditnode = item;
  // Cuts the row's rectangle down to the ID column, so the editor covers just that cell.
  CamID->setGeometry(tvDev->visualItemRect(item).adjusted(tvDev->header()->sectionPosition(1), 0, 0, 0)
                         .intersected(QRect(tvDev->header()->sectionViewportPosition(1),
                                            tvDev->visualItemRect(item).top(),
                                            tvDev->header()->sectionSize(1),
                                            tvDev->visualItemRect(item).height())));
  CamID->setText(item->text(1));
  CamID->show();
  CamID->setFocus();
}

void TfrmCamID::commitEdit() {
  // Once the editor is hidden nothing is written, so calling this again does no harm.
  if (feditnode && CamID->isVisible() && CamID->text() != feditnode->text(1))
    feditnode->setText(1, CamID->text());
  CamID->hide();
}

bool TfrmCamID::eventFilter(QObject *watched, QEvent *event) {
  if (watched == tvDev->viewport() && event->type() == QEvent::MouseButtonPress &&
      CamID->isVisible())
    commitEdit();
  // The press is passed on after the commit, so the same click still selects a row.
  return QDialog::eventFilter(watched, event);
}

bool TfrmCamID::save() {
  // Takes in an edit that is still open; otherwise the loop below would read the old text.
  commitEdit();
  std::vector<CamIdRow> rows;
  for (QTreeWidgetItemIterator it(tvDev); *it; ++it) {
    auto *node = static_cast<tJqNodebase *>((*it)->data(0, kNodeRole).value<void *>());
    tNatDevPort *ch = channelOf(node);
    // Skips group rows, which have no node, and leaves without a channel or device.
    if (!ch || !ch->device()) continue;
    rows.push_back({ch->device()->fNatDevInfo.guid, ch->port(), (*it)->text(1).toStdString()});
  }
  std::string err;
  // Without a database file this fails before saveCamIds() is called, and the message then ends
  // without a reason.
  if (m_dbFile.empty() || !saveCamIds(m_dbFile, rows, &err)) {
    msgOk(this, appTitle(), QStringLiteral("保存失败: ") + QString::fromStdString(err));
    return false;
  }
  return true;
}

// Walks the tree from the top and returns the first match, though a camera may have more rows.
QTreeWidgetItem *TfrmCamID::itemOf(const std::string &cameraId) const {
  for (QTreeWidgetItemIterator it(tvDev); *it; ++it) {
    auto *node = static_cast<tJqNodebase *>((*it)->data(0, kNodeRole).value<void *>());
    if (node && cameraIdOfRow(node) == cameraId) return *it;
  }
  return nullptr;
}

// Changes only the texts in the tree; nothing reaches the database until save(). The result lists
// the unreadable lines first, then the pairs whose camera is not in the tree, written again as
// "camera,ID".
QStringList TfrmCamID::importText(const std::string &text) {
  CamIdImport imp = parseCamIdFile(text);
  QStringList unknown;
  for (const std::string &l : imp.badLines) unknown << QString::fromStdString(l);
  for (auto &[cam, id] : imp.pairs) {
    QTreeWidgetItem *item = itemOf(cam);
    if (!item) {
      unknown << QString::fromStdString(cam + "," + id);
      continue;
    }
    // a camera may show in a cell and under its device: every row of it
    for (QTreeWidgetItemIterator it(tvDev); *it; ++it) {
      auto *node = static_cast<tJqNodebase *>((*it)->data(0, kNodeRole).value<void *>());
      if (node && cameraIdOfRow(node) == cam) (*it)->setText(1, QString::fromStdString(id));
    }
  }
  return unknown;
}

}  // namespace morvane
