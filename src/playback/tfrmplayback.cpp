/*
 * Builds the playback page on first request and carries a recording search from the picked camera
 * to the file list, the time line and the downloads. A camera gets a row, which is also its video
 * window's number; query() sends the search with that row and the page's message handle. Answers
 * arrive in onMessage(), whose handlers fill m_files, lvFile and the axis segments. m_files and
 * lvFile run in parallel, index for index, while segments refer to files by id. The download
 * commands turn stored files into tasks for the session's download manager.
 */
#include "playback/tfrmplayback.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "core/app.h"
#include "core/gbk.h"
#include "core/logsink.h"
#include "core/oletime.h"
#include "media/ui/tvideoplay.h"
#include "model/dispatch.h"
#include "model/nodes.h"
#include "playback/playbackicons.h"
#include "playback/playbackservices.h"
#include "playback/tfrmjqdownload.h"
#include "playback/tfrmplaydown.h"
#include "playback/ttimeaxis.h"
#include "widgets/qtmessagetarget.h"
#include "widgets/statuspanels.h"

namespace morvane {

const PageInfo TfrmPlayBack::kInfo{"tabPlay", "历史回放", "imgNatPlay", "playback", GuardedAction::playbackPage};

namespace {
// Holds a tNatNvsDev pointer on device items and a tNatDevPort pointer on channel items, both as
// void *. The kind role must therefore be checked before the cast; server items leave it unset.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;  // 0 server, 1 device, 2 channel

double oleOf(const QDate &d, const QTime &t) {
  return oleFromLocal(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}
}  // namespace

TfrmPlayBack::TfrmPlayBack(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmPlayBack"));
  setWindowTitle(QStringLiteral("多媒体中心"));
}

TfrmPlayBack::~TfrmPlayBack() {
  // The handle is withdrawn only while it is still this page's own, so one published since by
  // another page stays. The grid reference below is treated the same way.
  if (m_app && m_target && m_app->fPlayform.load() == m_target->handle()) m_app->fPlayform = kNoHandle;
  setFull(FullMode::None);  // the grid comes home to be freed with us
  writeDump();
  if (m_play && playbackGrid() == m_play->VideoPanel()) setPlaybackGrid(nullptr);
  if (m_play) m_play->stopAllPlay();
}

QWidget *TfrmPlayBack::widget(QWidget *tab) {
  // Built on the first call only; later calls return the same page and do not move it to another
  // tab. Before the playback services start, s.app is null and gApp stands in, and a null model
  // leaves the tree empty.
  if (!m_built) {
    setParent(tab);
    const PlaybackServices &s = playbackServices();
    build(s.app ? s.app : gApp, s.model);
  }
  return this;
}

MsgHandle TfrmPlayBack::handle() const { return m_target ? m_target->handle() : kNoHandle; }

void TfrmPlayBack::build(tApp *app, tDeviceMan *model) {
  if (m_built) return;
  m_built = true;
  m_app = app;
  m_model = model;
  m_target = new QtMessageTarget(this, [this](uint32_t msg, uintptr_t w, intptr_t l) { onMessage(msg, w, l); });
  if (m_app) m_app->fPlayform = m_target->handle();
  if (m_app && !saveFtPicture(m_app->frundir)) AddLogText("cannot write ft.BMP into " + m_app->frundir);
  buildLayout();
  buildTree();
  setButtons(6);
  startDump();
  // Runs once control is back in the event loop, after the build has returned. With this page as
  // the context object, the call is dropped if the page is destroyed first.
  QTimer::singleShot(0, this, [this] { applyHooks(); });
}

void TfrmPlayBack::buildLayout() {
  auto *root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto *split = new QSplitter(Qt::Horizontal, this);
  root->addWidget(split);

  auto *left = new QWidget(split);
  left->setMinimumWidth(300);
  auto *ll = new QVBoxLayout(left);
  ll->setContentsMargins(4, 4, 4, 4);
  SearchTextEdit = new QLineEdit(left);
  SearchTextEdit->setObjectName(QStringLiteral("SearchTextEdit"));
  SearchTextEdit->setPlaceholderText(QStringLiteral("搜索..."));
  ll->addWidget(SearchTextEdit);
  // A changed text starts the next search from the top of the tree again.
  connect(SearchTextEdit, &QLineEdit::textChanged, this, [this] { fcursearchIndex = 0; });
  // Each Enter goes to the next match in tree order, because the position after the hit is
  // remembered. With matches at items 3 and 7, the first Enter selects 3 and stores 4, and the
  // second selects 7 and stores 8. The third finds nothing, keeps the selection and resets to 0,
  // so the fourth selects 3 again.
  connect(SearchTextEdit, &QLineEdit::returnPressed, this, [this] {
    const QString t = SearchTextEdit->text();
    if (t.isEmpty()) return;
    QList<QTreeWidgetItem *> all;
    for (QTreeWidgetItemIterator it(tvPlayDev); *it; ++it) all.push_back(*it);
    for (int i = fcursearchIndex; i < all.size(); ++i) {
      if (all[i]->text(0).contains(t)) {
        tvPlayDev->setCurrentItem(all[i]);
        fcursearchIndex = i + 1;
        return;
      }
    }
    fcursearchIndex = 0;
  });
  tvPlayDev = new QTreeWidget(left);
  tvPlayDev->setObjectName(QStringLiteral("tvPlayDev"));
  tvPlayDev->setHeaderHidden(true);
  ll->addWidget(tvPlayDev, 3);
  connect(tvPlayDev, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *it) {
    if (it->data(0, kKindRole).toInt() == 2) pickCamera(static_cast<tNatDevPort *>(it->data(0, kNodeRole).value<void *>()));
  });

