/*
 * Shows live channels in the windows of a video grid and keeps the records that tie a window to
 * its device. DVStartPreview resolves a tree node to a device and channel, reserves a window
 * through m_slots and has the stream opened by the callbacks in m_ops. m_slots, m_devs, m_types
 * and m_stall share the window index, and a slot port of 0 or more marks a streaming window. Stops
 * run in two halves around the stream's own stop, so that one window and a whole batch follow the
 * same order. A timer clears pictures that have stood still too long, and tree drops end up in
 * DVStartPreview as well.
 */
#include "media/ui/tvideoprivew.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>

#include "core/codes.h"
#include "core/logsink.h"
#include "media/ui/treeroles.h"
#include "model/nodes.h"

namespace morvane {
namespace {

// The tree item carries its node as an integer under kNodeRole. An item without that data yields 0
// and so a null node, which callers have to test for.
tJqNodebase *nodeOf(const QTreeWidgetItem *item) {
  return item ? reinterpret_cast<tJqNodebase *>(item->data(0, kNodeRole).value<quintptr>())
              : nullptr;
}

}  // namespace

tVideoPrivew::tVideoPrivew(QWidget *videoForm, PreviewStreamOps ops, int recordCount)
    : QObject(videoForm),
      fvideoForm(videoForm),
      m_slots(recordCount),
      m_devs(static_cast<size_t>(recordCount), nullptr),
      m_types(static_cast<size_t>(recordCount), 0),
      m_ops(std::move(ops)),
      m_drop(
          this,
          [this](const void *n, int w) {
            auto *node = static_cast<tJqNodebase *>(const_cast<void *>(n));
            // The node is selected in the tree before its stream is opened. A null node skips the
            // selection, and DVStartPreview answers it with -1.
            if (m_selectNode && node) m_selectNode(node);
            DVStartPreview(node, w);
          },
          [this] {
            if (fVideoPanel->PreviewselectBack())
              fVideoPanel->PreviewselectBack()(fVideoPanel->cur());
          }) {
  fVideoPanel = new tVideoPanel(videoForm);
  if (!videoForm->layout()) {
    auto *l = new QVBoxLayout(videoForm);
    l->setContentsMargins(0, 0, 0, 0);
  }
  videoForm->layout()->addWidget(fVideoPanel);
  fVideoPanel->setkeycolor(QColor(128, 128, 128));
  fVideoPanel->setDragOverHandler([this](int, QDragMoveEvent *e) { return DragOver(e->source()); });
  fVideoPanel->setDropHandler([this](int w, QDropEvent *e) { DragDrop(w, e->source()); });
  // Sized to the record count before the timer starts, since checkStalled reads it by window
  // index.
  m_stall.resize(static_cast<size_t>(recordCount));
  auto *stallTimer = new QTimer(this);
  connect(stallTimer, &QTimer::timeout, this, [this] { checkStalled(); });
  // Four checks a second. The waiting time counts from the check that noticed the last picture, so
  // with the default 3 s a window is cleared roughly 3 to 3.5 s after that picture.
  stallTimer->start(250);
}

tVideoPrivew::~tVideoPrivew() {
  // The owner is being destroyed around us (we are a child of its video area): the windows
  // stop without telling it, and a drop still opening ends here.
  fVideoPanel->setPreviewselectBack(nullptr);
  m_selectNode = nullptr;
  m_drop.cancel();
  DVStopPreviewAll();
}

void tVideoPrivew::SetPreviewMenu(QMenu *menu) {
  fPreviewMenu = menu;
  fVideoPanel->setPreviewMenu(menu);
}

int tVideoPrivew::getfreeshowport() {
  return m_slots.getfreeshowport(fVideoPanel->cur(), fVideoPanel->nVideo());
}

// Tells whether a window shows this channel already, matching by the device's guid and not by its
// address. A match also makes that window current.
bool tVideoPrivew::checkportPreview(const tNatNvsDev &dev, int channel) {
  const TGUID guid = dev.fNatDevInfo.guid;  // a copy: the record is packed
  const int w = m_slots.findShown(guid, channel);
  if (w < 0) return false;
  fVideoPanel->setcur(w);
  return true;
}

// Opens a device or channel node in a window. A channel that is already shown returns -1, but its
// window has become the current one by then.
int tVideoPrivew::DVStartPreview(tJqNodebase *node, int port) {
  if (!node) return -1;
  tNatNvsDev *dev = nullptr;
  int channel = 0;
  tNatDevPort *ch = nullptr;
  // A device node stands for its channel 0. Its channel object may be missing; the caption then
  // uses the device's name.
  if (node->fnodetype == ndNatNvsDev) {
    dev = static_cast<tNatNvsDev *>(node);
    ch = dev->readportbyidx(0);
  } else if (node->fnodetype == ndNatDevPort) {
    ch = static_cast<tNatDevPort *>(node);
    dev = ch->device();
    channel = ch->port();
  } else {
    return -1;
  }
  if (!dev || checkportPreview(*dev, channel)) return -1;

  const auto choice = m_slots.chooseWindow(port, fVideoPanel->cur(), fVideoPanel->nVideo());
  if (choice.window < 0) return -1;
  const int w = choice.window;
  if (choice.stopFirst) {
    DVStopPreview(w, true);
    // Stopping with refresh has released the slot, so it is reserved again before the new stream
    // is opened.
    m_slots.at(w).inuse = true;
  }
  if (choice.newCur >= 0) fVideoPanel->setcur(choice.newCur);

  VideoSurface *surface = fVideoPanel->getchild(w);
  int decoderPort = -1;
  if (surface && m_ops.start) decoderPort = m_ops.start(*dev, channel, fchanneltype, *surface, w);
  PreviewSlot &rec = m_slots.at(w);
  // Also reached when the window has no surface or no start callback is set, as decoderPort then
  // keeps its -1. The reservation is given back so the window can be chosen again.
  if (decoderPort < 0) {
    m_slots.release(w);
    AddLogText1("live preview did not start: " + dev->name(), false);
    return -1;
  }
  rec.port = decoderPort;
  rec.devGuid = dev->fNatDevInfo.guid;
  rec.devPort = channel;
  rec.showport = w;
  m_devs[static_cast<size_t>(w)] = dev;
  m_types[static_cast<size_t>(w)] = fchanneltype;
  fVideoPanel->setjqchild(w, m_ops.record ? m_ops.record(w) : nullptr);
  fVideoPanel->setlbouts(w, QString::fromStdString(ch ? ch->name() : dev->name()));
  fVideoPanel->setFlowinfo(w, 0);
  // Restarts the waiting time, so the new stream gets the full delay for its first picture,
  // however long the window stood idle.
  resetStall(w);
  fVideoPanel->RefreshPannel(w);
  notifyIfCurrent(w);
  return 0;
}

void tVideoPrivew::notifyIfCurrent(int window) {
  // The owner shows what the selected window holds; tell it when that changed in place.
  if (window == fVideoPanel->cur() && fVideoPanel->PreviewselectBack())
    fVideoPanel->PreviewselectBack()(window);
}

// First half of a stop, run while the stream is still open. Without brefresh the captions stay and
// the slot remains reserved, as fits a window that is to be used again.
void tVideoPrivew::stopPreviewBegin(int window, bool brefresh) {
  if (!brefresh) return;
  fVideoPanel->setlbouts(window, QString());
  fVideoPanel->setFlowinfo(window, -1);
  fVideoPanel->setlflowinfo(window, QString());
  m_slots.release(window);
}

// Second half, run after the stream has stopped: cleared any earlier, the surface could still
// receive a late picture.
void tVideoPrivew::stopPreviewEnd(int window, bool brefresh) {
  PreviewSlot &rec = m_slots.at(window);
  if (fsoundport == window) fsoundport = -1;  // nothing is heard from a closed window
  rec.port = -1;
  rec.showport = -1;
  m_devs[static_cast<size_t>(window)] = nullptr;
  fVideoPanel->setjqchild(window, nullptr);
  if (VideoSurface *s = fVideoPanel->getchild(window)) s->clear();
  fVideoPanel->RefreshPannel(window);
  // Only a stop with refresh reports the window as closed to the main form. The selection callback
  // below runs either way, if the window is the current one.
  if (brefresh && m_mainForm != kNoHandle)
    postMessage(m_mainForm, WM_CLIENTCMD, 3, static_cast<intptr_t>(window));
  notifyIfCurrent(window);
}

void tVideoPrivew::DVStopPreview(int port, bool brefresh) {
  if (!m_slots.valid(port)) return;
  PreviewSlot &rec = m_slots.at(port);
  // Runs before the port test, so a window that was reserved but never streamed is released too.
  stopPreviewBegin(port, brefresh);
  if (rec.port < 0) return;
  tNatNvsDev *dev = m_devs[static_cast<size_t>(port)];
  // The decoder port is read from the slot here, before stopPreviewEnd sets it to -1.
  if (dev && m_ops.stop) m_ops.stop(*dev, port, rec.port);
  stopPreviewEnd(port, brefresh);
}

int tVideoPrivew::DVStopCurPreview(bool brefresh) {
  DVStopPreview(fVideoPanel->cur(), brefresh);
  return 0;
}

void tVideoPrivew::DVStopPreviewAll() {
  std::vector<int> all;
  for (int i = 0; i < m_slots.count(); ++i) all.push_back(i);
  DVStopPreviewMany(all);
}

// Looks the channel up by its port number, walking the device's list until it returns null,
// because index and port number need not agree. Without a match, channel 0 stands for the device
// itself, as in DVStartPreview.
tJqNodebase *tVideoPrivew::windowNode(int window) const {
  if (!m_slots.valid(window) || m_slots.at(window).port < 0) return nullptr;
  tNatNvsDev *dev = m_devs[static_cast<size_t>(window)];
  if (!dev) return nullptr;
  const int channel = m_slots.at(window).devPort;
  for (int i = 0;; ++i) {
    tNatDevPort *ch = dev->readportbyidx(i);
    if (!ch) break;
    if (ch->port() == channel) return ch;
  }
  return channel == 0 ? dev : nullptr;
}

void tVideoPrivew::DVStopPreviewMany(const std::vector<int> &windows) {
  // Without a batch callback the windows stop one after another, each through the virtual
  // DVStopPreview.
  if (!m_ops.stopMany) {
    for (int i : windows)
      if (m_slots.valid(i) && m_slots.at(i).port >= 0) DVStopPreview(i, true);
    return;
  }
  // Every window's stream stops in one batch, so the server's stop pause is waited once
  // instead of once per window (64 windows would hold the UI for many seconds).
  std::vector<int> live;
  // A window whose device pointer is null has no stream to hand to stopMany, but it is still in
  // live and gets its labels and picture cleared.
  std::vector<int> streaming;
  for (int i : windows) {
    if (!m_slots.valid(i) || m_slots.at(i).port < 0) continue;
    live.push_back(i);
    if (m_devs[static_cast<size_t>(i)]) streaming.push_back(i);
  }
  if (live.empty()) return;
  // The three phases run over the whole batch: labels first, then the one shared stop, then the
  // clearing. Each window is thus cleared only after its own stream has ended.
  for (int i : live) stopPreviewBegin(i, true);
  if (!streaming.empty()) m_ops.stopMany(streaming);
  for (int i : live) stopPreviewEnd(i, true);
}

// planPlaysound works out the switches from the current window and the one being heard. fsoundport
// holds a window index, not a decoder port; the port for each call is looked up in the window's
// slot.
int tVideoPrivew::DVPlaysound(bool on) {
  const auto calls = planPlaysound(m_slots, fVideoPanel->cur(), on, fsoundport);
  for (const SoundCall &c : calls) {
    tNatNvsDev *dev = m_devs[static_cast<size_t>(c.window)];
    if (dev && m_ops.playSound) m_ops.playSound(*dev, m_slots.at(c.window).port, c.on);
  }
  return 0;
}

// Saves the picture of the current window if it streams. The result tells only whether the file
// was written: answering no to the question afterwards still returns true.
bool tVideoPrivew::sinpic() {
  const int cur = fVideoPanel->cur();
  if (!m_slots.valid(cur) || m_slots.at(cur).port < 0) return false;
  const std::string title = "提示";
  if (!ensureSnapshotDir(m_capdir)) {
    if (m_dialogs.info) m_dialogs.info(title, snapshotFailedText(m_capdir));
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local struct, so the time does not pass through the static buffer that
  // localtime shares.
  localtime_r(&now, &local);
  const PreviewSlot &rec = m_slots.at(cur);
  const std::string file = snapshotFileName(m_capdir, rec.devGuid, rec.devPort, local);
  if (!fVideoPanel->sinpic(QString::fromStdString(file))) {
    if (m_dialogs.info) m_dialogs.info(title, snapshotFailedText(m_capdir));
    return false;
  }
  if (m_dialogs.askYesNo && m_dialogs.askYesNo(title, snapshotSavedText(m_capdir)) &&
      m_dialogs.showInFolder)
    m_dialogs.showInFolder(file);
  return true;
}

// Devices are compared by address here, so dev must be the very object the window was started
// with. Only the picture goes; port and device stay, and the window still counts as streaming.
int tVideoPrivew::clearChannelPictures(const tNatNvsDev &dev, int channel) {
  int cleared = 0;
  for (int i = 0; i < m_slots.count(); ++i) {
    const PreviewSlot &rec = m_slots.at(i);
    if (rec.port < 0 || m_devs[static_cast<size_t>(i)] != &dev || rec.devPort != channel) continue;
    if (VideoSurface *s = fVideoPanel->getchild(i)) s->clear();
    fVideoPanel->RefreshPannel(i);
    ++cleared;
  }
  return cleared;
}

// An index out of range gives the default record with port -1. Test port before channeltype:
// stopping a window leaves m_types as it was, so an idle window still reports the type of its last
// stream.
PreviewInfo tVideoPrivew::getJqPewInfolsIDX(int idx) const {
  PreviewInfo info;
  if (!m_slots.valid(idx)) return info;
  const PreviewSlot &s = m_slots.at(idx);
  info.NatNvsDev = m_devs[static_cast<size_t>(idx)];
  info.port = s.port;
  info.devPort = s.devPort;
  info.showport = s.showport;
  info.channeltype = m_types[static_cast<size_t>(idx)];
  info.inuse = s.inuse;
  return info;
}

PreviewInfo tVideoPrivew::getCurJqPewInfo() const {
  return getJqPewInfolsIDX(fVideoPanel->cur());
}

// Takes the surface's present picture count as the starting point, since a surface used before
// need not begin at 0.
void tVideoPrivew::resetStall(int window) {
  if (window < 0 || static_cast<size_t>(window) >= m_stall.size()) return;
  Stall &st = m_stall[static_cast<size_t>(window)];
  const VideoSurface *s = fVideoPanel->getchild(window);
  st.published = s ? s->published() : 0;
  st.since = std::chrono::steady_clock::now();
  st.cleared = false;
}

// Compares picture counts instead of hooking into the receive path. With a limit of 3 s and the
// last change noticed at 10.0 s, a check at 12.75 s leaves the window alone and one at 13.0 s
// clears it.
void tVideoPrivew::checkStalled() {
  if (m_noSignalAfter.count() <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < m_slots.count() && static_cast<size_t>(i) < m_stall.size(); ++i) {
    if (m_slots.at(i).port < 0) continue;
    VideoSurface *s = fVideoPanel->getchild(i);
    if (!s) continue;
    Stall &st = m_stall[static_cast<size_t>(i)];
    const uint64_t n = s->published();
    // A changed count means new pictures: the time starts again and the window may be cleared once
    // more later.
    if (n != st.published) {
      st.published = n;
      st.since = now;
      st.cleared = false;
      continue;
    }
    // The cleared flag keeps a silent window from being cleared and redrawn at each check.
    if (st.cleared || now - st.since < m_noSignalAfter) continue;
    st.cleared = true;
    s->clear();
    fVideoPanel->RefreshPannel(i);
  }
}

// The test of ftree comes first, so with no tree set a drag without a source widget is not taken
// for a match.
bool tVideoPrivew::DragOver(QObject *source) const {
  return ftree && source == ftree && !m_drop.running();
}

// Asks DragOver again at the drop itself, because an earlier drop may have started opening since
// the drag was accepted.
void tVideoPrivew::DragDrop(int window, QObject *source) {
  if (!DragOver(source)) return;
  std::vector<DropItem> selected;
  for (QTreeWidgetItem *item : ftree->selectedItems()) {
    tJqNodebase *n = nodeOf(item);
    if (!n) continue;
    // Each selected node is passed with its type and its direct children, so collectDropNodes can
    // decide without touching the tree widget. Items without a node are left out.
    DropItem d{n, static_cast<int>(n->fnodetype), {}};
    for (int i = 0; i < item->childCount(); ++i)
      if (tJqNodebase *c = nodeOf(item->child(i))) d.children.push_back(c);
    selected.push_back(std::move(d));
  }
  const auto nodes = collectDropNodes(selected);
  if (!nodes) return;
  // The plan starts at the window dropped on and takes the current layout into account. m_drop
  // then opens the nodes through the callback set in the constructor, and DragOver refuses further
  // drags while it runs.
  m_drop.begin(planDrop(*nodes, window, fVideoPanel->nVideo()));
}

}  // namespace morvane
