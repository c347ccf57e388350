#pragma once
// tVideoPrivew: connects cameras of the device tree to the windows of a video grid. It owns the
// grid, one stream record per window, the drop of tree selections and the sound routing. The
// stream itself (media connection, decoder port) is started and stopped through PreviewStreamOps,
// given by the channel-stream code; the grid window's VideoSurface is where pictures go.
//
// UI thread only; receive threads never call into it (they see the grid's byte counters and
// the surfaces only).

#include <QObject>
#include <QPointer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "media/ui/droprunner.h"
#include "media/ui/previewlogic.h"
#include "media/ui/tvideopanel.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvane {

class tJqNodebase;
class tNatNvsDev;

struct PreviewStreamOps {
  // Starts live video of `channel` of `dev` into `surface` (window `window`, stream type
  // 0 main / 1 sub); returns the decoder port, or -1 when it could not start.
  std::function<int(tNatNvsDev &dev, int channel, uint8_t channeltype, VideoSurface &surface,
                    int window)>
      start;
  // Stops the stream of window `window` (decoder port `port`): stop request, connection
  // released, decoder port closed. No frame reaches the port after it returns.
  std::function<void(tNatNvsDev &dev, int window, int port)> stop;
  // The same for several windows at once, the server's stop pause waited once for all of
  // them. May be empty: the windows are then stopped one by one.
  std::function<void(const std::vector<int> &windows)> stopMany;
  // Sound of decoder port `port` on or off.
  std::function<void(tNatNvsDev &dev, int port, bool on)> playSound;
  // The stream record of window `window`, registered with the grid while it streams (may be
  // empty: the grid then holds none).
  std::function<tJqPewInfo *(int window)> record;
};

// Operator dialogs of the snapshot (message boxes live in the windowing layer).
struct PreviewDialogs {
  std::function<void(const std::string &title, const std::string &text)> info;  // OK box
  std::function<bool(const std::string &title, const std::string &text)> askYesNo;
  std::function<void(const std::string &file)> showInFolder;
};

// A window's record as the main window reads it (getJqPewInfolsIDX).
struct PreviewInfo {
  tNatNvsDev *NatNvsDev = nullptr;
  int port = -1;
  int devPort = 0;
  int showport = -1;
  uint8_t channeltype = 0;
  bool inuse = false;
};

class tVideoPrivew : public QObject {
  Q_OBJECT
 public:
  static constexpr int cnRecords = 64;

  // Creates the grid inside `videoForm` (filling it).
  tVideoPrivew(QWidget *videoForm, PreviewStreamOps ops, int recordCount = cnRecords);
  ~tVideoPrivew() override;  // DVStopPreviewAll

  tVideoPanel *VideoPanel() const { return fVideoPanel; }
  void setTree(QTreeWidget *tree) { ftree = tree; }
  // Selects a node in the device tree (each node of a drop is selected as it opens).
  void setSelectNode(std::function<void(tJqNodebase *node)> fn) { m_selectNode = std::move(fn); }
  QTreeWidget *tree() const { return ftree; }
  void SetPreviewMenu(QMenu *menu);
  void setDialogs(PreviewDialogs d) { m_dialogs = std::move(d); }
  // Where "window closed" (WM_CLIENTCMD 3) is posted.
  void setMainForm(MsgHandle h) { m_mainForm = h; }
  // The snapshot directory (client setting fcapdir).
  void setCapDir(std::string dir) { m_capdir = std::move(dir); }

  uint8_t channeltype() const { return fchanneltype; }
  void setChanneltype(uint8_t t) { fchanneltype = t ? 1 : 0; }
  int8_t soundport() const { return fsoundport; }
  bool dragDropping() const { return m_drop.running(); }

  int getfreeshowport();
  // A free record for a window of its own (-1 when none).
  int GetfreeJqport() { return m_slots.GetfreeJqport(); }
  void releaseJqport(int i) { m_slots.release(i); }
  bool checkportPreview(const tNatNvsDev &dev, int channel);

  // 0 when a stream was started, -1 when not (not a device or channel, already shown, no
  // window, the stream did not start). `port` is a window index or -1 for a free window.
  int DVStartPreview(tJqNodebase *node, int port);
  virtual void DVStopPreview(int port, bool brefresh);
  virtual int DVStopCurPreview(bool brefresh);
  void DVStopPreviewAll();
  // Stops the given windows together (one stop pause for all), each as DVStopPreview(w, true).
  void DVStopPreviewMany(const std::vector<int> &windows);
  // The tree object window `window` shows (its channel, or the device of a one-channel leaf);
  // null when it shows nothing.
  tJqNodebase *windowNode(int window) const;
  int DVPlaysound(bool on);
  // Snapshot of the selected window; true when saved.
  bool sinpic();

  // A camera went off line: the windows showing channel `channel` of `dev` drop their last
  // picture and show "无视频信号" until pictures come again (the stream stays open). Returns
  // how many windows that were.
  int clearChannelPictures(const tNatNvsDev &dev, int channel);

  // A streaming window that has received no new picture for `after` drops its last one and
  // shows "无视频信号" until pictures come again (the stream stays open; its link and the media
  // watchdog bring it back), so a dead or silent platform never leaves frozen pictures.
  // Default 3 s; 0 turns the rule off (a grid whose pictures may legitimately stand still).
  void setNoSignalAfter(std::chrono::milliseconds after) { m_noSignalAfter = after; }

  PreviewInfo getCurJqPewInfo() const;
  PreviewInfo getJqPewInfolsIDX(int idx) const;

  // The grid's drag handlers: a drag is accepted only from the device tree and while no drop
  // is being opened; a drop opens the selected tree nodes one after another, the first in
  // `window`.
  bool DragOver(QObject *source) const;
  void DragDrop(int window, QObject *source);

 private:
  void notifyIfCurrent(int window);
  // DVStopPreview around the stream stop: labels before, window cleared and owner told after.
  void stopPreviewBegin(int window, bool brefresh);
  void stopPreviewEnd(int window, bool brefresh);

  QPointer<QWidget> fvideoForm;
  QTreeWidget *ftree = nullptr;
  QMenu *fPreviewMenu = nullptr;
  uint8_t fchanneltype = 0;
  int8_t fsoundport = -1;
  tVideoPanel *fVideoPanel = nullptr;
  PreviewSlots m_slots;
  std::vector<tNatNvsDev *> m_devs;
  std::vector<uint8_t> m_types;
  PreviewStreamOps m_ops;
  PreviewDialogs m_dialogs;
  MsgHandle m_mainForm = kNoHandle;
  std::string m_capdir;
  std::function<void(tJqNodebase *)> m_selectNode;
  DropRunner m_drop;

  // Per window: the surface's picture count when it last changed, and since when.
  struct Stall {
    uint64_t published = 0;
    std::chrono::steady_clock::time_point since{};
    bool cleared = false;
  };
  void resetStall(int window);
  void checkStalled();
  std::vector<Stall> m_stall;
  std::chrono::milliseconds m_noSignalAfter{3000};
};

}  // namespace morvane