  // Makes one date and time line and hands the two editors back through the reference parameters,
  // so the same code fills both the begin and the end members.
  auto addRange = [&](const QString &label, QDateEdit *&d, QTimeEdit *&t, const char *dn, const char *tn) {
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(label, left));
    d = new QDateEdit(QDate::currentDate(), left);
    d->setObjectName(QString::fromLatin1(dn));
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setCalendarPopup(true);
    t = new QTimeEdit(left);
    t->setObjectName(QString::fromLatin1(tn));
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    row->addWidget(d, 1);
    row->addWidget(t, 1);
    ll->addLayout(row);
  };
  addRange(QStringLiteral("开始"), dtBegin, dtBeginT, "dtBegin", "dtBeginT");
  addRange(QStringLiteral("结束"), dtEnd, dtEndT, "dtEnd", "dtEndT");
  // The page opens with the range from midnight today to the present moment; the end stays at that
  // moment until it is edited or set.
  dtBeginT->setTime(QTime(0, 0, 0));
  dtEndT->setTime(QTime::currentTime());

  lvFile = new QTreeWidget(left);
  lvFile->setObjectName(QStringLiteral("lvFile"));
  lvFile->setRootIsDecorated(false);
  lvFile->setHeaderLabels({QStringLiteral("摄像机"), QStringLiteral("起始时间"), QStringLiteral("结束时间"),
                           QStringLiteral("文件名"), QStringLiteral("文件大小(M)"), QStringLiteral("总帧数")});
  lvFile->setContextMenuPolicy(Qt::CustomContextMenu);
  ll->addWidget(lvFile, 2);
  m_fileMenu = new QMenu(this);
  QAction *n3 = m_fileMenu->addAction(QStringLiteral("下载"));
  n3->setObjectName(QStringLiteral("N3"));
  connect(n3, &QAction::triggered, this, [this] { downloadFile(); });
  connect(lvFile, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { m_fileMenu->popup(lvFile->viewport()->mapToGlobal(p)); });
  auto *btnDownByTime = new QPushButton(QStringLiteral("下载所有文件"), left);
  btnDownByTime->setObjectName(QStringLiteral("btnDownByTime"));
  connect(btnDownByTime, &QPushButton::clicked, this, [this] { downloadAll(); });
  ll->addWidget(btnDownByTime);

  auto *right = new QWidget(split);
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(0);
  pLMainPlay = new QWidget(right);
  pLMainPlay->setObjectName(QStringLiteral("pLMainPlay"));
  rl->addWidget(pLMainPlay, 1);
  m_play = new tVideoPlay(pLMainPlay);
  m_play->VideoPanel()->setkeycolor(Qt::black);
  m_play->VideoPanel()->SethasChaild(true);
  // the grid starts with the settings' playback window count
  const int playNum = m_app ? m_app->fclientinfo.fPlayNum : 0;
  // A setting of 0 or less gives 4 windows and one above 16 gives 16, since the rows of the time
  // line also end at 16.
  m_play->VideoPanel()->setnVideo(playNum > 0 ? std::min(playNum, 16) : 4);
  if (m_app) m_play->setNatBufSize(m_app->fclientinfo.fNatBufSize);
  // a stream opened ahead keeps a connection worker until its first frame is in, or for good
  // when its server does not pause it: a quarter of them at most, so the streams that must
  // reach their end always have workers left
  if (m_app) m_play->setAheadBudget(m_app->f_nThreads / 4);
  m_play->VideoPanel()->setPreviewselectBack([this](int w) { showStatus(w); });
  m_gridRight = right;
  setPlaybackGrid(m_play->VideoPanel());
  buildGridMenu();

  plPlaytool = new QWidget(right);
  plPlaytool->setObjectName(QStringLiteral("plPlaytool"));
  auto *tl = new QHBoxLayout(plPlaytool);
  tl->setContentsMargins(4, 2, 4, 2);
  // The tag doubles as the button's index in m_tools, and the connections below use those indices.
  // Entries may change places in the table, but a changed tag moves the button to another action.
  // An entry without an icon shows its text alone.
  struct Tool {
    const char *name, *caption, *icon;
    int tag;
    bool visible;
  } tools[] = {{"tbScrren", "屏幕", "screen", 0, true},   {"tbTurn", "轮视", nullptr, 1, false},
               {"tbCapture", "抓图", "capture", 2, true}, {"tbFull", "全屏", "full", 3, true},
               {"tbSound", "声音", "sound-off", 4, true}, {"tbPlay", "播放", "play", 5, true},
               {"tbStop", "停止", "stop", 6, true},       {"tbPause", "暂停", "pause", 7, true},
               {"tbSpeed", "加速", "speed", 8, true},     {"tbFrame", "单帧", "frame", 9, true},
               {"tbSpeedDec", "减速", "speed-dec", 10, true}};
  for (const Tool &t : tools) {
    auto *b = new QToolButton(plPlaytool);
    b->setObjectName(QString::fromLatin1(t.name));
    b->setText(QString::fromUtf8(t.caption));
    b->setProperty("tag", t.tag);
    b->setVisible(t.visible);
    b->setMinimumWidth(56);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (t.icon) setPressedPictures(b, QString::fromLatin1(t.icon));
    tl->addWidget(b);
    m_tools[static_cast<size_t>(t.tag)] = b;
  }
  // "全屏" keeps the check mark it shares with the grid menu's item
  m_tools[3]->setCheckable(true);
  m_tools[4]->setToolTip(QStringLiteral("打开或关闭播放声音"));
  showSound();
  tl->addStretch(1);
  rl->addWidget(plPlaytool);
  auto *layoutMenu = new QMenu(this);
  for (int n : {1, 4, 6, 8, 9, 10, 13, 16}) {
    QAction *a = layoutMenu->addAction(QStringLiteral("%1画面").arg(n));
    a->setVisible(!m_app || n <= std::max<int>(m_app->fndiv, 16) || n <= m_app->fndiv);
    connect(a, &QAction::triggered, this, [this, n] { m_play->VideoPanel()->setnVideo(n); });
  }
  connect(m_tools[0], &QToolButton::clicked, this, [this, layoutMenu] { layoutMenu->popup(QCursor::pos()); });
  connect(m_tools[2], &QToolButton::clicked, this, [this] { m_play->sinpic(); });
  connect(m_tools[3], &QToolButton::clicked, this, [this] { setFull(m_full == FullMode::None ? FullMode::Form : FullMode::None); });
  connect(m_tools[4], &QToolButton::clicked, this, [this] {
    // Sound belongs to one window at a time: the click turns it on for the current window, or off
    // when that window already has it. If window 2 sounds and window 0 is current, the click asks
    // for sound on, and a second click asks for it off.
    m_play->DVPlaysound(m_play->soundport() != m_play->VideoPanel()->cur());
    showSound();
  });
  connect(m_tools[5], &QToolButton::clicked, this, [this] { play(); });
  connect(m_tools[6], &QToolButton::clicked, this, [this] { stopPlay(); });
  connect(m_tools[7], &QToolButton::clicked, this, [this] { pause(); });
  connect(m_tools[8], &QToolButton::clicked, this, [this] { faster(); });
  connect(m_tools[9], &QToolButton::clicked, this, [this] { step(); });
  connect(m_tools[10], &QToolButton::clicked, this, [this] { slower(); });

  mTimeAxis = new TTimeAxis(right);
  rl->addWidget(mTimeAxis);
  // The axis reports drags and closed rows through these callbacks; they capture this page, which
  // owns the axis through the widget tree.
  mTimeAxis->OnDraging = [this](double t, double, double) { dragTo(t); };
  mTimeAxis->OnClosedVideo = [this](int i, bool requery) { closeRow(i, requery); };
  mTimeAxis->OnClearPort = [this](int i, bool) { clearPort(i); };
  split->setStretchFactor(1, 1);
}

// Fills the tree from the device model. A node of type ndNatNvsnode holds further servers and is
// walked recursively; any other is taken as a tNatNvs with devices, so fnodetype decides which
// cast is valid. Items keep plain pointers into the model, so the tree must be rebuilt before
// nodes it shows are freed.
void TfrmPlayBack::buildTree() {
  tvPlayDev->clear();
  if (!m_model) return;
  std::function<void(tNatNvsNodebase &, QTreeWidgetItem *)> addServer = [&](tNatNvsNodebase &srv, QTreeWidgetItem *parent) {
    auto *si = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvPlayDev);
    si->setText(0, QString::fromStdString(gbkToUtf8(fixedText(srv.fNatLogin.DevName))));
    si->setData(0, kKindRole, 0);
    if (srv.fnodetype == ndNatNvsnode) {
      for (auto &c : static_cast<tNatNvsNode &>(srv).fNatNvsLs) addServer(*c, si);
      return;
    }
    for (auto &dev : static_cast<tNatNvs &>(srv).fNatNvsDevls) {
      auto *di = new QTreeWidgetItem(si);
      di->setText(0, QString::fromStdString(dev->name()));
      di->setData(0, kKindRole, 1);
      di->setData(0, kNodeRole, QVariant::fromValue<void *>(dev.get()));
      for (auto &ch : dev->fportls) {
        auto *ci = new QTreeWidgetItem(di);
        std::string n = ch->name();
        // Ports count from 0 and labels from 1, so an unnamed channel on port 0 is shown as
        // "camera 1".
        if (n.empty()) n = "camera " + std::to_string(ch->port() + 1);
        ci->setText(0, QString::fromStdString(n));
        ci->setData(0, kKindRole, 2);
        ci->setData(0, kNodeRole, QVariant::fromValue<void *>(ch.get()));
      }
    }
  };
  for (auto &srv : m_model->fNatNvsLs) addServer(*srv, nullptr);
  tvPlayDev->expandToDepth(0);
  setTreeChecks();
}

void TfrmPlayBack::loadTreeIfEmpty() {
  // A tree that already has a server is left alone, which keeps the operator's selection and
  // opened branches.
  if (tvPlayDev->topLevelItemCount() == 0) buildTree();
}

std::vector<tNatDevPort *> TfrmPlayBack::cameras() const {
  std::vector<tNatDevPort *> out;
  for (QTreeWidgetItemIterator it(tvPlayDev); *it; ++it)
    if ((*it)->data(0, kKindRole).toInt() == 2) out.push_back(static_cast<tNatDevPort *>((*it)->data(0, kNodeRole).value<void *>()));
  return out;
}

double TfrmPlayBack::rangeFrom() const { return oleOf(dtBegin->date(), dtBeginT->time()); }
double TfrmPlayBack::rangeTo() const { return oleOf(dtEnd->date(), dtEndT->time()); }

// The editors hold whole seconds, so rangeFrom() and rangeTo() may differ from the given times by
// the fraction of a second.
void TfrmPlayBack::setRange(double from, double to) {
  const OleParts a = oleToParts(from), b = oleToParts(to);
  dtBegin->setDate(QDate(a.year, a.month, a.day));
  dtBeginT->setTime(QTime(a.hour, a.minute, a.second));
  dtEnd->setDate(QDate(b.year, b.month, b.day));
  dtEndT->setTime(QTime(b.hour, b.minute, b.second));
}

// Gives the camera a row and starts its search. A camera that already has a row keeps it and is
// searched again there, so one camera does not take up two windows. False means a null camera or
// no free row; a search that could not be sent still returns true.
bool TfrmPlayBack::pickCamera(tNatDevPort *ch) {
  if (!ch) return false;
  mTimeAxis->ClearNotUsedList();
  int row = mTimeAxis->Getport(ch);
  if (row < 0) {
    // the current window when it is free, else the first free one of the layout; a row mapped
    // to another camera is not free even before its answer came
    auto freeRow = [&](int w) { return w >= 0 && w < 16 && !m_play->playing(w) && !mTimeAxis->mVidoelistmap.count(w); };
    const int cur = m_play->VideoPanel()->cur();
    row = freeRow(cur) ? cur : -1;
    // For example, with 4 windows, window 2 current but playing and window 0 mapped to another
    // camera, the loop takes window 1 if that is free.
    for (int w = 0; row < 0 && w < std::min(16, m_play->VideoPanel()->nVideo()); ++w)
      if (freeRow(w)) row = w;
    if (row < 0) return false;
    mTimeAxis->mVidoelistmap[row] = ch;
  }
  m_rowCamera[static_cast<size_t>(row)] = ch;
  query(row, ch);
  return true;
}

// Sends the search for one row. The row number travels in the command and comes back with the
// answer, which is how an answer finds its row when several searches are under way.
void TfrmPlayBack::query(int row, tNatDevPort *ch) {
  tNatNvsDev *dev = ch->device();
  // While something plays, the play time is left where it is, so adding a camera does not throw
  // the running playback back to the range start.
  if (!fPlaying) mTimeAxis->SetPlayTime(rangeFrom());
  tRemoteCtrl cmd = searchCommand(dev->fNatDevInfo.guid, ch->port(), row);
  cmd.fHwnd = static_cast<int32_t>(handle());
  const tPLAYNETQRY q{rangeFrom(), rangeTo()};
  // Counted before sending and taken back if the send fails, because no answer will then arrive to
  // lower the count in onMessage(). The row's asked mark follows the same rule.
  ++m_pending;
  m_rowAsked[static_cast<size_t>(row)] = true;
  if (!dev->sendcmdX(cmd, &q, sizeof q)) {
    --m_pending;
    m_rowAsked[static_cast<size_t>(row)] = false;
  }
  fQueryPort = row;
}

tNatNvsDev *TfrmPlayBack::deviceOf(const TGUID &g) const {
  if (!m_model) return nullptr;
  for (auto &srv : m_model->fNatNvsLs) {
    if (srv->fnodetype != ndNatNvs) continue;
    if (tNatNvsDev *d = static_cast<tNatNvs &>(*srv).getdev(g)) return d;
  }
  return nullptr;
}

// Looks the file up by id, as ids are not positions. Null means the file has been removed since,
// for instance by a new search of its row. The pointer holds only until m_files next changes.
const TfrmPlayBack::FileEntry *TfrmPlayBack::fileById(int id) const {
  for (const FileEntry &f : m_files)
    if (f.id == id) return &f;
  return nullptr;
}

int TfrmPlayBack::fileCountOfRow(int row) const {
  int n = 0;
  for (const FileEntry &f : m_files) n += f.axisRow == row ? 1 : 0;
  return n;
}

void TfrmPlayBack::removeRowFiles(int row) {
  // Runs backwards so that a removal does not shift entries still to be visited. With files of
  // rows 0, 1, 0, clearing row 0 removes index 2 and then index 0, and the file of row 1 remains.
  // The list item and the m_files entry must go together, and lvFile must not be sorted, or the
  // shared index would name different files.
  for (int i = static_cast<int>(m_files.size()) - 1; i >= 0; --i) {
    if (m_files[static_cast<size_t>(i)].axisRow != row) continue;
    delete lvFile->takeTopLevelItem(i);
    m_files.erase(m_files.begin() + i);
  }
  // The segments go too, since they carry the ids of the files just removed.
  mTimeAxis->model().ClearVideoList(row);
}

// Appends the file to lvFile and m_files alike, which keeps their indices equal. The returned id
// comes from a running counter, so it stays valid when files of other rows are removed.
int TfrmPlayBack::addFile(const RecordingRow &r, int row) {
  FileEntry f;
  f.id = m_nextFileId++;
  f.row = r;
  f.axisRow = row;
  auto *it = new QTreeWidgetItem(lvFile);
  it->setText(0, QString::fromStdString(r.camera));
  it->setText(1, QString::fromStdString(rowTime(r.begin)));
  it->setText(2, QString::fromStdString(rowTime(r.end)));
  it->setText(3, QString::fromStdString(r.fileName));
  it->setText(4, QString::number(r.sizeMb));
  it->setText(5, QString::number(r.frames));
  m_files.push_back(std::move(f));
  return m_files.back().id;
}

void TfrmPlayBack::addSegments(int row, const std::vector<TVideoInfo> &segs) {
  if (segs.empty() || row < 0 || row >= 16) return;
  mTimeAxis->model().AddVideoList(row, segs);
  mTimeAxis->Refresh();
  m_play->VideoPanel()->setlbouts(row, QString::fromStdString(segs.front().sVideoName));
  if (fPlaying) StartPlayPort(fQueryPort);
}

// Asks for the index points of one platform entry by sending the entry itself back as the payload.
// The answer comes as WM_Playpoint and ends in onPoints(); until then it counts as pending like a
// search.
void TfrmPlayBack::sendPoints(const tJQPlayFileinfo &e, int index, int row) {
  tNatNvsDev *dev = deviceOf(e.fJQFileFlag.fguid);
  if (!dev) return;
  tRemoteCtrl cmd = pointsCommand(dev->fNatDevInfo.guid, index, row);
  cmd.fHwnd = static_cast<int32_t>(handle());
  ++m_pending;
  if (!dev->sendcmdX(cmd, &e, sizeof e)) --m_pending;
}

void TfrmPlayBack::onPlatformReply(const tJQPlayFileinfo *e, int count, int row) {
  if (row < 0 || row >= 16) return;
  m_rowAsked[static_cast<size_t>(row)] = false;
  // An answer replaces what the row showed before, so searching a camera again does not list its
  // files twice.
  removeRowFiles(row);
  std::vector<TVideoInfo> segs;
  for (int i = 0; i < count; ++i) {
    tNatNvsDev *dev = deviceOf(e[i].fJQFileFlag.fguid);
    if (!dev) {
      AddLogText("recording answer names an unknown device: the rest dropped");
      // Entries before the unknown device stay listed.
      break;
    }
    // Such an entry is not listed yet; onPoints() adds it when its points arrive. If the second of
    // three entries is one, the first and third appear at once and the second is appended after
    // them.
    if (e[i].fJQFileFlag.fFrameNum == 1) {
      sendPoints(e[i], 0, row);
      continue;
    }
    const RecordingRow r = platformRow(e[i], dev->name());
    const int id = addFile(r, row);
    segs.push_back({r.camera, id, row, r.begin, r.end});
  }
  addSegments(row, segs);
  // addSegments() returns early without segments, so this call is what repaints a row that was
  // cleared and got nothing new.
  mTimeAxis->Refresh();
}

void TfrmPlayBack::onDeviceReply(const uint8_t *bytes, size_t n) {
  auto reply = readDeviceReply(bytes, n);
  if (!reply) {
    AddLogText("device-side recording answer dropped: short or lying count");
    return;
  }
  tNatNvsDev *dev = deviceOf(reply->cmd.fguid);
  if (!dev) return;
  const int row = reply->cmd.fdata;
  if (row >= 16) return;
  m_rowAsked[static_cast<size_t>(row)] = false;
  removeRowFiles(row);
  std::string camera = dev->name();
  // The list shows the channel's own name, or the device's name when the channel is unknown or
  // unnamed.
  if (tNatDevPort *ch = dev->readportbyidx(reply->cmd.fport)) camera = ch->name().empty() ? camera : ch->name();
  std::vector<TVideoInfo> segs;
  for (const tJQPlayFileinfox &x : reply->entries) {
    const RecordingRow r = deviceRow(x, reply->cmd.fguid, reply->cmd.fport, camera);
    const int id = addFile(r, row);
    segs.push_back({dev->name(), id, row, r.begin, r.end});
  }
  addSegments(row, segs);
}

// Adds one file with its recorded stretches. The row is not cleared here, because
// onPlatformReply() has already done so and several of these answers may belong to the same
// search.
void TfrmPlayBack::onPoints(const tJQPlayFileinfo &e, const tRemoteCtrl &cmd) {
  tNatNvsDev *dev = deviceOf(e.fJQFileFlag.fguid);
  if (!dev) return;
  const int row = cmd.fdata;
  if (row >= 16) return;
  const RecordingRow r = platformRow(e, dev->name());
  const int id = addFile(r, row);
  std::vector<TVideoInfo> segs;
  // The clip starts at the later of the range start and the file's begin: for a range of 08:00 to
  // 10:00 and a file from 08:30, it is 08:30 to 10:00. All resulting segments share the one file
  // id.
  for (const Segment &s : segmentsOf(e, std::max(rangeFrom(), e.fJQFileFlag.fbegintime), rangeTo()))
    segs.push_back({r.camera, id, row, s.begin, s.end});
  addSegments(row, segs);
}

// Receives the answers and play times as messages whose parameters carry addresses of records, or
// a packed count and row for WM_PLayMain. Each answer lowers the pending count before its content
// is looked at, so an empty one also counts as answered. The test against 0 keeps an unexpected
// answer from making the count negative.
void TfrmPlayBack::onMessage(uint32_t msg, uintptr_t w, intptr_t l) {
  switch (msg) {
    case WM_PLayMain: {
      const SearchParam p = decodeSearchParam(l);
      if (m_pending > 0) --m_pending;
      onPlatformReply(reinterpret_cast<const tJQPlayFileinfo *>(w), p.count, p.row);
      return;
    }
    case WM_StateMain:
      if (m_pending > 0) --m_pending;
      if (w) onDeviceReply(reinterpret_cast<const uint8_t *>(w), replyBytesLength(reinterpret_cast<const void *>(w)));
      return;
    case WM_Playpoint:
      if (m_pending > 0) --m_pending;
      if (w && l) onPoints(*reinterpret_cast<const tJQPlayFileinfo *>(w), *reinterpret_cast<const tRemoteCtrl *>(l));
      return;
    case WM_UpdatePlayTime:
    case WM_UpdatePlayTimeX:
      if (w) onPlayTime(*reinterpret_cast<const tPlayFrameHeader *>(w), static_cast<int>(l), msg == WM_UpdatePlayTimeX);
      return;
    default:
      return;
  }
}

// ---- downloads ----

void TfrmPlayBack::downloadFile() {
  const int i = lvFile->indexOfTopLevelItem(lvFile->currentItem());
  // The index is -1 when no file is selected.
  if (i < 0 || i >= static_cast<int>(m_files.size())) return;
  // A copy, because the dialog below runs its own event loop: a search answer arriving meanwhile
  // may remove this entry from m_files, and a reference would dangle.
  const FileEntry f = m_files[static_cast<size_t>(i)];
  tNatNvsDev *dev = deviceOf(f.row.guid);
  TfrmJQDownLoad *mgr = playbackServices().downloadWindow;
  if (!dev || !mgr) return;
  const std::string recordPath = m_app ? m_app->fRecordPath : std::string();
  std::error_code ec;
  // The error code overload does not throw when the folder cannot be made, and the dialog opens
  // all the same.
  if (!recordPath.empty()) std::filesystem::create_directories(recordPath, ec);
  TfrmPlayDown dlg(this, recordPath);
  dlg.sDevName = dev->name();
  dlg.setRange(f.row.begin, f.row.end);
  if (dlg.exec() != QDialog::Accepted) return;
  for (const DownloadRequest &r : dlg.tasks(dev, f.row)) mgr->AddTask(r);
  showDownloadList();
}

// Asks once and applies the dialog's choice to every listed file whose device is found.
void TfrmPlayBack::downloadAll() {
  TfrmJQDownLoad *mgr = playbackServices().downloadWindow;
  if (!mgr || m_files.empty()) return;
  TtfrmMuitiDownlodad dlg(this, m_app);
  if (dlg.exec() != QDialog::Accepted) return;
  for (const FileEntry &f : m_files) {
    tNatNvsDev *dev = deviceOf(f.row.guid);
    if (!dev) {
      // A platform file of an unknown device is skipped alone, while a device-side one ends the
      // loop. Tasks added before that stay, and the download list is shown either way.
      if (f.row.device) break;
      continue;
    }
    for (const DownloadRequest &r : dlg.tasksFor(dev, f.row)) mgr->AddTask(r);
  }
  showDownloadList();
}

}  // namespace morvane
